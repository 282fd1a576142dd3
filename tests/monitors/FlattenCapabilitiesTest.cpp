// Flattening the capabilities record into the public block (both layouts) and the
// bookkeeping of the blocks handed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "monitors/MonitorCapabilities.h"

namespace {

using plat::GUID;

// Ids made from different n differ in Data1 alone. Sample counts from 100 for media
// configurations, from 200 for layouts and from 300 for profiles, so an id taken from the wrong
// list shows up as a mismatch.
GUID Id(uint32_t n) {
    GUID g{};
    g.Data1 = n;
    g.Data2 = 0xBEEF;
    g.Data4[0] = 0x80;
    return g;
}

// Header texts of 5 + 1 characters in all: the texts end 2 bytes past a multiple of 4, so the
// first array needs padding.
CMonitorCapabilities Sample() {
    CMonitorCapabilities caps;
    caps.m_sFullName = u"Ctrl/Proofer \u00C4";
    caps.m_sControllerName = u"Ctrl";
    caps.m_sProoferType = u"HALFTONE";
    caps.m_sProduct = u"";
    caps.m_sHost = u"10.1.2.3";
    caps.m_nPort = 5002;
    caps.m_bRemote = true;
    caps.m_defaultLayout = Id(200);
    for (uint32_t i = 0; i < 3; ++i) {
        CMediaConfiguration mc;
        mc.m_guid = Id(100 + i);
        // The lengths grow with i so that entries take different amounts of text space: "F" with
        // its terminator is 4 bytes, "FFF" is 8.
        mc.m_sFriendlyName = std::u16string(i + 1, u'F');
        mc.m_sInk = u"Ink";
        mc.m_sMedia = std::u16string(2 * i, u'M');  // "" for the first
        mc.m_sScreening = u"Scr";
        mc.m_bIsCalibrated = i != 1;
        mc.m_bIsCertified = i == 2;
        mc.SetResolution(720.0 + i, 360.5);
        mc.m_bResFastScanIsWidth = i == 0;
        // The third entry lists ids 300 to 303, while only 300 to 302 exist as profiles below.
        // CheckBlock compares the ids with the entry's own list, so they need no matching profile.
        for (uint32_t p = 0; p < i * 2; ++p)  // 0, 2 and 4 profile ids
            mc.m_profileIds.push_back(Id(300 + p));
        caps.m_mediaConfigurations.push_back(mc);
    }
    for (uint32_t i = 0; i < 2; ++i) {
        CLayout layout;
        layout.m_guid = Id(200 + i);
        layout.m_sName = i == 0 ? u"Letter" : u"A";
        layout.m_dCellWidth = 8.5 + i;
        layout.m_dCellHeight = 11.0;
        layout.m_bAllowTiling = i == 0;
        layout.m_bAllowOffset = i == 1;
        layout.m_bAllowImpositions = true;
        layout.m_bIsCertifiable = i == 0;
        layout.m_bRequiresProfileInfo = true;
        caps.m_layouts.push_back(layout);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        CICCProfile profile;
        profile.m_profileId = Id(300 + i);
        profile.m_sDescription = std::u16string(3 + i, u'D');
        // An empty text between two filled ones still has to take up its terminator.
        profile.m_sUsageComment = i == 1 ? u"" : u"Use";
        profile.m_nOutput = i % 2;
        caps.m_iccProfiles.push_back(profile);
    }
    return caps;
}

// Walks a block piece by piece in the documented order and checks that the pieces lie
// inside the block, one after the other with nothing in between but zero padding in front of
// arrays, that every array is 8-aligned, and that the block ends with the last piece.
class CBlockWalk {
  public:
    CBlockWalk(const void* block, size_t size)
        : m_begin(static_cast<const std::byte*>(block)), m_size(size) {}

