/*
 * Reads a proofer's capabilities from a configuration element and writes them out in either of two
 * XML forms. Capabilities::Read checks the names of attributes and entries but not their values,
 * which stay as text. Merge lays a later, partial reading over an earlier one. WriteProtocol17
 * copies entries almost unchanged, while WriteWorkflow rebuilds media configurations as colour
 * keys and derives their DCPType and resolution. Throughout, an unset optional means that a
 * section was not given and is not written, whereas an empty list still counts as given.
 */
#include "Capabilities.h"

#include <algorithm>
#include <initializer_list>

#include "ConfigError.h"

namespace sim {
namespace {

// The attributes a configuration may give each entry: those the capabilities document
// carries, and for media configurations two that only the protocol-16 form uses.
constexpr std::initializer_list<std::u16string_view> kMediaAttributes = {
    u"guid",        u"friendlyName",       u"ink",
    u"media",       u"screening",          u"isCalibrated",
    u"isCertified", u"resWidth",           u"resHeight",
    u"resUnits",    u"resFastScanIsWidth", u"dcpType",
    u"resolution"};
constexpr std::initializer_list<std::u16string_view> kProfileAttributes = {
    u"profileId",    u"description", u"mediaName", u"mediaConfigurationGuid",
    u"usageComment", u"profileClass"};
constexpr std::initializer_list<std::u16string_view> kLayoutAttributes = {
    u"guid",        u"name",        u"cellWidth",        u"cellHeight",    u"cellUnits",
    u"allowTiling", u"allowOffset", u"allowImpositions", u"isCertifiable", u"requiresProfileInfo"};

// Builds one entry per child element and stops with a ConfigError at a foreign child, an unknown
// attribute or a nested element. A section without children gives an empty list, which the caller
// stores as a present section.
std::vector<CapabilityEntry> ReadSection(const plat::XmlElement& section,
                                         std::u16string_view entryName,
                                         std::initializer_list<std::u16string_view> allowed) {
    CheckChildren(section, {entryName});
    std::vector<CapabilityEntry> entries;
    for (const plat::XmlElement& child : section.Children(entryName)) {
        CheckAttributes(child, allowed);
        CheckChildren(child, {});
        entries.push_back(CapabilityEntry{child.Attributes()});
    }
    return entries;
}

// XmlElement acts as a handle to a node, so appending through this by-value copy changes the
// caller's document. The names in left are the attributes to leave out.
void WriteEntry(plat::XmlElement parent, std::u16string_view name, const CapabilityEntry& entry,
                std::initializer_list<std::u16string_view> left = {}) {
    plat::XmlElement element = parent.AppendChild(name);
    for (const auto& [attribute, value] : entry.attributes) {
        if (std::find(left.begin(), left.end(), attribute) == left.end())
            element.SetAttribute(attribute, value);
    }
}

// Protocol 16 knows calibration only through the colour key's DCPType: "Baseline" is
// neither calibrated nor certified, anything else both.
std::u16string DcpType(const CapabilityEntry& entry) {
    // A configured dcpType wins and is passed on as it stands, whatever isCalibrated says.
    if (auto explicitType = entry.Get(u"dcpType"))
        return *explicitType;
    const auto calibrated = entry.Get(u"isCalibrated");
    // The comparison is exact, so a missing value or one such as "TRUE" counts as not calibrated.
    // isCertified plays no part.
    const bool yes = calibrated && (*calibrated == u"true" || *calibrated == u"1");
    return yes ? u"Calibrated" : u"Baseline";
}

// "720X360" from the resolution attributes (dots per inch, as configured).
std::optional<std::u16string> ResolutionText(const CapabilityEntry& entry) {
    if (auto text = entry.Get(u"resolution"))
        return text;
    auto width = entry.Get(u"resWidth");
    auto height = entry.Get(u"resHeight");
    // Without a width there is no text, even if a height is given; a width of 1440 alone gives
    // "1440".
    if (!width)
        return std::nullopt;
    return height ? *width + u"X" + *height : *width;
}

}  // namespace

// An attribute configured as empty text is returned as an empty string, which differs from the
// nullopt for an absent one.
std::optional<std::u16string> CapabilityEntry::Get(std::u16string_view name) const {
    for (const auto& [attribute, value] : attributes) {
        if (attribute == name)
            return value;
    }
    return std::nullopt;
}

Capabilities Capabilities::Read(const plat::XmlElement& element) {
    Capabilities caps;
    caps.family = element.Attribute(u"family");
    caps.product = element.Attribute(u"product");
    if (const auto section = element.FirstChild(u"MediaConfigurations")) {
        CheckAttributes(section, {});
        caps.mediaConfigurations = ReadSection(section, u"MediaConfiguration", kMediaAttributes);
    }
    if (const auto section = element.FirstChild(u"ICCProfiles")) {
        CheckAttributes(section, {});
        caps.iccProfiles = ReadSection(section, u"ICCProfile", kProfileAttributes);
    }
    if (const auto section = element.FirstChild(u"Layouts")) {
        CheckAttributes(section, {u"defaultLayout"});
        caps.defaultLayout = section.Attribute(u"defaultLayout");
        caps.layouts = ReadSection(section, u"Layout", kLayoutAttributes);
    }
    return caps;
}

// Sections are replaced whole, never joined entry by entry. An update with an empty ICCProfiles
// element therefore clears the profiles, while one without that element leaves them alone.
void Capabilities::Merge(const Capabilities& update) {
    if (update.family)
        family = update.family;
    if (update.product)
        product = update.product;
    if (update.mediaConfigurations)
        mediaConfigurations = update.mediaConfigurations;
    if (update.iccProfiles)
        iccProfiles = update.iccProfiles;
    // The default belongs to the list it came with: new layouts without a defaultLayout clear the
    // old one, which might name a layout that is gone.
    if (update.layouts) {
        layouts = update.layouts;
        defaultLayout = update.defaultLayout;
    }
}

// The sections become siblings of the Proofer element, not its children.
void Capabilities::WriteProtocol17(plat::XmlElement root, std::u16string_view friendlyName,
                                   std::u16string_view controllerName) const {
    plat::XmlElement proofer = root.AppendChild(u"Proofer");
    if (family)
        proofer.SetAttribute(u"family", *family);
    if (product)
        proofer.SetAttribute(u"product", *product);
    proofer.SetAttribute(u"friendlyName", friendlyName);
    proofer.SetAttribute(u"controllerName", controllerName);
    if (mediaConfigurations) {
        plat::XmlElement section = root.AppendChild(u"MediaConfigurations");
        for (const auto& entry : *mediaConfigurations)
            WriteEntry(section, u"MediaConfiguration", entry, {u"dcpType", u"resolution"});
    }
    if (iccProfiles) {
        plat::XmlElement section = root.AppendChild(u"ICCProfiles");
        for (const auto& entry : *iccProfiles)
            WriteEntry(section, u"ICCProfile", entry);
    }
    if (layouts) {
        plat::XmlElement section = root.AppendChild(u"Layouts");
        if (defaultLayout)
            section.SetAttribute(u"defaultLayout", *defaultLayout);
        for (const auto& entry : *layouts)
            WriteEntry(section, u"Layout", entry);
    }
}

// The Workflow element is written even if no section is set. Family and product are not sent in
// this form.
void Capabilities::WriteWorkflow(plat::XmlElement root) const {
    plat::XmlElement workflow = root.AppendChild(u"Workflow");
    // Profiles sit inside the colour zone, so the zone is needed when either section is present.
    if (mediaConfigurations || iccProfiles) {
        plat::XmlElement zone = workflow.AppendChild(u"ColorZone");
        // value_or returns a copy that lives until the loop ends; without media configurations it
        // is an empty list, and the zone then holds profiles only.
        for (const auto& entry : mediaConfigurations.value_or(std::vector<CapabilityEntry>{})) {
            plat::XmlElement pct = zone.AppendChild(u"PCT");
            pct.SetAttribute(u"DCPType", DcpType(entry));
            plat::XmlElement key = pct.AppendChild(u"ColorKey");
            for (std::u16string_view name : {u"media", u"ink", u"screening"}) {
                if (auto value = entry.Get(name))
                    key.SetAttribute(name, *value);
            }
            if (auto resolution = ResolutionText(entry))
                key.SetAttribute(u"resolution", *resolution);
        }
        if (iccProfiles) {
            plat::XmlElement section = zone.AppendChild(u"ICCProfiles");
            for (const auto& entry : *iccProfiles)
                WriteEntry(section, u"ICCProfile", entry, {u"mediaConfigurationGuid"});
        }
    }
    if (layouts) {
        plat::XmlElement templates = workflow.AppendChild(u"SheetTemplates");
        if (defaultLayout)
            templates.SetAttribute(u"defaultTemplate", *defaultLayout);
        for (const auto& entry : *layouts)
            WriteEntry(templates, u"SheetTemplate", entry, {u"requiresProfileInfo"});
    }
}

}  // namespace sim
