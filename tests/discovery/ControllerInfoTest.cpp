// A controller info fed with recorded discovery responses: when a response counts as a
// change, which names it reports and lists, and the proofer table lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/NetNamespace.h"
#include "common/TempRegistry.h"
#include "discovery/ControllerInfo.h"
#include "platform/Kernel.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "wire/DiscoveryRecord.h"

namespace {

using Names = std::vector<std::u16string>;

// The tests read changes from the DiscoveryUpdate that is handed back, so the callbacks have
// nothing to do.
void IgnoreName(void*, const std::u16string&) {}

// Builds a response that carries a proofer table. An entry's place in `in_entries` becomes its
// index in the record, which the lookup tests rely on.
disc::DiscoveryRecord TableRecord(const std::string& in_sName, uint8_t in_nSeq,
                                  const std::vector<disc::ProoferEntry>& in_entries) {
    disc::DiscoveryRecord record;
    record.setCode(disc::kCodeResponse);
    record.setFriendlyName(in_sName);
    record.setMacAddress("02-00-5E-00-00-01");
    record.setCsdPort(0);  // no CSD queries
    record.setSeq(in_nSeq);
    record.setTableFlag(1);
    record.setProoferCount(static_cast<uint8_t>(in_entries.size()));
    for (size_t i = 0; i < in_entries.size(); ++i)
        record.setEntry(i, in_entries[i]);
    return record;
}

// Reuses the table record with no entries and then clears the flag, so the sequence number stays
// at 1 for every plain record unless a test sets it.
disc::DiscoveryRecord PlainRecord(const std::string& in_sName, const std::string& in_sText) {
    disc::DiscoveryRecord record = TableRecord(in_sName, 1, {});
    record.setTableFlag(0);
    record.setText(in_sText);
    return record;
}

// Takes the record by value, so the caller's copy is untouched. Only the code and the unicast flag
// differ, which are the two differences that must not count as a change.
disc::DiscoveryRecord Announced(disc::DiscoveryRecord in_record) {
    in_record.setCode(disc::kCodeAnnouncement);
    in_record.setUnicastFlag(true);
    return in_record;
}

class ControllerInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        plat::XmlInitialize();
        // The fixture is passed as the callback context, but IgnoreName never looks at it.
        m_info = CControllerInfo::CreateControllerInfo(u"Lab", u"127.0.0.1", &IgnoreName,
                                                       &IgnoreName, this);
    }
    void TearDown() override {
        // The fixture gives up its reference before waiting for the threads, and both happen while
        // m_registry still exists, since members are destroyed only after TearDown.
        m_info.reset();
        plat::JoinLibraryThreads(5000);
    }

    // The names a response reports as changed (empty when it is no change).
    Names Take(const disc::DiscoveryRecord& in_record, const std::u16string& in_sAddress) {
        // A fresh update for each response keeps names from piling up. Every caller also gets the
        // check that nothing was removed or restarted.
        DiscoveryUpdate update;
        m_info->ProcessDiscoveryResponse(in_record, in_sAddress, update);
        EXPECT_TRUE(update.removedNames.empty());
        EXPECT_TRUE(update.restarts.empty());
        return update.changedNames;
    }

    Names NamesOfKind(uint32_t in_nKind, Names in_list = {}) const {
        // The list is both input and output: names already in it stay in front and new ones
        // follow.
        m_info->GetProoferNames(in_list, in_nKind);
        return in_list;
    }

    tavrin_test::TempRegistry m_registry;
    CControllerInfoRef m_info;
};