    // A text must follow the previous piece without a gap. It takes two bytes per character plus
    // the terminator, so an empty one still moves the offset by 2. The upper bound is checked
    // before any character is read.
    void Text(const char16_t* text, const std::u16string& expected, const char* what) {
        SCOPED_TRACE(what);
        const auto* p = reinterpret_cast<const std::byte*>(text);
        Next(p, false);
        ASSERT_LE(p + sizeof(char16_t) * (expected.size() + 1), m_begin + m_size);
        EXPECT_EQ(std::u16string(text, expected.size()), expected);
        EXPECT_EQ(text[expected.size()], u'\0');
        // Set from where the text really lies, not added to the old offset, so one misplaced piece
        // does not make all the later ones fail too.
        m_offset = static_cast<size_t>(p - m_begin) + sizeof(char16_t) * (expected.size() + 1);
    }

    // An empty array takes no bytes of its own, but its pointer must still be at the padded
    // position, and the walk goes on from there.
    template <class T>
    void Array(const T* array, size_t count, const char* what) {
        SCOPED_TRACE(what);
        const auto* p = reinterpret_cast<const std::byte*>(array);
        Next(p, true);
        // This tests the address itself, while Next works with offsets; the two agree only if the
        // block begins on a multiple of 8.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        ASSERT_LE(p + sizeof(T) * count, m_begin + m_size);
        m_offset = static_cast<size_t>(p - m_begin) + sizeof(T) * count;
    }

    // The size comes from CapabilitiesBlockSize, so this fails when that calculation and the
    // pieces really written disagree.
    void End() const { EXPECT_EQ(m_offset, m_size) << "bytes after the last piece"; }

  private:
    void Next(const std::byte* p, bool isArray) {
        ASSERT_GE(p, m_begin + m_offset) << "overlaps or precedes the previous piece";
        ASSERT_LE(p, m_begin + m_size);
        const size_t gap = static_cast<size_t>(p - (m_begin + m_offset));
        // The distance to the next multiple of 8; the outer remainder turns 8 into 0. Offset 78
        // gives 8 - 6 = 2, offset 80 gives 0. The gap must match exactly, so too much padding
        // fails as well as too little.
        const size_t padding = isArray ? (8 - m_offset % 8) % 8 : 0;
        EXPECT_EQ(gap, padding) << "at offset " << m_offset;
        for (size_t i = 0; i < gap; ++i)
            EXPECT_EQ(m_begin[m_offset + i], std::byte{0});
    }

