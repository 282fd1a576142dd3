/*
 * Keeps a proofer's capability lists current and flattens them into single blocks for the host. A
 * section is merged in three steps: Begin moves the old list out, Merge puts each parsed entry
 * into the new list, and End looks at what was not listed again; Merge and End return whether
 * something changed. Media configurations must be merged before ICC profiles, because the profile
 * merge writes its links into them. Flattening walks the same data twice, first to add up the size
 * and then to write, and both walks must place the pieces in the same order.
 */
#include "monitors/MonitorCapabilities.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/HandedOutBlocks.h"
#include "frame/Logging.h"
#include "platform/NoDestructor.h"

namespace {

// ---- Merging ----------------------------------------------------------------------------

// One entry of a section: looked up by key in the previous entries (the first one not yet
// taken), compared, taken and appended to the current list. `in_onFound` sees the parsed
// entry and the previous one it replaces.
template <class Entry, class OnFound>
bool MergeEntry(std::vector<Entry>& io_current, Entry&& in_parsed,
                CPreviousEntries<Entry>& io_previous, OnFound&& in_onFound) {
    // An entry without a match among the previous ones is new and counts as a change. If a key was
    // listed once before and is listed twice now, the second finds nothing left to take and is
    // reported as new.
    bool changed = true;
    if (Entry* found = io_previous.Take(in_parsed.Key())) {
        changed = in_parsed.DiffersFrom(*found);
        // Runs before the entry is moved into the list, so the callback can still carry data over
        // from the old entry.
        in_onFound(in_parsed, *found);
    }
    // Unchanged entries are appended too, so the list takes the order of the merge calls. A
    // different order alone is not reported as a change.
    io_current.push_back(std::move(in_parsed));
    return changed;
}

// Moves the current list out as the previous entries; the current list starts empty with
// room for as many.
template <class Entry>
CPreviousEntries<Entry> TakeList(std::vector<Entry>& io_list) {
    std::vector<Entry> previous = std::move(io_list);
    // A moved-from vector may hold anything, so it is cleared explicitly before entries are
    // appended.
    io_list.clear();
    io_list.reserve(previous.size());
    return CPreviousEntries<Entry>(std::move(previous));
}

// The two types may differ, so a string can be compared with a view and no new string is made when
// they are equal.
template <class Value, class Input>
bool UpdateValue(Value& io_value, const Input& in_value) {
    if (io_value == in_value)
        return false;
    io_value = in_value;
    return true;
}

}  // namespace

bool CMonitorCapabilities::UpdateProoferType(std::u16string_view in_sProoferType) {
    return UpdateValue(m_sProoferType, in_sProoferType);
}

bool CMonitorCapabilities::UpdateProduct(std::u16string_view in_sProduct) {
    return UpdateValue(m_sProduct, in_sProduct);
}

bool CMonitorCapabilities::UpdateDefaultLayout(const plat::GUID& in_defaultLayout) {
    return UpdateValue(m_defaultLayout, in_defaultLayout);
}

const CMediaConfiguration* CMonitorCapabilities::FindMediaConfiguration(
    const plat::GUID& in_guid) const {
    // Searches from the end, so the last of several entries with the same guid wins. The pointer
    // refers into the vector and must not be kept across a later Begin or Merge of this section.
    const auto found =
        std::find_if(m_mediaConfigurations.rbegin(), m_mediaConfigurations.rend(),
                     [&](const CMediaConfiguration& mc) { return mc.m_guid == in_guid; });
    return found == m_mediaConfigurations.rend() ? nullptr : &*found;
}

CPreviousEntries<CMediaConfiguration> CMonitorCapabilities::BeginMediaConfigurations() {
    return TakeList(m_mediaConfigurations);
}

bool CMonitorCapabilities::MergeMediaConfiguration(
    CMediaConfiguration in_parsed, CPreviousEntries<CMediaConfiguration>& io_previous) {
    return MergeEntry(m_mediaConfigurations, std::move(in_parsed), io_previous,
                      [](CMediaConfiguration& parsed, CMediaConfiguration& found) {
                          // A parsed entry takes over the profile links of the one it replaces.
                          // Without this, the next profile merge would add every link anew and
                          // report a change where there was none.
                          parsed.m_profileIds = std::move(found.m_profileIds);
                      });
}

