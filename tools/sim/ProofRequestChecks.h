// Checks of the documents of a protocol-17 proof: the proof request ("PRF "), the proof data
// document of "PRFD" messages and the proof completed request ("PRFC"), element by element
// against what a client builds from a proof request record.
//
// A request is checked strictly (every element, attribute, order and value) when its
// "Proof" element is the one a client writes (packetSize 65536, files image0.iprf ...).
// Otherwise the request was pre-built by the host: only what a client writes into such a
// document is checked, anything else it carries is left alone, and its data is expected in
// raw blocks of its own packet size (or, without a "Proof" element, in framed packets of
// 65536 bytes with no files named).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "RequestChecks.h"
#include "platform/Xml.h"

namespace sim::checks {

// A media configuration's resolution in dots per inch, as a client reads it.
struct MediaResolution {
    std::u16string guid;
    double x = 0;
    double y = 0;
};
// The media configurations whose resolution reads as two finite numbers.
std::vector<MediaResolution> MediaResolutions(const Capabilities& capabilities);

struct ProoferFacts {
    bool halftone = false;
    std::vector<MediaResolution> media;
};
// A proofer's (or phantom proofer's) facts from its capabilities: halftone for the family
// "Corvane".
ProoferFacts FactsOf(const Capabilities& capabilities);

// What a request says about its data.
struct RequestFacts {
    bool prebuilt = false;
    std::string prebuiltReason;  // why it counts as pre-built
    bool hasProof = false;       // it has a "Proof" element
    bool raw = false;            // data in raw blocks (pre-built with a "Proof" element)
    uint32_t packetSize = 65536;
    std::vector<std::u16string> fileNames;  // "File" names of "Proof", in order
    std::optional<uint32_t> pixels;
    std::optional<uint32_t> rasters;
    std::optional<MediaResolution> media;  // the request's media configuration
    std::optional<uint32_t> additionalAttempts;
};

Problems ProofRequest(const plat::XmlElement& root, const ProoferFacts& proofer, RequestFacts& out);
Problems ProofData(const plat::XmlElement& root, std::u16string_view guid, uint32_t packetSize);
Problems ProofCompleted(const plat::XmlElement& root);

}  // namespace sim::checks
