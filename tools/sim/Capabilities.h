// What a proofer can do, as the simulator sends it: the proofer's family and product and
// three optional sections (media configurations, ICC profiles, layouts). Entries keep their
// attributes as texts, in order, exactly as configured, so a configuration can also send
// odd values (a missing required attribute, a resolution in millimetres) on purpose.
//
// One model, two wire forms: the "PCAP" capabilities document of protocol-17 proofers (and
// of phantom proofers through the CSD service), and the Workflow document of protocol-16
// proofers.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Xml.h"

namespace sim {

struct CapabilityEntry {
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    std::optional<std::u16string> Get(std::u16string_view name) const;
};

struct Capabilities {
    std::optional<std::u16string> family;
    std::optional<std::u16string> product;
    // An absent section is not sent at all; a present one may be empty.
    std::optional<std::vector<CapabilityEntry>> mediaConfigurations;
    std::optional<std::vector<CapabilityEntry>> iccProfiles;
    std::optional<std::vector<CapabilityEntry>> layouts;
    std::optional<std::u16string> defaultLayout;  // attribute of the layouts section

    // Reads the "family" and "product" attributes and the section children
    // (<MediaConfigurations>, <ICCProfiles>, <Layouts>) of a configuration element. The
    // caller checks the element's other attributes and children. Throws ConfigError.
    static Capabilities Read(const plat::XmlElement& element);
    // Replaces the sections (and family/product) that `update` carries.
    void Merge(const Capabilities& update);

    // Protocol 17: a "Proofer" child (family, product, friendlyName, controllerName) and
    // the sections, below `root`.
    void WriteProtocol17(plat::XmlElement root, std::u16string_view friendlyName,
                         std::u16string_view controllerName) const;
    // Protocol 16: a "Workflow" child with its colour zone and sheet templates.
    void WriteWorkflow(plat::XmlElement root) const;
};

}  // namespace sim
