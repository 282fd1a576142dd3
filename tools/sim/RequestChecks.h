// Checks of what clients send, against what a client is meant to send: element and
// attribute names, GUID forms, the discovery request's fields. Each returns the problems
// found (empty: the request is correct).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Xml.h"
#include "wire/DiscoveryRecord.h"

namespace sim::checks {

using Problems = std::vector<std::string>;

// Registry form: "{" 8-4-4-4-12 upper-case hexadecimal digits "}".
bool IsRegistryGuid(std::u16string_view text);

// CSD requests (root "Request", by its "type").
Problems VersionCheck(const plat::XmlElement& root);
Problems ListPhantomProofers(const plat::XmlElement& root);
Problems GetProoferCapabilities(const plat::XmlElement& root);
// Protocol-17 proofer requests.
Problems CapabilitiesRequest(const plat::XmlElement& root);
Problems StatusRequest(const plat::XmlElement& root);
// A discovery request of `size` bytes that arrived on the unicast (true) or group socket.
Problems DiscoveryRequest(const disc::DiscoveryRecord& record, size_t size, bool unicast);

}  // namespace sim::checks
