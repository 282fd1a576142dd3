/*
 * Fetches proofer records from the library and turns them into strings and JSON. A call fills a
 * raw pointer under LibraryCall and Check, a unique_ptr with the matching release function takes
 * it over, and the content is copied out field by field, so the results stay valid after the
 * record is released. Nested arrays of media, layouts and profiles go through Entries with one
 * converter for each kind of element.
 */
#include "Records.h"

#include <array>

#include "Failure.h"
#include "Interrupt.h"
#include "Text.h"

namespace cli {
namespace {

struct ReleaseList {
    void operator()(ProoferList* list) const { TAVRIN_ReleaseProoferList(list); }
};

template <class Entry, class Convert>
Json Entries(uint32_t count, const Entry* entries, Convert convert) {
    // Starting from an explicit array makes a count of 0 come out as [] and not null; the pointer
    // is not read then.
    Json list = Json::array();
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(convert(entries[i]));
    return list;
}

// Layout units as people write them.
const char* UnitsName(uint32_t units) {
    switch (units) {
        case TAVRIN_UNITS_INCHES:
            return "in";
        case TAVRIN_UNITS_MILLIMETERS:
            return "mm";
        default:
            return "unknown";
    }
}

Json MediaConfigurationJson(const MediaConfiguration& m) {
    return {{"guid", GuidText(m.guid)},
            {"friendlyName", Utf8(m.friendlyName)},
            {"ink", Utf8(m.ink)},
            {"media", Utf8(m.media)},
            {"screening", Utf8(m.screening)},
            {"isCalibrated", m.isCalibrated},
            {"isCertified", m.isCertified},
            {"resWidth", m.resWidth},
            {"resHeight", m.resHeight},
            {"resolutionUnits", m.resolutionUnits},
            {"resolutionUnitsName", m.resolutionUnits == 0 ? "dpi" : "unknown"},
            {"resFastScanIsWidth", m.resFastScanIsWidth},
            {"colorSpace", Utf8(m.colorSpace)},
            {"profileIds", Entries(m.nProfileIds, m.pProfileIds, GuidText)}};
}

Json LayoutJson(const Layout& l) {
    return {{"guid", GuidText(l.guid)},
            {"name", Utf8(l.name)},
            {"cellWidth", l.cellWidth},
            {"cellHeight", l.cellHeight},
            {"units", l.units},
            {"unitsName", UnitsName(l.units)},
            {"allowTiling", l.allowTiling},
            {"allowOffset", l.allowOffset},
            {"allowImpositions", l.allowImpositions},
            {"isCertifiable", l.isCertifiable}};
}

Json ICCProfileJson(const ICCProfile& p) {
    return {{"profileId", GuidText(p.profileId)},
            {"description", Utf8(p.description)},
            {"usageComment", Utf8(p.usageComment)},
            {"output", p.output != 0}};
}

// Both layouts carry the same fields; version 3 adds the remote flag.
template <class Caps>
Json CapabilitiesJson(const Caps& c) {
    // Written as a template because v2 and v3 are separate types whose shared fields have the same
    // names; a field found in one of them only, such as remote, has to be added in ToJson.
    return {{"fullName", Utf8(c.fullName)},
            {"controllerName", Utf8(c.controllerName)},
            {"prooferType", Utf8(c.prooferType)},
            {"product", Utf8(c.product)},
            {"host", Utf8(c.host)},
            {"port", c.port},
            {"mediaConfigurations",
             Entries(c.nMediaConfigurations, c.pMediaConfigurations, MediaConfigurationJson)},
            {"layouts", Entries(c.nLayouts, c.pLayouts, LayoutJson)},
            {"defaultLayout", GuidText(c.defaultLayout)},
            {"iccProfiles", Entries(c.nICCProfiles, c.pICCProfiles, ICCProfileJson)}};
}

}  // namespace

std::vector<std::string> GetProoferNames(ListKind kind) {
    ProoferList* raw = nullptr;
    LibraryCall([&] {
        Check(TAVRIN_GetFilteredProoferList(static_cast<uint32_t>(kind), &raw), "proofer list");
    });
    // Ownership is taken before the names are copied, so the list is released even if a string
    // allocation throws.
    const std::unique_ptr<ProoferList, ReleaseList> list(raw);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list->nNames; ++i)
        names.push_back(Utf8(list->ppNames[i]));
    return names;
}

CCapabilitiesRecord::CCapabilitiesRecord(const std::string& prooferName) {
    ProoferCapabilities* raw = nullptr;
    LibraryCall([&] {
        Check(TAVRIN_GetProoferCapabilities(Utf16(prooferName).c_str(), &raw), prooferName);
    });
    m_record.reset(raw);
}

void CCapabilitiesRecord::Release::operator()(ProoferCapabilities* record) const {
    TAVRIN_ReleaseProoferCapabilities(record);
}

Json CCapabilitiesRecord::ToJson(int apiVersion) const {
    // The version picks the member of the record that is read, so it has to be the one the record
    // was fetched under; any value but 2 reads v3.
    if (apiVersion == 2)
        return CapabilitiesJson(m_record->v2);
    Json json = CapabilitiesJson(m_record->v3);
    json["remote"] = m_record->v3.remote;
    return json;
}

std::string ProofStatusName(ProofStatus status) {
    static constexpr std::array<const char*, 7> kNames = {
        "notFound",      "downloading", "downloaded", "processing",
        "placedOnSheet", "printing",    "printed"};
    // The bound check covers codes beyond the table: 5 gives "printing", 7 gives "unknown".
    return status < kNames.size() ? kNames[status] : "unknown";
}

std::string JsonText(const Json& value) {
    // Without the replace handler the JSON library throws on text that is not valid UTF-8; the
    // false leaves non-ASCII characters unescaped.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace cli