    const std::byte* m_begin;
    size_t m_size;
    // Bytes from m_begin to the end of the last piece walked.
    size_t m_offset = 0;
};

// Compares a block with the record it was made from, for either header type. The order of the walk
// calls is the expected order in memory: the header, its texts, then each list as an array
// followed by the pieces of its entries. Moving a walk call makes the check fail even when the
// values are right.
template <class Header>
void CheckBlock(const Header& h, const CMonitorCapabilities& caps, size_t size) {
    CBlockWalk walk(&h, size);
    // Taking the header as an array of one checks that the block starts on a multiple of 8 and
    // moves the offset past the header.
    walk.Array(&h, 1, "header");
    walk.Text(h.fullName, caps.m_sFullName, "fullName");
    walk.Text(h.controllerName, caps.m_sControllerName, "controllerName");
    walk.Text(h.prooferType, caps.m_sProoferType, "prooferType");
    walk.Text(h.product, caps.m_sProduct, "product");
    walk.Text(h.host, caps.m_sHost, "host");
    EXPECT_EQ(h.port, caps.m_nPort);
    // With if constexpr the version-2 instantiation does not have to compile the access to this
    // field.
    if constexpr (std::is_same_v<Header, ProoferCapabilities3>) {
        EXPECT_EQ(h.remote, caps.m_bRemote);
    }
    EXPECT_EQ(h.defaultLayout, caps.m_defaultLayout);

    // An assert, because a wrong count would send the loop below past the end of the block's
    // array.
    ASSERT_EQ(h.nMediaConfigurations, caps.m_mediaConfigurations.size());
    walk.Array(h.pMediaConfigurations, h.nMediaConfigurations, "media configurations");
    for (size_t i = 0; i < caps.m_mediaConfigurations.size(); ++i) {
        SCOPED_TRACE(i);
        const CMediaConfiguration& mc = caps.m_mediaConfigurations[i];
        const MediaConfiguration& e = h.pMediaConfigurations[i];
        EXPECT_EQ(e.guid, mc.m_guid);
        walk.Text(e.friendlyName, mc.m_sFriendlyName, "friendlyName");
        walk.Text(e.ink, mc.m_sInk, "ink");
        walk.Text(e.media, mc.m_sMedia, "media");
        walk.Text(e.screening, mc.m_sScreening, "screening");
        // Compared with a fixed text, not with the record, as the units are with 0 further down:
        // these come out the same for every entry.
        walk.Text(e.colorSpace, u"CMYK", "colorSpace");
        EXPECT_EQ(e.isCalibrated, mc.m_bIsCalibrated);
        EXPECT_EQ(e.isCertified, mc.m_bIsCertified);
        EXPECT_EQ(e.resWidth, mc.GetResWidth());
        EXPECT_EQ(e.resHeight, mc.GetResHeight());
        EXPECT_EQ(e.resolutionUnits, 0u);
        EXPECT_EQ(e.resFastScanIsWidth, mc.m_bResFastScanIsWidth);
        ASSERT_EQ(e.nProfileIds, mc.m_profileIds.size());
        // The ids lie directly behind the texts of their own entry and ahead of the next entry's
        // texts, so padding can occur between entries as well, even for an entry without ids.
        walk.Array(e.pProfileIds, e.nProfileIds, "profile ids");
        EXPECT_TRUE(
            std::equal(e.pProfileIds, e.pProfileIds + e.nProfileIds, mc.m_profileIds.begin()));
    }

    ASSERT_EQ(h.nLayouts, caps.m_layouts.size());
    walk.Array(h.pLayouts, h.nLayouts, "layouts");
    for (size_t i = 0; i < caps.m_layouts.size(); ++i) {
        SCOPED_TRACE(i);
        const CLayout& l = caps.m_layouts[i];
        const Layout& e = h.pLayouts[i];
        EXPECT_EQ(e.guid, l.m_guid);
        walk.Text(e.name, l.m_sName, "name");
        EXPECT_EQ(e.cellWidth, l.m_dCellWidth);
        EXPECT_EQ(e.cellHeight, l.m_dCellHeight);
        EXPECT_EQ(e.units, 0u);
        EXPECT_EQ(e.allowTiling, l.m_bAllowTiling);
        EXPECT_EQ(e.allowOffset, l.m_bAllowOffset);
        EXPECT_EQ(e.allowImpositions, l.m_bAllowImpositions);
        EXPECT_EQ(e.isCertifiable, l.m_bIsCertifiable);
        // Sample sets m_bRequiresProfileInfo on its layouts, so this also fails if that flag ends
        // up in the reserved bytes.
        EXPECT_TRUE(std::all_of(std::begin(e.reserved), std::end(e.reserved),
                                [](uint8_t b) { return b == 0; }));
    }

    ASSERT_EQ(h.nICCProfiles, caps.m_iccProfiles.size());
    walk.Array(h.pICCProfiles, h.nICCProfiles, "ICC profiles");
    for (size_t i = 0; i < caps.m_iccProfiles.size(); ++i) {
        SCOPED_TRACE(i);
        const CICCProfile& p = caps.m_iccProfiles[i];
        const ICCProfile& e = h.pICCProfiles[i];
        EXPECT_EQ(e.profileId, p.m_profileId);
        walk.Text(e.description, p.m_sDescription, "description");
        walk.Text(e.usageComment, p.m_sUsageComment, "usageComment");
        EXPECT_EQ(e.output, p.m_nOutput);
    }
    walk.End();
}

// Tests of this fixture do not release their blocks. TearDown frees everything handed out, so a
// pointer from FlattenCapabilities must not be kept beyond the test.
class FlattenCapabilitiesTest : public ::testing::Test {
  protected:
    void TearDown() override { FreeAllCapabilitiesBlocks(); }

