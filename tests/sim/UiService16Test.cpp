// A protocol-16 proofer's UI service: the screen tiles and colour table answers read as a job
// reads them, the requests a client must not send, and the faults that spoil the answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimClient.h"
#include "components/ComponentInterfaces.h"
#include "frame/Exception.h"
#include "jobs/UiRequests16.h"
#include "platform/Text.h"

namespace simtest {
namespace {

class UiService16Test : public SimTest {
  protected:
    TcpClient Ui() { return TcpClient(m_sim->Address("Beta"), m_sim->Ports("Beta", "Beta").ui); }

    // Sends one request and checks that the reply repeats its type and key. Without a reply the
    // failure is noted and an empty document returned, since a function with a result cannot use
    // the ASSERT macros; the caller's own checks then run on that empty document.
    static plat::XmlDocument Ask(TcpClient& ui, const plat::XmlDocument& request, uint32_t key) {
        ui.Send(msg::kServiceUSER, key, msg::kTypeXREQ, request);
        const auto reply = ui.Receive();
        EXPECT_TRUE(reply);
        if (!reply)
            return {};
        EXPECT_EQ(reply->header.type, msg::kTypeXREQ);
        EXPECT_EQ(reply->header.key, key);
        return reply->Document();
    }
};

TEST_F(UiService16Test, AnswersReadAsAJobReadsThem) {
    StartSim();
    TcpClient ui = Ui();
    const plat::XmlDocument tiles = Ask(ui, ScreenTilesRequest(), 1);
    // The element is checked first, so a missing one is told apart from tiles that cannot be made
    // into a screen set.
    ASSERT_TRUE(ScreenTilesOf(tiles));
    EXPECT_TRUE(MakeScreenSet(ScreenTilesOf(tiles)));
    const plat::XmlDocument table = Ask(
        ui,
        ColorTableRequest(TavrinWorkflow::Certified, {u"Gloss", u"Inks", u"720X360", u"Contone"}),
        2);
    const ColorTableAnswer answer = ReadColorTableAnswer(table, u"Beta");
    EXPECT_EQ(answer.guid, plat::GUID{});  // the lab names no GUID
    EXPECT_TRUE(LoadColorTable(answer.bytes, u"Beta"));
    ui.Quit(msg::kServiceUSER);
    EXPECT_TRUE(m_sim->Violations().empty());
}

TEST_F(UiService16Test, RequestsAClientMustNotSendAreRefused) {
    StartSim();
    TcpClient ui = Ui();
    struct Case {
        plat::XmlDocument request;
        const char* violation;
    };
    // Each case departs from a valid request in one value only, so its violation has a single
    // cause.
    std::vector<Case> cases;
    cases.push_back(
        {ColorTableRequest(TavrinWorkflow::Calibrated, {u"Matte", u"Inks", u"720X360", u"Contone"}),
         "media 'Matte' is none of the proofer's media"});
    // Only the case of the x differs from the valid "720X360": the colour key is compared exactly.
    cases.push_back(
        {ColorTableRequest(TavrinWorkflow::Calibrated, {u"Gloss", u"Inks", u"720x360", u"Contone"}),
         "is not the colour key of Gloss"});
    plat::XmlDocument tileSet = ScreenTilesRequest();
    tileSet.Root().Find(u"RequestScreenTiles").SetAttribute(u"TileSet", u"Fine");
    cases.push_back({std::move(tileSet), "TileSet 'Fine' is not 'Default'"});
    plat::XmlDocument unknown = ScreenTilesRequest();
    unknown.Root().SetAttribute(u"type", u"requestEverything");
    cases.push_back({std::move(unknown), "a UI request of type 'requestEverything'"});
    // Raised before each use, so the four requests carry the keys 11 to 14.
    uint32_t key = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.violation);
        const plat::XmlDocument answer = Ask(ui, c.request, ++key);
        // A refusal is one violation and an ordinary answer holding an Error element. The
        // connection survives it, as the next case is sent over the same client.
        EXPECT_EQ(CountViolations(c.violation), 1u);
        ASSERT_TRUE(answer.Root().Find(u"Error"));
        EXPECT_EQ(answer.Root().Find(u"Error").AttributeOr(u"errorNumber", u""), u"2");
    }
}

TEST_F(UiService16Test, FaultsSpoilTheAnswers) {
    StartSim();
    // Adds a rule that spoils a single answer of the given exchange. It has to be in place before
    // the request it is meant for.
    const auto add = [&](const char* exchange, sim::FaultKind kind) {
        sim::FaultRule rule;
        rule.exchange = exchange;
        rule.fault.kind = kind;
        rule.count = 1;
        m_sim->AddFault({"Beta", "Beta"}, rule);
    };
    TcpClient ui = Ui();
    const ColorKey key{u"Gloss", u"Inks", u"720X360", u"Contone"};
    add("screenTiles", sim::FaultKind::kBadTiles);
    // The spoiled answer still passes the type and key checks in Ask; the fault shows only when no
    // screen set can be made from it.
    EXPECT_FALSE(MakeScreenSet(ScreenTilesOf(Ask(ui, ScreenTilesRequest(), 1))));
    for (const sim::FaultKind kind : {sim::FaultKind::kStatusNotOk, sim::FaultKind::kBadSize,
                                      sim::FaultKind::kBadBase64, sim::FaultKind::kError}) {
        SCOPED_TRACE(sim::FaultKindName(kind));
        // One rule is added and used up per round, so the faults do not mix. A rule left over
        // would spoil the whole answers expected at the end.
        add("colorTable", kind);
        const plat::XmlDocument answer =
            Ask(ui, ColorTableRequest(TavrinWorkflow::NotCalibrated, key), 2);
        // All four faults reach the job's reader as the same exception type, whether the status,
        // the size, the encoding or the whole answer is bad.
        EXPECT_THROW((void)ReadColorTableAnswer(answer, u"Beta"), CException);
    }
    // Each rule spoiled one answer: the next ones are whole again.
    EXPECT_TRUE(MakeScreenSet(ScreenTilesOf(Ask(ui, ScreenTilesRequest(), 3))));
    (void)ReadColorTableAnswer(Ask(ui, ColorTableRequest(TavrinWorkflow::NotCalibrated, key), 4),
                               u"Beta");
    // Faults are the simulator's own doing and do not count against the client, nor does key 2
    // being used four times.
    EXPECT_TRUE(m_sim->Violations().empty());
}

}  // namespace
}  // namespace simtest