bool CMonitorCapabilities::EndMediaConfigurations(
    const CPreviousEntries<CMediaConfiguration>& in_leftOver) {
    // Whatever was not taken by a merge has disappeared from the proofer's list, which is a change
    // even if every merge returned false.
    return !in_leftOver.Empty();
}

CPreviousEntries<CLayout> CMonitorCapabilities::BeginLayouts() {
    return TakeList(m_layouts);
}

bool CMonitorCapabilities::MergeLayout(CLayout in_parsed, CPreviousEntries<CLayout>& io_previous) {
    // A layout holds no computed data, so nothing is carried over from the old entry.
    return MergeEntry(m_layouts, std::move(in_parsed), io_previous, [](CLayout&, CLayout&) {});
}

bool CMonitorCapabilities::EndLayouts(const CPreviousEntries<CLayout>& in_leftOver) {
    return !in_leftOver.Empty();
}

CPreviousEntries<CICCProfile> CMonitorCapabilities::BeginICCProfiles() {
    return TakeList(m_iccProfiles);
}

bool CMonitorCapabilities::MergeICCProfile(CICCProfile in_parsed,
                                           CPreviousEntries<CICCProfile>& io_previous) {
    bool changed = MergeEntry(m_iccProfiles, std::move(in_parsed), io_previous,
                              [](CICCProfile&, CICCProfile&) {});
    // The parameter has been moved from by now, so the profile is read from its new place at the
    // end of the list.
    const CICCProfile& profile = m_iccProfiles.back();
    // Every media configuration is visited, to add the link or to take away one that no longer
    // applies. The |= matters here: with a short-circuiting || the link update would be skipped
    // once a change had been seen.
    for (CMediaConfiguration& mc : m_mediaConfigurations) {
        if (profile.AppliesTo(mc))
            changed |= mc.AddProfileId(profile.m_profileId);
        else
            changed |= mc.RemoveProfileId(profile.m_profileId);
    }
    return changed;
}

bool CMonitorCapabilities::EndICCProfiles(const CPreviousEntries<CICCProfile>& in_leftOver) {
    // Needs the complete new list, so it must run after the last MergeICCProfile of the section.
    in_leftOver.ForEachLeft([this](const CICCProfile& removed) {
        // A profile listed twice before and once now keeps the links of the one still there.
        const bool stillListed =
            std::any_of(m_iccProfiles.begin(), m_iccProfiles.end(),
                        [&](const CICCProfile& p) { return p.m_profileId == removed.m_profileId; });
        if (stillListed)
            return;
        // The results of the removals can be ignored, because a left-over profile already makes
        // this method return true.
        for (CMediaConfiguration& mc : m_mediaConfigurations)
            mc.RemoveProfileId(removed.m_profileId);
    });
    return !in_leftOver.Empty();
}

// ---- Flattening ---------------------------------------------------------------------------

namespace {

constexpr size_t AlignArrayOffset(size_t in_nOffset) {
    // Rounds up to the next multiple by adding and masking, which works only for a power of two.
    // With an alignment of 8, 13 becomes 20 and then 16, while 16 stays 16.
    return (in_nOffset + kCapabilitiesArrayAlignment - 1) & ~(kCapabilitiesArrayAlignment - 1);
}

size_t TextBytes(std::u16string_view in_text) {
    // The extra character is the terminator: "CMYK" takes 10 bytes and an empty text 2.
    return sizeof(char16_t) * (in_text.size() + 1);
}

uint32_t Count(size_t in_nCount) {
    // A count beyond 32 bits is refused, since narrowing it would describe fewer entries than the
    // list has.
    if (in_nCount > std::numeric_limits<uint32_t>::max())
        throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, u"Too many capabilities entries");
    return static_cast<uint32_t>(in_nCount);
}