    // The size is asked for separately from the call that fills the block, so CheckBlock tests the
    // two against each other. Each block is read through the header member that matches its
    // layout.
    void CheckBothLayouts(const CMonitorCapabilities& caps) {
        {
            SCOPED_TRACE("version 2");
            const ProoferCapabilities* block =
                FlattenCapabilities(CapabilitiesLayout::Version2, caps);
            CheckBlock(block->v2, caps, CapabilitiesBlockSize(CapabilitiesLayout::Version2, caps));
        }
        {
            SCOPED_TRACE("version 3");
            const ProoferCapabilities* block =
                FlattenCapabilities(CapabilitiesLayout::Version3, caps);
            CheckBlock(block->v3, caps, CapabilitiesBlockSize(CapabilitiesLayout::Version3, caps));
        }
    }
};

TEST_F(FlattenCapabilitiesTest, BothLayoutsHoldEveryPieceInOrderInsideTheBlock) {
    const CMonitorCapabilities caps = Sample();
    // Counts bytes with the terminators. Sample's header texts take 15, 5, 9, 1 and 9 characters
    // that way, 39 in all or 78 bytes. Both header sizes are multiples of 8 and 78 % 8 is 6, which
    // leaves 2 bytes of padding before the first array.
    size_t headerTexts = 0;
    for (const auto* s : {&caps.m_sFullName, &caps.m_sControllerName, &caps.m_sProoferType,
                          &caps.m_sProduct, &caps.m_sHost})
        headerTexts += 2 * (s->size() + 1);
    // Guards the sample: if its texts were changed to end on a multiple of 8, the test would still
    // pass but no longer cover padding before the first array.
    ASSERT_NE((sizeof(ProoferCapabilities3) + headerTexts) % 8, 0u) << "sample needs padding";
    CheckBothLayouts(caps);
}

TEST_F(FlattenCapabilitiesTest, EmptyListsPointAtTheEndOfTheHeaderTexts) {
    CMonitorCapabilities caps;
    caps.m_sFullName = u"Solo";
    caps.m_sControllerName = u"Solo";
    caps.m_sProoferType = u"MDA";
    caps.m_sProduct = u"Lumar";
    caps.m_sHost = u"h";
    CheckBothLayouts(caps);

    const auto* block = FlattenCapabilities(CapabilitiesLayout::Version3, caps);
    // The host is the last header text; "h" and its terminator are 2 characters of 2 bytes each.
    const auto* end = reinterpret_cast<const std::byte*>(block->v3.host) + 2 * 2;
    const auto* arrays = reinterpret_cast<const std::byte*>(block->v3.pMediaConfigurations);
    EXPECT_EQ(block->v3.nMediaConfigurations, 0u);
    EXPECT_EQ(block->v3.nLayouts, 0u);
    EXPECT_EQ(block->v3.nICCProfiles, 0u);
    EXPECT_GE(arrays, end);
    // Fewer than 8 bytes of padding may follow. Here the texts take 22 characters with
    // terminators, or 44 bytes, so the arrays begin 4 bytes after the end.
    EXPECT_LT(arrays, end + 8);
    // Empty arrays take no bytes and the position is already aligned, so all three share one
    // address. It is also the end of the block and must not be read through.
    EXPECT_EQ(reinterpret_cast<const std::byte*>(block->v3.pLayouts), arrays);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(block->v3.pICCProfiles), arrays);
}

TEST_F(FlattenCapabilitiesTest, VersionTwoHeaderHasNoRemoteFlag) {
    // The same record in both layouts: the version-2 block is smaller by exactly the
    // difference of the headers (both headers end on a multiple of 8).
    const CMonitorCapabilities caps = Sample();
    // With any other header size the padding before the arrays could differ between the layouts,
    // and the difference below would no longer be that of the headers alone.
    static_assert(sizeof(ProoferCapabilities2) % 8 == 0 && sizeof(ProoferCapabilities3) % 8 == 0);
    EXPECT_EQ(CapabilitiesBlockSize(CapabilitiesLayout::Version3, caps) -
                  CapabilitiesBlockSize(CapabilitiesLayout::Version2, caps),
              sizeof(ProoferCapabilities3) - sizeof(ProoferCapabilities2));
    // Read through v2, so the counts must lie where the smaller header has them.
    const auto* v2 = FlattenCapabilities(CapabilitiesLayout::Version2, caps);
    EXPECT_EQ(v2->v2.nMediaConfigurations, 3u);
    EXPECT_EQ(v2->v2.nLayouts, 2u);
    EXPECT_EQ(v2->v2.nICCProfiles, 3u);
}