// All the steps feed one controller info, and each is judged against what the earlier ones left
// behind, so their order matters.
TEST_F(ControllerInfoTest, ChangesFollowSeqNumberBytesOrNamesByTheTableFlag) {
    const disc::ProoferEntry a{30208, 30209, "A"};
    const disc::ProoferEntry b{30210, 30211, "B"};
    const disc::ProoferEntry c{30210, 30211, "C"};
    disc::DiscoveryRecord seq0Other = TableRecord("Lab", 0, {a, c});
    seq0Other.bytes()[30] = 7;  // a byte no field covers
    // Differs from the plain record in code, unicast flag and sequence number, none of which count
    // without a table.
    disc::DiscoveryRecord plainOther = Announced(PlainRecord("Lab", "1"));
    plainOther.setSeq(9);

    struct Step {
        const char* what;
        disc::DiscoveryRecord record;
        std::u16string address;
        Names changed;
    };
    // With a table and a sequence number other than 0, the number alone decides: 5 after 5 is no
    // change even though B became C. With number 0 the bytes are compared, leaving out the code
    // and the unicast flag. A new address is a change by itself. Without a table only the name and
    // the text count, and the controller's own name is reported.
    const std::vector<Step> steps = {
        {"first response", TableRecord("Lab", 5, {a, b}), u"127.0.0.1", {u"Lab/A", u"Lab/B"}},
        {"repeated", TableRecord("Lab", 5, {a, b}), u"127.0.0.1", {}},
        {"same Seq# other names", TableRecord("Lab", 5, {a, c}), u"127.0.0.1", {}},
        {"same Seq# answered by unicast",
         Announced(TableRecord("Lab", 5, {a, b})),
         u"127.0.0.1",
         {}},
        {"next Seq#", TableRecord("Lab", 6, {a, c}), u"127.0.0.1", {u"Lab/A", u"Lab/C"}},
        {"Seq# 0 differs", TableRecord("Lab", 0, {a, c}), u"127.0.0.1", {u"Lab/A", u"Lab/C"}},
        {"Seq# 0 code and unicast flag only",
         Announced(TableRecord("Lab", 0, {a, c})),
         u"127.0.0.1",
         {}},
        {"Seq# 0 any other byte", seq0Other, u"127.0.0.1", {u"Lab/A", u"Lab/C"}},
        {"moved", seq0Other, u"127.0.0.9", {u"Lab/A", u"Lab/C"}},
        {"repeated after the move", seq0Other, u"127.0.0.9", {}},
        {"no table", PlainRecord("Lab", "1"), u"127.0.0.9", {u"Lab"}},
        {"no table, other bytes", plainOther, u"127.0.0.9", {}},
        {"no table, other text", PlainRecord("Lab", "2"), u"127.0.0.9", {u"Lab"}},
        {"no table, renamed", PlainRecord("Lab 2", "2"), u"127.0.0.9", {u"Lab 2"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(Take(step.record, step.address), step.changed);
    }
    EXPECT_EQ(m_info->GetAddress(), u"127.0.0.9");
    EXPECT_EQ(m_info->GetFriendlyName(), u"Lab 2");
}

TEST_F(ControllerInfoTest, NamesAreListedByKindEachOnce) {
    const std::string full32(32, 'x');
    // Entries that lack either port are left out, so five entries give three names. The
    // 32-character name must come back whole.
    Take(TableRecord("Lab", 1,
                     {{30208, 30209, "Lab"},  // the controller itself: no "/"
                      {30210, 0, "No UI port"},
                      {0, 30213, "No DFE port"},
                      {30214, 30215, "Halftone"},
                      {30216, 30217, full32}}),
         u"127.0.0.1");
    const Names discovered = {u"Lab", u"Lab/Halftone", u"Lab/" + plat::Utf8ToUtf16(full32)};
    EXPECT_EQ(NamesOfKind(0), discovered);
    EXPECT_EQ(NamesOfKind(2), discovered);
    EXPECT_EQ(NamesOfKind(1), Names{});
    // Duplicates are found without regard to case. "LAB/halftone" is already there, so it keeps
    // its spelling and "Lab/Halftone" is not added.
    EXPECT_EQ(NamesOfKind(0, {u"LAB/halftone"}),
              (Names{u"LAB/halftone", u"Lab", u"Lab/" + plat::Utf8ToUtf16(full32)}));

    // A response without a table replaces the earlier one completely; none of the old proofers
    // remain listed.
    Take(PlainRecord("Solo", "1"), u"127.0.0.1");
    EXPECT_EQ(NamesOfKind(0), Names{u"Solo"});
    EXPECT_EQ(NamesOfKind(1), Names{});
}

void ExpectMatch(const ProoferMatch& in_match, const std::u16string& in_sRawName, int in_nIndex,
                 std::optional<int> in_nDfePort, std::optional<int> in_nUiPort) {
    EXPECT_EQ(in_match.sRawName, in_sRawName);
    // An empty raw name means no match, and the index and ports are then not compared. The 0 that
    // callers pass as the index of a miss is only a filler.
    if (!in_match)
        return;
    EXPECT_EQ(in_match.nIndex, in_nIndex);
    EXPECT_EQ(in_match.nDfePort, in_nDfePort);
    EXPECT_EQ(in_match.nUiPort, in_nUiPort);
}

// The first entry has no UI port, so searches by name or port pass over it. The others still keep
// their place in the record: Contone is 1, not 0.
TEST_F(ControllerInfoTest, TableLookupsSkipInvalidEntries) {
    Take(
        TableRecord("Lab", 1,
                    {{30208, 0, "Zero UI"}, {30210, 30211, "Contone"}, {30212, 30213, "Halftone"}}),
        u"127.0.0.1");
    ExpectMatch(m_info->FindFirstEntry(), u"Contone", 1, 30210, 30211);
    ExpectMatch(m_info->FindEntryByPort(30212), u"Halftone", 2, 30212, 30213);
    // The port is in the table, but its entry is the invalid one.
    ExpectMatch(m_info->FindEntryByPort(30208), u"", 0, {}, {});
    // By index an entry only needs its DFE port.
    ExpectMatch(m_info->FindEntryByIndex(0), u"Zero UI", 0, 30208, 0);
    ExpectMatch(m_info->FindEntryByIndex(2), u"Halftone", 2, 30212, 30213);
    // Three is the first index past the table; it and -1 give an empty match, not an error.
    ExpectMatch(m_info->FindEntryByIndex(3), u"", 0, {}, {});
    ExpectMatch(m_info->FindEntryByIndex(-1), u"", 0, {}, {});
    ExpectMatch(m_info->FindProofer(u"HALFTONE"), u"Halftone", 2, 30212, 30213);
    ExpectMatch(m_info->FindProofer(u"Zero UI"), u"", 0, {}, {});
    // Being in the table does not by itself give a proofer a monitor.
    EXPECT_FALSE(m_info->GetMonitorByName(u"Contone"));
}

// The controller stands in as entry 0 with no ports set. Port 30208 finds it and 30210 does not.
// The name must match in case here, unlike in a table lookup, so "lab" finds nothing.
TEST_F(ControllerInfoTest, WithoutATableTheControllerIsItsOnlyProofer) {
    Take(PlainRecord("Lab", "1"), u"127.0.0.1");
    ExpectMatch(m_info->FindFirstEntry(), u"Lab", 0, {}, {});
    ExpectMatch(m_info->FindEntryByPort(30208), u"Lab", 0, {}, {});
    ExpectMatch(m_info->FindEntryByPort(30210), u"", 0, {}, {});
    ExpectMatch(m_info->FindEntryByIndex(0), u"Lab", 0, {}, {});
    ExpectMatch(m_info->FindEntryByIndex(1), u"", 0, {}, {});
    ExpectMatch(m_info->FindProofer(u"Lab"), u"Lab", 0, {}, {});
    ExpectMatch(m_info->FindProofer(u"lab"), u"", 0, {}, {});
}

TEST_F(ControllerInfoTest, DumpShowsNameAddressAndRecord) {
    Take(TableRecord("Lab", 3, {{30208, 30209, "Contone"}}), u"127.0.0.1");
    const std::string dump = plat::Utf16ToUtf8(m_info->Dump());
    // rfind with position 0 can match only at the start, so this tests for a prefix. What lies
    // between the two checked pieces is left open.
    EXPECT_EQ(dump.rfind("{Name=Lab IP=127.0.0.1 LastDisc={dwDiscoveryType=x30303030 Seq#=3 ", 0),
              0u)
        << dump;
    // The dump numbers entries from 1, while the lookups count from 0, and it puts the UI port
    // before the DFE port, the reverse of the entry's own order.
    EXPECT_NE(dump.find("cProoferCount=1 1(Name=Contone UI=30209 DFE=30208)} MonitoredProofers=0}"),
              std::string::npos)
        << dump;
}

}  // namespace