// Calls in_function with std::type_identity of the header record of the layout.
template <class Function>
decltype(auto) WithHeaderType(CapabilitiesLayout in_layout, Function&& in_function) {
    // Turns the run-time layout into a compile-time type by passing an empty tag, not a header
    // object. Both calls must return the same type, because one deduced return type serves them
    // both.
    if (in_layout == CapabilitiesLayout::Version2)
        return in_function(std::type_identity<ProoferCapabilities2>{});
    return in_function(std::type_identity<ProoferCapabilities3>{});
}

// The block size, adding up the pieces in the order CBlockWriter places them.
template <class Header>
size_t BlockSize(const CMonitorCapabilities& in_caps) {
    size_t size = 0;
    const auto array = [&size](size_t count, size_t entryBytes) {
        // The offset is aligned even for an empty array, just as CBlockWriter::Array does, so an
        // empty list can still add padding.
        size = AlignArrayOffset(size) + Count(count) * entryBytes;
    };
    const auto text = [&size](std::u16string_view s) { size += TextBytes(s); };

    array(1, sizeof(Header));
    for (const std::u16string* s : {&in_caps.m_sFullName, &in_caps.m_sControllerName,
                                    &in_caps.m_sProoferType, &in_caps.m_sProduct, &in_caps.m_sHost})
        text(*s);
    array(in_caps.m_mediaConfigurations.size(), sizeof(MediaConfiguration));
    // Each entry's texts are followed by its own ids before the next entry's texts begin. The
    // padding before the ids depends on the lengths of the texts, so this nesting cannot be split
    // into separate loops here alone.
    for (const CMediaConfiguration& mc : in_caps.m_mediaConfigurations) {
        for (const std::u16string* s :
             {&mc.m_sFriendlyName, &mc.m_sInk, &mc.m_sMedia, &mc.m_sScreening, &mc.m_sColorSpace})
            text(*s);
        array(mc.m_profileIds.size(), sizeof(TAVRIN_GUID));
    }
    array(in_caps.m_layouts.size(), sizeof(Layout));
    for (const CLayout& layout : in_caps.m_layouts)
        text(layout.m_sName);
    array(in_caps.m_iccProfiles.size(), sizeof(ICCProfile));
    for (const CICCProfile& profile : in_caps.m_iccProfiles) {
        text(profile.m_sDescription);
        text(profile.m_sUsageComment);
    }
    return size;
}

// Places arrays and texts one after the other in a zeroed block of a computed size; never
// writes outside it.
class CBlockWriter {
  public:
    CBlockWriter(std::byte* in_pBlock, size_t in_nSize) : m_pBlock(in_pBlock), m_nSize(in_nSize) {}

    // Room for in_nCount entries at the next multiple of kCapabilitiesArrayAlignment. The
    // entries are zero.
    template <class T>
    T* Array(size_t in_nCount) {
        static_assert(alignof(T) <= kCapabilitiesArrayAlignment);
        // The records are neither constructed nor destroyed individually; they live and die as raw
        // bytes of the block.
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        // For a count of zero the pointer is not null and may point just past the end of the
        // block, so readers must go by the count.
        return reinterpret_cast<T*>(Reserve(AlignArrayOffset(m_nOffset), sizeof(T) * in_nCount));
    }

    // A copy of the text with its terminator (the terminator comes from the zeroed block).
    const char16_t* Text(std::u16string_view in_text) {
        // Texts are packed without alignment, matching the plain addition in BlockSize.
        auto* text = reinterpret_cast<char16_t*>(Reserve(m_nOffset, TextBytes(in_text)));
        std::copy(in_text.begin(), in_text.end(), text);
        return text;
    }

    // The pieces must fill the block exactly.
    void CheckComplete() const {
        // Catches a block that was filled too little; writing too much is already stopped by
        // Reserve.
        if (m_nOffset != m_nSize)
            ThrowInconsistent();
    }

  private:
    std::byte* Reserve(size_t in_nStart, size_t in_nBytes) {
        // The start is tested first because the subtraction would wrap round if it lay beyond the
        // size. Subtracting also avoids an overflow of start plus length: with size 100 and start
        // 96, a request for 8 bytes fails as 8 exceeds 4.
        if (in_nStart > m_nSize || in_nBytes > m_nSize - in_nStart)
            ThrowInconsistent();
        m_nOffset = in_nStart + in_nBytes;
        return m_pBlock + in_nStart;
    }

