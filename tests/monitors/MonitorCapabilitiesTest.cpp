// Merging responses into the capabilities record: what counts as a change, list order,
// left-overs, and the linking of ICC profiles to media configurations.
#include "monitors/MonitorCapabilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/Errors.h"

namespace {

using plat::GUID;

// Gives a guid that depends only on n, so two calls with the same number name the same entry. The
// fixed last byte keeps even Id(0) different from the nil guid, which has a meaning of its own
// here: a profile carrying it applies to every media configuration.
GUID Id(uint32_t n) {
    GUID g{};
    g.Data1 = n;
    g.Data4[7] = 0x5A;
    return g;
}

// Resolution units and colour space are not set and keep the class defaults. The field-by-field
// test sets them to 1 and "RGB" and expects a change, so it relies on the defaults being something
// else.
CMediaConfiguration Media(uint32_t n, std::u16string friendlyName) {
    CMediaConfiguration mc;
    mc.m_guid = Id(n);
    mc.m_sFriendlyName = friendlyName;
    mc.m_sInk = u"Pigment";
    mc.m_sMedia = friendlyName;
    mc.m_sScreening = u"Stochastic";
    mc.m_bIsCalibrated = true;
    mc.m_bIsCertified = false;
    mc.SetResolution(720.0, 360.0);
    mc.m_bResFastScanIsWidth = true;
    return mc;
}

// Units, offset, impositions and the profile-info flag stay at their defaults; the layout field
// test edits each of them to 1 or true and needs the default to differ.
CLayout SheetLayout(uint32_t n, std::u16string name) {
    CLayout layout;
    layout.m_guid = Id(n);
    layout.m_sName = name;
    layout.m_dCellWidth = 8.5;
    layout.m_dCellHeight = 11.0;
    layout.m_bAllowTiling = true;
    layout.m_bIsCertifiable = true;
    return layout;
}

// A profile linked by media name.
CICCProfile ProfileForMedia(uint32_t n, std::u16string mediaName) {
    // m_bHasMediaConfigurationGuid is left at its default here, so the link is decided by the
    // media name. The name u"n/a" links to every media configuration.
    CICCProfile profile;
    profile.m_profileId = Id(n);
    profile.m_sDescription = u"Profile " + mediaName;
    profile.m_sMediaName = mediaName;
    profile.m_nOutput = 1;
    return profile;
}

// A profile linked by media configuration guid (nil: every media configuration).
CICCProfile ProfileForGuid(uint32_t n, const GUID& mediaConfiguration) {
    // No media configuration in these tests is called "unused", so any link such a profile gets
    // must have come from its guid.
    CICCProfile profile = ProfileForMedia(n, u"unused");
    profile.m_bHasMediaConfigurationGuid = true;
    profile.m_mediaConfigurationGuid = mediaConfiguration;
    return profile;
}

// Holds one capabilities record per test. Each merge is judged against what the merges before it
// left there, so the order of calls within a test matters, and an expectation of "no change" only
// means something after an earlier merge of the same data.
class CapabilitiesMergeTest : public ::testing::Test {
  protected:
    // One section of a response, merged the way the response readers do it.
    template <class Entry>
    bool Merge(const CapabilitiesList<Entry>& list, std::vector<Entry> entries) {
        // The list descriptor carries member pointers to the begin, merge and end steps, so one
        // helper serves all three lists. `previous` holds the old entries; each merge takes its
        // match out of it, and what remains at the end was missing from the new response.
        auto previous = (m_caps.*list.pBegin)();
        bool changed = false;
        // `|=` does not short-circuit, so every entry is merged even after a change has been
        // found. The entries are moved out of the by-value parameter, which leaves a caller's own
        // vector usable for a second merge.
        for (auto& entry : entries)
            changed |= (m_caps.*list.pMerge)(std::move(entry), previous);
        // The end step stands left of `||` so that it runs in any case. With the operands swapped,
        // a change found earlier would skip it and the left-overs would not be handled.
        return (m_caps.*list.pEnd)(previous) || changed;
    }
    bool MergeMedia(std::vector<CMediaConfiguration> entries) {
        return Merge(kMediaConfigurationList, std::move(entries));
    }
    bool MergeLayouts(std::vector<CLayout> entries) {
        return Merge(kLayoutList, std::move(entries));
    }
    bool MergeProfiles(std::vector<CICCProfile> entries) {
        return Merge(kICCProfileList, std::move(entries));
    }

