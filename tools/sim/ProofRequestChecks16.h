// Checks of what a protocol-16 client sends: the proof request ("PRF ", one data file
// "image.iprf") and the UI service's requests for the screen tiles and the colour table,
// element by element against what a client builds. A proof request whose "Proof" element is
// not one a client builds (another packet size or file) was pre-built by the host: only its
// "Proof" element is read, for the size of its raw blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "ProofRequestChecks.h"
#include "RequestChecks.h"
#include "platform/Xml.h"

namespace sim::checks {

// A protocol-16 media configuration as the Workflow document gives it to clients.
struct Media16 {
    std::u16string media;
    std::u16string ink;
    std::u16string screening;
    double x = 1500;  // dots per inch, as a client reads the resolution text
    double y = 1500;
};
std::vector<Media16> Media16Of(const Capabilities& capabilities);

struct ProoferFacts16 {
    std::vector<Media16> media;
    // The GUID the UI service names its colour table by (none: it names none).
    std::optional<std::u16string> colorTableGuid;
};

// Fills `out` (file names, packet size, geometry, the media's resolution) as for protocol 17.
Problems ProofRequest16(const plat::XmlElement& root, const ProoferFacts16& proofer,
                        RequestFacts& out);
// The UI requests: root "User" with "type" requestScreenTiles / requestColorTable.
Problems ScreenTilesRequest(const plat::XmlElement& root);
Problems ColorTableRequest(const plat::XmlElement& root, const ProoferFacts16& proofer);

}  // namespace sim::checks
