// What the library knows about one proofer's capabilities, the merges that take a response
// into it with change detection, and its flattening into the public ProoferCapabilities
// block handed to the host.
//
// One record per proofer monitor, guarded by the monitor's capabilities lock; copies are
// taken under that lock. The response readers merge a section (media configurations, ICC
// profiles, layouts, in that order) like this:
//
//     CPreviousEntries<CMediaConfiguration> previous = caps.BeginMediaConfigurations();
//     for (each entry read from the response)
//         changed |= caps.MergeMediaConfiguration(std::move(entry), previous);
//     changed |= caps.EndMediaConfigurations(previous);
//
// A section missing from the response is left alone (no Begin/End); a section present but
// without entries empties the list (a change when it was not empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitors/ICCProfile.h"
#include "monitors/Layout.h"
#include "monitors/MediaConfiguration.h"
#include "platform/Guid.h"
#include "tavrin/tavrin.h"

using MediaConfigurationList = std::vector<CMediaConfiguration>;
using LayoutList = std::vector<CLayout>;
using ICCProfileList = std::vector<CICCProfile>;

// The entries of a section before a response is merged into it. An entry the response names
// again is taken out (the first one not yet taken with its key, so that entries listed twice
// pair up in order); what is left was removed by the controller. Taking marks the entry
// instead of moving the ones after it, so a section of n entries merges in about n steps
// while the response keeps the order of the section.
template <class Entry>
class CPreviousEntries {
  public:
    CPreviousEntries() = default;
    explicit CPreviousEntries(std::vector<Entry> in_entries)
        : m_entries(std::move(in_entries)), m_taken(m_entries.size(), false) {}

    // The first entry with that key not yet taken, now taken; null when there is none.
    template <class Key>
    Entry* Take(const Key& in_key) {
        // Entries are usually met again in the same order: the search starts at the first
        // entry not yet taken.
        while (m_nFirstFree < m_entries.size() && m_taken[m_nFirstFree])
            ++m_nFirstFree;
        for (size_t i = m_nFirstFree; i < m_entries.size(); ++i) {
            if (!m_taken[i] && m_entries[i].Key() == in_key) {
                m_taken[i] = true;
                --m_nLeft;
                return &m_entries[i];
            }
        }
        return nullptr;
    }
    bool Empty() const { return m_nLeft == 0; }
    // Calls in_visit for every entry not taken, in their order.
    template <class Visit>
    void ForEachLeft(Visit&& in_visit) const {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (!m_taken[i])
                in_visit(m_entries[i]);
        }
    }

  private:
    std::vector<Entry> m_entries;
    std::vector<bool> m_taken;
    size_t m_nLeft = m_entries.size();
    size_t m_nFirstFree = 0;
};

class CMonitorCapabilities {
  public:
    static constexpr std::u16string_view kHalftone = u"HALFTONE";

    bool IsHalftone() const { return m_sProoferType == kHalftone; }
    bool operator==(const CMonitorCapabilities&) const = default;  // every field

    // Replace one value read from a response; true when it differed.
    bool UpdateProoferType(std::u16string_view in_sProoferType);
    bool UpdateProduct(std::u16string_view in_sProduct);
    bool UpdateDefaultLayout(const plat::GUID& in_defaultLayout);

    // The media configuration with that guid (the last one when several carry it), or null.
    const CMediaConfiguration* FindMediaConfiguration(const plat::GUID& in_guid) const;

    // Begin*: moves the current list out (the previous list) and leaves the current one empty.
    // Merge*: looks the parsed entry up by guid in the previous list; new, or found with a
    //   compared field changed: true. A found entry is taken out of the previous list; a media
    //   configuration keeps the found entry's profile ids. The parsed entry is appended.
    //   MergeICCProfile then links the profile: its id is added to every media configuration
    //   it applies to and removed from every other one (either counts as a change).
    // End*: the entries left in the previous list were removed by the controller: true when
    //   there are any. EndICCProfiles also removes their ids from every media configuration
    //   (except an id a current profile still carries).
    CPreviousEntries<CMediaConfiguration> BeginMediaConfigurations();
    bool MergeMediaConfiguration(CMediaConfiguration in_parsed,
                                 CPreviousEntries<CMediaConfiguration>& io_previous);
    bool EndMediaConfigurations(const CPreviousEntries<CMediaConfiguration>& in_leftOver);