    // The index is a position in the latest response, not the number given to Id(); after a
    // reorder the same index means another media configuration.
    std::vector<GUID> Ids(size_t mediaIndex) const {
        return m_caps.m_mediaConfigurations.at(mediaIndex).m_profileIds;
    }
    std::vector<GUID> Guids() const {
        std::vector<GUID> out;
        for (const auto& mc : m_caps.m_mediaConfigurations)
            out.push_back(mc.m_guid);
        return out;
    }

    CMonitorCapabilities m_caps;
};

TEST_F(CapabilitiesMergeTest, SectionReportsAddedAndRemovedEntriesAndKeepsResponseOrder) {
    EXPECT_TRUE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte")}));
    EXPECT_FALSE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte")}));
    // Reordering alone is no change, but the new order is taken.
    EXPECT_FALSE(MergeMedia({Media(2, u"Matte"), Media(1, u"Gloss")}));
    EXPECT_EQ(Guids(), (std::vector<GUID>{Id(2), Id(1)}));
    EXPECT_TRUE(MergeMedia({Media(2, u"Matte")}));  // 1 removed
    EXPECT_EQ(Guids(), std::vector<GUID>{Id(2)});
    EXPECT_TRUE(MergeMedia({Media(2, u"Matte"), Media(3, u"Satin")}));  // 3 added
    // A section without entries empties the list: a change only when it was not empty.
    EXPECT_TRUE(MergeMedia({}));
    EXPECT_TRUE(m_caps.m_mediaConfigurations.empty());
    EXPECT_FALSE(MergeMedia({}));

    // Layouts and profiles follow the same add, repeat and empty rules. The media list is empty by
    // now, so the "n/a" profile has nothing to link to and its change comes from the profile being
    // new.
    EXPECT_TRUE(MergeLayouts({SheetLayout(7, u"Letter")}));
    EXPECT_FALSE(MergeLayouts({SheetLayout(7, u"Letter")}));
    EXPECT_TRUE(MergeLayouts({}));
    EXPECT_TRUE(MergeProfiles({ProfileForMedia(9, u"n/a")}));
    EXPECT_FALSE(MergeProfiles({ProfileForMedia(9, u"n/a")}));
    EXPECT_TRUE(MergeProfiles({}));
}

TEST_F(CapabilitiesMergeTest, DuplicateGuidsAreBothKeptAndTheSecondIsAChange) {
    ASSERT_TRUE(MergeMedia({Media(1, u"Gloss")}));
    // Runs the three steps by hand to see each result. The one old entry is used up by the first
    // merge, so the second finds no match and counts as added; nothing is left for the end step to
    // report.
    auto previous = m_caps.BeginMediaConfigurations();
    EXPECT_FALSE(m_caps.MergeMediaConfiguration(Media(1, u"Gloss"), previous));
    EXPECT_TRUE(m_caps.MergeMediaConfiguration(Media(1, u"Gloss"), previous));
    EXPECT_FALSE(m_caps.EndMediaConfigurations(previous));
    EXPECT_EQ(Guids(), (std::vector<GUID>{Id(1), Id(1)}));
}

TEST_F(CapabilitiesMergeTest, EveryComparedMediaConfigurationFieldIsAChange) {
    // Each edit alters one field of the base entry. The resWidth edit moves 720 to the next
    // representable double, so a comparison with a tolerance would fail here.
    const std::vector<std::pair<const char*, std::function<void(CMediaConfiguration&)>>> edits = {
        {"friendlyName", [](auto& mc) { mc.m_sFriendlyName += u"!"; }},
        {"ink", [](auto& mc) { mc.m_sInk = u"Dye"; }},
        {"media", [](auto& mc) { mc.m_sMedia = u"gloss"; }},  // case counts
        {"screening", [](auto& mc) { mc.m_sScreening.clear(); }},
        {"isCalibrated", [](auto& mc) { mc.m_bIsCalibrated = false; }},
        {"isCertified", [](auto& mc) { mc.m_bIsCertified = true; }},
        {"resWidth", [](auto& mc) { mc.SetResolution(std::nextafter(720.0, 1e9), 360.0); }},
        {"resHeight", [](auto& mc) { mc.SetResolution(720.0, 360.5); }},
        {"resolutionUnits", [](auto& mc) { mc.m_nResolutionUnits = 1; }},
        {"resFastScanIsWidth", [](auto& mc) { mc.m_bResFastScanIsWidth = false; }},
        {"colorSpace", [](auto& mc) { mc.m_sColorSpace = u"RGB"; }},
    };
    ASSERT_TRUE(MergeMedia({Media(1, u"Gloss")}));
    for (const auto& [field, edit] : edits) {
        CMediaConfiguration edited = Media(1, u"Gloss");
        edit(edited);
        EXPECT_TRUE(MergeMedia({edited})) << field;
        // Merging the base entry back resets the record for the next field. It also proves that
        // the edited value was stored: had the record kept the old one, this merge would report no
        // change.
        EXPECT_TRUE(MergeMedia({Media(1, u"Gloss")})) << field << " (back)";
    }
}

TEST_F(CapabilitiesMergeTest, EveryComparedLayoutFieldIsAChange) {
    // Each edit must differ from the value SheetLayout gives or leaves at its default, or the
    // merge would rightly report nothing.
    const std::vector<std::pair<const char*, std::function<void(CLayout&)>>> edits = {
        {"name", [](auto& l) { l.m_sName = u"A4"; }},
        {"cellWidth", [](auto& l) { l.m_dCellWidth = 8.25; }},
        {"cellHeight", [](auto& l) { l.m_dCellHeight = 14.0; }},
        {"units", [](auto& l) { l.m_nUnits = 1; }},
        {"allowTiling", [](auto& l) { l.m_bAllowTiling = false; }},
        {"allowOffset", [](auto& l) { l.m_bAllowOffset = true; }},
        {"allowImpositions", [](auto& l) { l.m_bAllowImpositions = true; }},
        {"isCertifiable", [](auto& l) { l.m_bIsCertifiable = false; }},
        {"requiresProfileInfo", [](auto& l) { l.m_bRequiresProfileInfo = true; }},
    };
    ASSERT_TRUE(MergeLayouts({SheetLayout(1, u"Letter")}));
    for (const auto& [field, edit] : edits) {
        CLayout edited = SheetLayout(1, u"Letter");
        edit(edited);
        EXPECT_TRUE(MergeLayouts({edited})) << field;
        EXPECT_TRUE(MergeLayouts({SheetLayout(1, u"Letter")})) << field << " (back)";
    }
}

TEST_F(CapabilitiesMergeTest, EveryComparedICCProfileFieldIsAChange) {
    // Linked by a nil guid, so that the media name plays no part in the links.
    ASSERT_TRUE(MergeMedia({Media(1, u"Gloss")}));
    // If the name decided the links, the edit of mediaName from "unused" to "Gloss" would also
    // alter them, and the test could not tell a compared name from a changed link.
    const CICCProfile original = ProfileForGuid(5, plat::GUID_NULL);
    const std::vector<std::pair<const char*, std::function<void(CICCProfile&)>>> edits = {
        {"description", [](auto& p) { p.m_sDescription = u"Other"; }},
        {"mediaName", [](auto& p) { p.m_sMediaName = u"Gloss"; }},
        {"usageComment", [](auto& p) { p.m_sUsageComment = u"proof only"; }},
        {"output", [](auto& p) { p.m_nOutput = 0; }},
    };
    ASSERT_TRUE(MergeProfiles({original}));
    for (const auto& [field, edit] : edits) {
        CICCProfile edited = original;
        edit(edited);
        EXPECT_TRUE(MergeProfiles({edited})) << field;
        EXPECT_TRUE(MergeProfiles({original})) << field << " (back)";
    }
    // The guid is not compared: another guid that gives the same links is no change.
    CICCProfile sameLinks = original;
    sameLinks.m_mediaConfigurationGuid = Id(1);  // the only media configuration
    // The nil guid linked the profile to every media configuration, which here is just number 1,
    // and Id(1) links it to the same one. The set of links is equal before and after, so there is
    // no change.
    EXPECT_FALSE(MergeProfiles({sameLinks}));
    EXPECT_EQ(Ids(0), std::vector<GUID>{Id(5)});
}

TEST_F(CapabilitiesMergeTest, ProfilesLinkByGuidOrByMediaName) {
    ASSERT_TRUE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte")}));
    const std::vector<CICCProfile> profiles = {
        ProfileForGuid(11, Id(1)),            // media configuration 1
        ProfileForGuid(12, plat::GUID_NULL),  // every one
        ProfileForMedia(13, u"Matte"),        // by friendly name
        ProfileForMedia(14, u"n/a"),          // every one
        [] {                                  // the guid rules, not the media name
            CICCProfile p = ProfileForGuid(15, Id(2));
            // The name points at media configuration 1 and the guid at 2, so 15 may appear only in
            // the second list below.
            p.m_sMediaName = u"Gloss";
            return p;
        }(),
        ProfileForMedia(16, u"gloss"),  // names compare exactly: none
        ProfileForGuid(17, Id(99)),     // an unknown media configuration: none
    };
    EXPECT_TRUE(MergeProfiles(profiles));
    // Links are listed in the order of the profile section. Gloss gets 11 by guid and 12 and 14 as
    // profiles for all; 13 names Matte, 15 goes to 2 by guid, and 16 and 17 match nothing.
    EXPECT_EQ(Ids(0), (std::vector<GUID>{Id(11), Id(12), Id(14)}));
    EXPECT_EQ(Ids(1), (std::vector<GUID>{Id(12), Id(13), Id(14), Id(15)}));

    // The same response again: media configurations keep their links, nothing changes.
    EXPECT_FALSE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte")}));
    // This depends on the media merge just before having carried the links over. Had it dropped
    // them, linking the profiles again would count as a change although the response is identical.
    EXPECT_FALSE(MergeProfiles(profiles));
    EXPECT_EQ(Ids(1), (std::vector<GUID>{Id(12), Id(13), Id(14), Id(15)}));

    // Without a profile section the links stay; a new media configuration has none yet.
    EXPECT_TRUE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte"), Media(3, u"Satin")}));
    EXPECT_EQ(Ids(0), (std::vector<GUID>{Id(11), Id(12), Id(14)}));
    EXPECT_TRUE(Ids(2).empty());
    // All seven profiles equal their old versions; the change is reported only because the links
    // differ, as the third media configuration had none.
    EXPECT_TRUE(MergeProfiles(profiles));  // links 12 and 14 to the new one
    EXPECT_EQ(Ids(2), (std::vector<GUID>{Id(12), Id(14)}));
}

TEST_F(CapabilitiesMergeTest, ChangedLinksAreAChangeAndMoveTheProfile) {
    ASSERT_TRUE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte")}));
    ASSERT_TRUE(MergeProfiles({ProfileForGuid(11, Id(1))}));
    // Only the (not compared) guid differs, but the links do.
    EXPECT_TRUE(MergeProfiles({ProfileForGuid(11, Id(2))}));
    EXPECT_TRUE(Ids(0).empty());
    EXPECT_EQ(Ids(1), std::vector<GUID>{Id(11)});

    // A renamed media configuration loses the profiles that follow the old name.
    ASSERT_TRUE(MergeProfiles({ProfileForMedia(13, u"Matte")}));
    // The new section no longer lists profile 11, so its link is gone and 13 stands alone.
    ASSERT_EQ(Ids(1), std::vector<GUID>{Id(13)});
    EXPECT_TRUE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte 2")}));
    // The profile itself is unchanged, so the reported change shows that the link to the renamed
    // media configuration was still there after the media merge and is dropped only now, when
    // "Matte" no longer matches "Matte 2".
    EXPECT_TRUE(MergeProfiles({ProfileForMedia(13, u"Matte")}));
    EXPECT_TRUE(Ids(1).empty());
}

TEST_F(CapabilitiesMergeTest, RemovedProfileIsUnlinkedFromEveryMediaConfiguration) {
    ASSERT_TRUE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte")}));
    ASSERT_TRUE(MergeProfiles({ProfileForMedia(14, u"n/a"), ProfileForGuid(11, Id(1))}));
    // 14 comes before 11 because the section listed it first; the ids are not sorted.
    ASSERT_EQ(Ids(0), (std::vector<GUID>{Id(14), Id(11)}));
    // Profile 11 is the same as before, so the change comes from 14 being left over. Its removal
    // must reach both media configurations, since "n/a" had linked it to each.
    EXPECT_TRUE(MergeProfiles({ProfileForGuid(11, Id(1))}));
    EXPECT_EQ(Ids(0), std::vector<GUID>{Id(11)});
    EXPECT_TRUE(Ids(1).empty());
    EXPECT_EQ(m_caps.m_iccProfiles.size(), 1u);
}

TEST_F(CapabilitiesMergeTest, ProfileListedTwiceThenOnceKeepsItsLinks) {
    ASSERT_TRUE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte")}));
    ASSERT_TRUE(MergeProfiles({ProfileForMedia(14, u"n/a"), ProfileForMedia(14, u"n/a")}));
    // The single entry matches one of the two old copies, and the other counts as removed, hence a
    // change. Unlinking that left-over by its id alone would also strip the links of the copy that
    // stays.
    EXPECT_TRUE(MergeProfiles({ProfileForMedia(14, u"n/a")}));  // one left over
    EXPECT_EQ(Ids(0), std::vector<GUID>{Id(14)});
    EXPECT_EQ(Ids(1), std::vector<GUID>{Id(14)});
}

TEST_F(CapabilitiesMergeTest, HeaderValuesReportChanges) {
    // The first value differs from what a fresh record holds, so it is a change, and repeating it
    // is not. IsHalftone follows the latest type, turning false once "DOD" replaces "HALFTONE".
    EXPECT_TRUE(m_caps.UpdateProoferType(u"HALFTONE"));
    EXPECT_FALSE(m_caps.UpdateProoferType(u"HALFTONE"));
    EXPECT_TRUE(m_caps.IsHalftone());
    EXPECT_TRUE(m_caps.UpdateProoferType(u"DOD"));
    EXPECT_FALSE(m_caps.IsHalftone());
    EXPECT_TRUE(m_caps.UpdateProduct(u"Lumar"));
    EXPECT_FALSE(m_caps.UpdateProduct(u"Lumar"));
    EXPECT_EQ(m_caps.m_sProduct, u"Lumar");
    // A fresh record already has a nil default layout, so setting nil changes nothing.
    EXPECT_FALSE(m_caps.UpdateDefaultLayout(plat::GUID_NULL));
    EXPECT_TRUE(m_caps.UpdateDefaultLayout(Id(3)));
    EXPECT_FALSE(m_caps.UpdateDefaultLayout(Id(3)));
    EXPECT_EQ(m_caps.m_defaultLayout, Id(3));
}

TEST(MediaConfigurationTest, ResolutionMustBeFiniteAndPositive) {
    // Negative zero is listed as well; it compares equal to 0.0 and so is not positive.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          0.0,
                          -0.0,
                          -720.0};
    CMediaConfiguration mc;
    mc.SetResolution(720.0, 360.0);
    for (const double value : bad) {
        // Tries the bad value on each side with a valid 300 on the other, so only the bad one can
        // cause the error.
        for (const bool inWidth : {true, false}) {
            try {
                mc.SetResolution(inWidth ? value : 300.0, inWidth ? 300.0 : value);
                ADD_FAILURE() << "accepted " << value << (inWidth ? " as width" : " as height");
            } catch (const plat::CComError& e) {
                EXPECT_EQ(e.Error(), plat::E_INVALIDARG);
            }
            // A refused call must leave both values alone. With a bad height, a setter that stored
            // the width before checking the height would leave 300 here instead of 720.
            EXPECT_EQ(mc.GetResWidth(), 720.0);
            EXPECT_EQ(mc.GetResHeight(), 360.0);
        }
    }
    // The smallest positive double is accepted: the limit is "greater than zero", with no minimum
    // size.
    const double tiny = std::numeric_limits<double>::denorm_min();
    mc.SetResolution(tiny, 2540.0);
    EXPECT_EQ(mc.GetResWidth(), tiny);
    EXPECT_EQ(mc.GetResHeight(), 2540.0);
}

TEST_F(CapabilitiesMergeTest, FindMediaConfigurationTakesTheLastWithTheGuid) {
    CMediaConfiguration second = Media(1, u"Gloss");
    second.SetResolution(1440.0, 720.0);
    // Both entries with guid 1 are kept, at 720 and 1440 wide with Matte between them. The look-up
    // must give 1440, the later one; stopping at the first match would give 720.
    ASSERT_TRUE(MergeMedia({Media(1, u"Gloss"), Media(2, u"Matte"), second}));
    const CMediaConfiguration* found = m_caps.FindMediaConfiguration(Id(1));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetResWidth(), 1440.0);
    // An unknown guid gives a null pointer rather than an exception, so a caller has to check the
    // result before using it.
    EXPECT_EQ(m_caps.FindMediaConfiguration(Id(3)), nullptr);
}

}  // namespace
