// How the CSD monitor reads the controller's answers: which ones grant the request, and the
// phantom proofer names of a list. Also a controller info whose CSD monitor stays stopped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TempRegistry.h"
#include "discovery/ControllerInfo.h"
#include "platform/Errors.h"
#include "platform/Xml.h"
#include "wire/DiscoveryRecord.h"

namespace {

class CsdAnswersTest : public ::testing::Test {
  protected:
    // Each test parses XML, so the library has to be initialized first.
    void SetUp() override { plat::XmlInitialize(); }

    tavrin_test::TempRegistry m_registry;
};

// Both "true" and "1" grant the request, and the type attribute is not needed. A false or absent
// status and an empty document refuse it quietly, while text that is no truth value raises an
// error.
TEST_F(CsdAnswersTest, OnlyATrueStatusGrantsTheRequest) {
    EXPECT_TRUE(CsdAnswerAccepted(
        plat::XmlDocument::Parse(R"(<Response type="versionCheck" status="true"/>)"), u"Check"));
    EXPECT_TRUE(CsdAnswerAccepted(plat::XmlDocument::Parse(R"(<Response status="1"/>)"), u"Check"));

    EXPECT_FALSE(
        CsdAnswerAccepted(plat::XmlDocument::Parse(
                              R"(<Response status="false" errorText="Protocol not supported"/>)"),
                          u"Check"));
    EXPECT_FALSE(CsdAnswerAccepted(plat::XmlDocument::Parse(R"(<Response type="versionCheck"/>)"),
                                   u"Check"));
    EXPECT_FALSE(CsdAnswerAccepted(plat::XmlDocument(), u"Check"));
    EXPECT_THROW((void)CsdAnswerAccepted(plat::XmlDocument::Parse(R"(<Response status="maybe"/>)"),
                                         u"Check"),
                 plat::CComError);
}

// Only Proofer elements directly below the root count. Those with an empty or absent name, the
// Printer and the nested Proofer are all passed over.
TEST_F(CsdAnswersTest, PhantomListHoldsEachNamedProoferOnce) {
    const plat::XmlDocument list = plat::XmlDocument::Parse(
        R"(<Response status="true"><Proofer name="Site B/Big"/><Proofer name="site b/BIG"/>)"
        R"(<Proofer name=""/><Proofer/><Printer name="Site C/Not"/>)"
        R"(<Group><Proofer name="Site D/Nested"/></Group><Proofer name="Site A/Small"/></Response>)");
    const PhantomNames names = ReadPhantomList(list);
    // The first spelling stays; ordered without regard to case.
    EXPECT_EQ(std::vector<std::u16string>(names.begin(), names.end()),
              (std::vector<std::u16string>{u"Site A/Small", u"Site B/Big"}));

    EXPECT_TRUE(ReadPhantomList(plat::XmlDocument::Parse(R"(<Response status="true"/>)")).empty());
}

// The context pointer must point to an int that outlives the controller info.
void CountName(void* in_pCount, const std::u16string&) {
    ++*static_cast<int*>(in_pCount);
}

TEST_F(CsdAnswersTest, AStoppedMonitorLeavesResponsesToBeStoredAndReported) {
    int nCalls = 0;
    // The last argument keeps the CSD monitor stopped. Both callbacks share one counter, so a
    // single check covers them.
    const CControllerInfoRef info = CControllerInfo::CreateControllerInfo(
        u"Lab", u"127.0.0.1", &CountName, &CountName, &nCalls, false);
    disc::DiscoveryRecord record;
    record.setCode(disc::kCodeResponse);
    record.setFriendlyName("Lab");
    record.setSeq(1);
    record.setTableFlag(1);
    record.setProoferCount(1);
    record.setEntry(0, {30208, 30209, "A"});

    DiscoveryUpdate update;
    // The response comes from another address than the one given at creation, so the check of
    // GetAddress() shows that it was stored.
    info->ProcessDiscoveryResponse(record, u"127.0.0.2", update);
    EXPECT_EQ(update.changedNames, std::vector<std::u16string>{u"Lab/A"});
    EXPECT_EQ(info->GetAddress(), u"127.0.0.2");
    EXPECT_EQ(info->FindProofer(u"a").nIndex, 0);
    // The change is reported through `update` alone; neither callback runs for it.
    EXPECT_EQ(nCalls, 0);
}

}  // namespace