TEST(CapabilitiesBlocksTest, ReleaseFreesOnlyBlocksHandedOut) {
    const CMonitorCapabilities caps = Sample();
    // The list of blocks is shared by the whole process, so the counts are compared with a
    // starting value, not with zero.
    const size_t before = OutstandingCapabilitiesBlockCount();
    const ProoferCapabilities* a = FlattenCapabilities(CapabilitiesLayout::Version3, caps);
    const ProoferCapabilities* b = FlattenCapabilities(CapabilitiesLayout::Version2, caps);
    // Each call hands out a block of its own, even for the same record.
    EXPECT_NE(a, b);
    EXPECT_EQ(OutstandingCapabilitiesBlockCount(), before + 2);

    EXPECT_TRUE(ReleaseCapabilitiesBlock(a));
    EXPECT_EQ(OutstandingCapabilitiesBlockCount(), before + 1);
    EXPECT_FALSE(ReleaseCapabilitiesBlock(a));  // twice
    EXPECT_FALSE(ReleaseCapabilitiesBlock(nullptr));
    // A valid object of the right type whose address was never handed out.
    ProoferCapabilities notOurs{};
    EXPECT_FALSE(ReleaseCapabilitiesBlock(&notOurs));
    // A pointer into a block is not the block.
    EXPECT_FALSE(ReleaseCapabilitiesBlock(
        reinterpret_cast<const ProoferCapabilities*>(b->v2.pMediaConfigurations)));
    // None of the four refused calls took a block off the list, so only b is still counted.
    EXPECT_EQ(OutstandingCapabilitiesBlockCount(), before + 1);
    EXPECT_EQ(b->v2.nLayouts, 2u);  // still readable
    EXPECT_TRUE(ReleaseCapabilitiesBlock(b));
    EXPECT_EQ(OutstandingCapabilitiesBlockCount(), before);
}

// Here the count is compared with zero, not with a starting value, because the call also frees
// blocks that were handed out before this test.
TEST(CapabilitiesBlocksTest, FreeAllEmptiesTheList) {
    const CMonitorCapabilities caps = Sample();
    std::vector<const ProoferCapabilities*> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(FlattenCapabilities(CapabilitiesLayout::Version3, caps));
    FreeAllCapabilitiesBlocks();
    EXPECT_EQ(OutstandingCapabilitiesBlockCount(), 0u);
    for (const auto* block : blocks)
        EXPECT_FALSE(ReleaseCapabilitiesBlock(block));  // compared, not touched
    FreeAllCapabilitiesBlocks();                        // nothing left: harmless
    EXPECT_EQ(OutstandingCapabilitiesBlockCount(), 0u);
}

TEST(CapabilitiesBlocksTest, HostThreadsFlattenAndReleaseConcurrently) {
    const CMonitorCapabilities caps = Sample();
    const size_t before = OutstandingCapabilitiesBlockCount();
    // The threads only count failures; the expectations run on the main thread after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 use version 3, threads 1 and 3 version 2, so blocks of different
            // sizes can be on the list at the same time.
            const auto layout = t % 2 ? CapabilitiesLayout::Version2 : CapabilitiesLayout::Version3;
            for (int i = 0; i < 200; ++i) {
                const ProoferCapabilities* block = FlattenCapabilities(layout, caps);
                if (!ReleaseCapabilitiesBlock(block) || ReleaseCapabilitiesBlock(block))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(OutstandingCapabilitiesBlockCount(), before);
}

TEST(CapabilitiesBlocksTest, LayoutFollowsTheApiProtocolVersion) {
    // The rows lie on both sides of each limit: 1 and 2, 2 and 3, 10 and 11. Versions 3 and 10
    // share one layout, and nullopt means there is none for that version.
    const std::pair<int32_t, std::optional<CapabilitiesLayout>> cases[] = {
        {-1, std::nullopt},
        {0, std::nullopt},
        {1, std::nullopt},
        {2, CapabilitiesLayout::Version2},
        {3, CapabilitiesLayout::Version3},
        {10, CapabilitiesLayout::Version3},
        {11, std::nullopt},
    };
    for (const auto& [version, layout] : cases)
        EXPECT_EQ(CapabilitiesLayoutFor(version), layout) << version;
}

}  // namespace