    [[noreturn]] void ThrowInconsistent() const {
        LOG_ERROR("Capabilities block size mismatch. nSize=", m_nSize, " nOffset=", m_nOffset);
        throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, u"Capabilities block size mismatch");
    }

    std::byte* m_pBlock;
    size_t m_nSize;
    size_t m_nOffset = 0;
};

const MediaConfiguration* WriteMediaConfigurations(CBlockWriter& io_writer,
                                                   const MediaConfigurationList& in_list) {
    // All entries are reserved together before any text, so that the reader can index them as one
    // array.
    MediaConfiguration* entries = io_writer.Array<MediaConfiguration>(in_list.size());
    for (size_t i = 0; i < in_list.size(); ++i) {
        const CMediaConfiguration& mc = in_list[i];
        MediaConfiguration& entry = entries[i];
        entry.guid = mc.m_guid;
        entry.friendlyName = io_writer.Text(mc.m_sFriendlyName);
        entry.ink = io_writer.Text(mc.m_sInk);
        entry.media = io_writer.Text(mc.m_sMedia);
        entry.screening = io_writer.Text(mc.m_sScreening);
        entry.isCalibrated = mc.m_bIsCalibrated;
        entry.isCertified = mc.m_bIsCertified;
        entry.resWidth = mc.GetResWidth();
        entry.resHeight = mc.GetResHeight();
        entry.resolutionUnits = mc.m_nResolutionUnits;
        entry.resFastScanIsWidth = mc.m_bResFastScanIsWidth;
        entry.colorSpace = io_writer.Text(mc.m_sColorSpace);
        // The ids follow the fifth text, as in BlockSize. Reserving them earlier could change the
        // padding and make the block miss its computed size.
        TAVRIN_GUID* ids = io_writer.Array<TAVRIN_GUID>(mc.m_profileIds.size());
        std::copy(mc.m_profileIds.begin(), mc.m_profileIds.end(), ids);
        entry.nProfileIds = Count(mc.m_profileIds.size());
        // The stored pointers are absolute addresses within the block, so a byte copy of the block
        // would still point into the original.
        entry.pProfileIds = ids;
    }
    return entries;
}

const Layout* WriteLayouts(CBlockWriter& io_writer, const LayoutList& in_list) {
    Layout* entries = io_writer.Array<Layout>(in_list.size());
    for (size_t i = 0; i < in_list.size(); ++i) {
        const CLayout& layout = in_list[i];
        Layout& entry = entries[i];
        entry.guid = layout.m_guid;
        entry.name = io_writer.Text(layout.m_sName);
        entry.cellWidth = layout.m_dCellWidth;
        entry.cellHeight = layout.m_dCellHeight;
        entry.units = layout.m_nUnits;
        entry.allowTiling = layout.m_bAllowTiling;
        entry.allowOffset = layout.m_bAllowOffset;
        entry.allowImpositions = layout.m_bAllowImpositions;
        entry.isCertifiable = layout.m_bIsCertifiable;
    }
    return entries;
}

const ICCProfile* WriteICCProfiles(CBlockWriter& io_writer, const ICCProfileList& in_list) {
    ICCProfile* entries = io_writer.Array<ICCProfile>(in_list.size());
    for (size_t i = 0; i < in_list.size(); ++i) {
        const CICCProfile& profile = in_list[i];
        ICCProfile& entry = entries[i];
        // The media name and media configuration guid are not written. The host learns which
        // profiles belong to a configuration from its pProfileIds.
        entry.profileId = profile.m_profileId;
        entry.description = io_writer.Text(profile.m_sDescription);
        entry.usageComment = io_writer.Text(profile.m_sUsageComment);
        entry.output = profile.m_nOutput;
    }
    return entries;
}