    CPreviousEntries<CLayout> BeginLayouts();
    bool MergeLayout(CLayout in_parsed, CPreviousEntries<CLayout>& io_previous);
    bool EndLayouts(const CPreviousEntries<CLayout>& in_leftOver);

    CPreviousEntries<CICCProfile> BeginICCProfiles();
    bool MergeICCProfile(CICCProfile in_parsed, CPreviousEntries<CICCProfile>& io_previous);
    bool EndICCProfiles(const CPreviousEntries<CICCProfile>& in_leftOver);

    // Full name, controller name, host, port and remote flag: a monitor keeps them in its
    // address and fills them into each copy it hands out (GetProoferCapabilities).
    std::u16string m_sFullName;  // controller, or controller "/" proofer
    std::u16string m_sControllerName;
    std::u16string m_sProoferType;  // "MDA", "HALFTONE" or "DOD"; empty until set
    std::u16string m_sProduct;
    std::u16string m_sHost;                        // host name or dotted address of the controller
    uint32_t m_nPort = 0;                          // TCP port of the monitor's connection
    bool m_bRemote = false;                        // reached through a remote controller
    MediaConfigurationList m_mediaConfigurations;  // in the order of the last response
    LayoutList m_layouts;
    plat::GUID m_defaultLayout{};
    ICCProfileList m_iccProfiles;
};

// The Begin*, Merge* and End* members of one of the record's lists, for the readers that take
// every section of a response alike.
template <class Entry>
struct CapabilitiesList {
    CPreviousEntries<Entry> (CMonitorCapabilities::*pBegin)();
    bool (CMonitorCapabilities::*pMerge)(Entry, CPreviousEntries<Entry>&);
    bool (CMonitorCapabilities::*pEnd)(const CPreviousEntries<Entry>&);
};
inline constexpr CapabilitiesList<CMediaConfiguration> kMediaConfigurationList{
    &CMonitorCapabilities::BeginMediaConfigurations, &CMonitorCapabilities::MergeMediaConfiguration,
    &CMonitorCapabilities::EndMediaConfigurations};
inline constexpr CapabilitiesList<CLayout> kLayoutList{&CMonitorCapabilities::BeginLayouts,
                                                       &CMonitorCapabilities::MergeLayout,
                                                       &CMonitorCapabilities::EndLayouts};
inline constexpr CapabilitiesList<CICCProfile> kICCProfileList{
    &CMonitorCapabilities::BeginICCProfiles, &CMonitorCapabilities::MergeICCProfile,
    &CMonitorCapabilities::EndICCProfiles};

// The two layouts of the public record: Version2 for API protocol version 2, Version3 for
// versions 3 to 10.
enum class CapabilitiesLayout { Version2, Version3 };

// The layout for an API protocol version number; nullopt for a number outside 2..10.
std::optional<CapabilitiesLayout> CapabilitiesLayoutFor(int32_t in_nProtocolVersion);

// Every array in the block starts at a multiple of this many bytes from the block's start
// (the block itself is allocated with at least that alignment).
inline constexpr size_t kCapabilitiesArrayAlignment = 8;

// Size in bytes of the block FlattenCapabilities makes: the header, every text with its
// terminator, every array, and the padding in front of each array.
size_t CapabilitiesBlockSize(CapabilitiesLayout in_layout, const CMonitorCapabilities& in_caps);

// A new zeroed block holding the header, its five texts, the media configuration array,
// each media configuration's texts and profile ids, the layout array, the layout names, the
// ICC profile array and each profile's texts, in that order. The block is recorded in the
// list of capabilities blocks handed out (under the API lock) before it is returned; it stays
// valid until ReleaseCapabilitiesBlock or FreeAllCapabilitiesBlocks frees it.
ProoferCapabilities* FlattenCapabilities(CapabilitiesLayout in_layout,
                                         const CMonitorCapabilities& in_caps);

// Frees a block FlattenCapabilities handed out (TAVRIN_ReleaseProoferCapabilities). A null,
// unknown or already released pointer is ignored: false. Takes the API lock.
bool ReleaseCapabilitiesBlock(const ProoferCapabilities* in_pBlock);

// Frees every block still handed out, emptying the list (TAVRIN_Shutdown). Takes the API lock.
void FreeAllCapabilitiesBlocks();

// The number of blocks handed out and not yet freed.
size_t OutstandingCapabilitiesBlockCount();