// The two headers differ only in the remote flag of the later one.
template <class Header>
void WriteBlock(CBlockWriter& io_writer, const CMonitorCapabilities& in_caps) {
    // The header must be the first piece, because FlattenCapabilities hands out the start of the
    // block as the header's address.
    Header* header = io_writer.Array<Header>(1);
    header->fullName = io_writer.Text(in_caps.m_sFullName);
    header->controllerName = io_writer.Text(in_caps.m_sControllerName);
    header->prooferType = io_writer.Text(in_caps.m_sProoferType);
    header->product = io_writer.Text(in_caps.m_sProduct);
    header->host = io_writer.Text(in_caps.m_sHost);
    header->port = in_caps.m_nPort;
    // Decided at compile time, since an ordinary if would also have to compile for the header
    // without this member.
    if constexpr (std::is_same_v<Header, ProoferCapabilities3>)
        header->remote = in_caps.m_bRemote;
    header->nMediaConfigurations = Count(in_caps.m_mediaConfigurations.size());
    header->pMediaConfigurations =
        WriteMediaConfigurations(io_writer, in_caps.m_mediaConfigurations);
    header->nLayouts = Count(in_caps.m_layouts.size());
    header->pLayouts = WriteLayouts(io_writer, in_caps.m_layouts);
    header->defaultLayout = in_caps.m_defaultLayout;
    header->nICCProfiles = Count(in_caps.m_iccProfiles.size());
    header->pICCProfiles = WriteICCProfiles(io_writer, in_caps.m_iccProfiles);
}

// The blocks handed to the host and not yet freed.
CHandedOutBlocks& HandedOutBlocks() {
    // A single registry, created on first use, serves all the functions below that hand out,
    // release or count blocks.
    static plat::NoDestructor<CHandedOutBlocks> s_blocks;
    return *s_blocks;
}

}  // namespace

std::optional<CapabilitiesLayout> CapabilitiesLayoutFor(int32_t in_nProtocolVersion) {
    if (in_nProtocolVersion == 2)
        return CapabilitiesLayout::Version2;
    // Versions 3 to 10 share one layout. Others, such as 1 or 11, yield none, which the caller has
    // to handle before flattening.
    if (in_nProtocolVersion >= 3 && in_nProtocolVersion <= 10)
        return CapabilitiesLayout::Version3;
    return std::nullopt;
}

size_t CapabilitiesBlockSize(CapabilitiesLayout in_layout, const CMonitorCapabilities& in_caps) {
    return WithHeaderType(in_layout, [&](auto header) {
        return BlockSize<typename decltype(header)::type>(in_caps);
    });
}

ProoferCapabilities* FlattenCapabilities(CapabilitiesLayout in_layout,
                                         const CMonitorCapabilities& in_caps) {
    FUNCTION_TRACE();
    // The capabilities must stay unchanged from here until the block is written, or the writer
    // finds a size mismatch and throws.
    const size_t size = CapabilitiesBlockSize(in_layout, in_caps);
    std::unique_ptr<std::byte[]> block;
    try {
        block = std::make_unique<std::byte[]>(size);  // zero-filled
    } catch (const std::bad_alloc&) {
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
    WithHeaderType(in_layout, [&](auto header) {
        // The block still belongs to the unique_ptr while it is written, so an exception from the
        // writer frees it.
        CBlockWriter writer(block.get(), size);
        WriteBlock<typename decltype(header)::type>(writer, in_caps);
        writer.CheckComplete();
    });
    // Ownership passes to the registry only once the block is complete. The host gets a plain
    // pointer, to be given back through ReleaseCapabilitiesBlock.
    return reinterpret_cast<ProoferCapabilities*>(HandedOutBlocks().Add(std::move(block)));
}

bool ReleaseCapabilitiesBlock(const ProoferCapabilities* in_pBlock) {
    return HandedOutBlocks().Release(in_pBlock);
}

void FreeAllCapabilitiesBlocks() {
    // Pointers the host still holds to a block, or to texts and arrays inside it, must not be used
    // after this.
    HandedOutBlocks().ReleaseAll();
}

size_t OutstandingCapabilitiesBlockCount() {
    return HandedOutBlocks().Count();
}
