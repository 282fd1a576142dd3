// Every fault switch produces its fault on the wire; rules count their exchanges.
#include <chrono>

#include "ProtocolIds.h"
#include "SimClient.h"

namespace simtest {
namespace {

using msg::kServiceBRSQ;
using msg::kTypePCAP;

// Puts fault rules into the running lab and checks from the client's side what each does to the
// traffic. A table pairs fault kinds with a check that reads the connection after one spoiled
// capabilities request. The tests after it cover how rules are counted and ordered, which targets
// and exchanges they reach, and the settings that replace a fault's default body, key, type or
// size. The last test needs no lab and checks only which rules are accepted.
class FaultTest : public SimTest {
  public:
    // Public, like Log, because the checks in the table are free functions that reach the fixture
    // only through a reference.
    std::string CapabilitiesRequestText() const {
        return CapabilitiesRequest(sim::kNewerProtocolGuid).Serialize();
    }
    LogWatcher& Log() { return m_log; }

  protected:
    void SetUp() override {
        SimTest::SetUp();
        if (!HasFatalFailure())
            StartSim();
    }
    // Adds a rule for Contone's capabilities exchange unless told otherwise. Note the order of the
    // numbers: count comes before skip here, while the braced FaultRule values further down give
    // skip first.
    void AddFault(sim::FaultKind kind, std::string exchange = "capabilities", int count = -1,
                  int skip = 0, const sim::FaultTarget& target = {"Alpha", "Contone"}) {
        sim::FaultRule rule;
        rule.exchange = std::move(exchange);
        rule.fault.kind = kind;
        // Set for every kind, though the delay test is the one that measures it. That test asks
        // for at least 250 ms, which leaves 50 ms for the time between sending and starting the
        // clock.
        rule.fault.delayMs = 300;
        rule.count = count;
        rule.skip = skip;
        m_sim->AddFault(target, rule);
    }
};

// One fault kind and the function that judges what the client then receives.
struct TcpFaultCase {
    sim::FaultKind kind;
    // What the client sees after one request with nKey 5 (the rule spoils one exchange).
    void (*check)(TcpClient& client, FaultTest& test);
};

void PrintTo(const TcpFaultCase& value, std::ostream* out) {
    *out << sim::FaultKindName(value.kind);
}

class TcpFaultTest : public FaultTest, public ::testing::WithParamInterface<TcpFaultCase> {};

TEST_P(TcpFaultTest, ProducesItsFault) {
    // The rule is in place before the client connects and spoils a single exchange, so a check may
    // send a second request and expect it to be left alone.
    AddFault(GetParam().kind, "capabilities", 1);
    TcpClient client = Dfe("Contone");
    client.Send(kServiceBRSQ, 5, kTypePCAP, CapabilitiesRequestText());
    GetParam().check(client, *this);
}

std::u16string ErrorNumber(const Reply& reply) {
    return reply.Document().Root().Find(u"Error").AttributeOr(u"errorNumber", u"");
}

// After a silencing fault the connection carries nothing more, even when asked again.
void ExpectSilenceAfterAnotherRequest(TcpClient& client, FaultTest& test, LogWatcher& log) {
    // Uses nKey 6 so that the log line waited for below cannot come from the first request, which
    // had 5.
    client.Send(kServiceBRSQ, 6, kTypePCAP, test.CapabilitiesRequestText());
    // The log shows that the server has read the second request. Without this wait, silence could
    // just mean that it had not got that far.
    ASSERT_TRUE(log.WaitFor("nKey=6 capabilities"));
    EXPECT_TRUE(client.ReceiveSome(64, 200).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TcpFaultTest,
    ::testing::Values(
        TcpFaultCase{sim::FaultKind::kNoAnswer,
                     [](TcpClient& client, FaultTest& test) {
                         // The rule is used up by request 5, so request 6 is answered. Its key
                         // coming first shows that the earlier answer was not sent.
                         client.Send(kServiceBRSQ, 6, kTypePCAP, test.CapabilitiesRequestText());
                         auto reply = client.Receive();
                         ASSERT_TRUE(reply);
                         EXPECT_EQ(reply->header.key, 6u) << "the first request got no answer";
                     }},
        TcpFaultCase{sim::FaultKind::kDelay,
                     [](TcpClient& client, FaultTest&) {
                         // The clock starts after the request has left, so the measured time can
                         // be slightly shorter than the delay itself.
                         const auto start = std::chrono::steady_clock::now();
                         auto reply = client.Receive();
                         ASSERT_TRUE(reply);
                         EXPECT_GE(std::chrono::steady_clock::now() - start,
                                   std::chrono::milliseconds(250));
                         // A delayed answer is otherwise the normal one, with its protocol
                         // version.
                         EXPECT_TRUE(reply->Document().Root().HasAttribute(u"protocolVersion"));
                     }},
        TcpFaultCase{sim::FaultKind::kError,
                     [](TcpClient& client, FaultTest&) {
                         auto reply = client.Receive();
                         ASSERT_TRUE(reply);
                         EXPECT_EQ(reply->header.key, 5u);
                         EXPECT_EQ(ErrorNumber(*reply), u"1");
                         // An error answer keeps the nKey of its request but carries none of the
                         // usual content.
                         EXPECT_FALSE(reply->Document().Root().HasAttribute(u"protocolVersion"));
                     }},
        TcpFaultCase{sim::FaultKind::kBusy,
                     [](TcpClient& client, FaultTest&) {
                         auto reply = client.Receive();
                         ASSERT_TRUE(reply);
                         // Has the same form as the error answer and is told apart by its number.
                         EXPECT_EQ(ErrorNumber(*reply), u"34");
                     }},
        TcpFaultCase{sim::FaultKind::kMalformed,
                     [](TcpClient& client, FaultTest&) {
                         auto reply = client.Receive();
                         ASSERT_TRUE(reply);
                         // The header gives the true size of the body, so the message is received
                         // whole and the damage lies only in its XML.
                         EXPECT_EQ(reply->header.length, static_cast<int32_t>(reply->body.size()));
                         EXPECT_THROW(reply->Document(), plat::XmlParseError);
                     }},
        TcpFaultCase{sim::FaultKind::kDoctype,
                     [](TcpClient& client, FaultTest&) {
                         auto reply = client.Receive();
                         ASSERT_TRUE(reply);
                         EXPECT_NE(reply->body.find("<!DOCTYPE"), std::string::npos);
                         // The body arrives intact; it is the parser that refuses a document type
                         // declaration.
                         EXPECT_THROW(reply->Document(), plat::XmlParseError);
                     }},
        TcpFaultCase{sim::FaultKind::kWrongKey,
                     [](TcpClient& client, FaultTest&) {
                         auto reply = client.Receive();
                         ASSERT_TRUE(reply);
                         // With no key given in the rule, the bits of the request's key are
                         // inverted: 5 becomes 4294967290.
                         EXPECT_EQ(reply->header.key, ~5u);
                         EXPECT_EQ(reply->header.type, kTypePCAP);
                     }},
        TcpFaultCase{sim::FaultKind::kWrongType,
                     [](TcpClient& client, FaultTest&) {
                         auto reply = client.Receive();
                         ASSERT_TRUE(reply);
                         EXPECT_EQ(reply->header.key, 5u);
                         EXPECT_EQ(reply->header.type, msg::FourCC(sim::kWrongTypeText));
                     }},
        TcpFaultCase{sim::FaultKind::kClose,
                     [](TcpClient& client, FaultTest&) { EXPECT_TRUE(client.WaitClosed()); }},
        TcpFaultCase{sim::FaultKind::kSplitHeader,
                     [](TcpClient& client, FaultTest&) {
                         // Takes whatever has arrived, up to the 16 bytes of a header, so a split
                         // shows as a shorter piece.
                         const std::string first = client.ReceiveSome(16);
                         ASSERT_FALSE(first.empty());
                         EXPECT_LT(first.size(), 16u) << "the header came in one piece";
                         // If the first piece had 7 bytes, the remaining 9 are read here.
                         const std::string rest = client.ReceiveExactly(16 - first.size());
                         const auto header = msg::DecodeHeader(
                             reinterpret_cast<const uint8_t*>((first + rest).data()));
                         EXPECT_EQ(header.key, 5u);
                         const std::string body =
                             client.ReceiveExactly(static_cast<size_t>(header.length));
                         // Only the delivery is split; put together, header and body are sound.
                         EXPECT_NO_THROW(plat::XmlDocument::Parse(body));
                     }},
        TcpFaultCase{sim::FaultKind::kPartialHeader,
                     [](TcpClient& client, FaultTest& test) {
                         // The header stops after 7 of its 16 bytes, so a client that waits for a
                         // whole header gets no further.
                         EXPECT_EQ(client.ReceiveExactly(7).size(), 7u);
                         ExpectSilenceAfterAnotherRequest(client, test, test.Log());
                     }},
        TcpFaultCase{sim::FaultKind::kHugeLength,
                     [](TcpClient& client, FaultTest& test) {
                         const std::string head = client.ReceiveExactly(16);
                         ASSERT_EQ(head.size(), 16u);
                         const auto header =
                             msg::DecodeHeader(reinterpret_cast<const uint8_t*>(head.data()));
                         // The header is complete but announces a body that never follows, not
                         // even after another request.
                         EXPECT_EQ(header.length, 104857601);
                         ExpectSilenceAfterAnotherRequest(client, test, test.Log());
                     }}),
    [](const auto& info) { return sim::FaultKindName(info.param.kind); });

TEST_F(FaultTest, RulesSkipThenSpoilTheirCount) {
    // Count 1 and skip 1: request 1 passes, request 2 is spoiled, and request 3 comes after the
    // count is used up.
    AddFault(sim::FaultKind::kError, "capabilities", 1, 1);
    TcpClient client = Dfe("Contone");
    std::vector<std::u16string> answers;
    for (uint32_t key = 1; key <= 3; ++key) {
        client.Send(kServiceBRSQ, key, kTypePCAP, CapabilitiesRequestText());
        auto reply = client.Receive();
        ASSERT_TRUE(reply);
        answers.push_back(reply->Document().Root().Find(u"Error") ? u"error" : u"ok");
    }
    EXPECT_EQ(answers, (std::vector<std::u16string>{u"ok", u"error", u"ok"}));
}

// Controller rules reach its proofers' exchanges; a proofer's own rule comes first.
TEST_F(FaultTest, ProoferRulesComeBeforeControllerRules) {
    // An empty proofer name aims the rule at the whole controller. It is added first, so the
    // result for Contone does not come from the order of adding.
    AddFault(sim::FaultKind::kBusy, "any", -1, 0, {"Alpha", ""});
    AddFault(sim::FaultKind::kError, "capabilities", -1, 0, {"Alpha", "Contone"});
    TcpClient contone = Dfe("Contone");
    contone.Send(kServiceBRSQ, 1, kTypePCAP, CapabilitiesRequestText());
    auto reply = contone.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ErrorNumber(*reply), u"1");
    // Halftone has no rule of its own, so the controller's rule reaches it and the number is 34
    // instead of 1.
    TcpClient halftone = Dfe("Halftone");
    halftone.Send(kServiceBRSQ, 1, kTypePCAP, CapabilitiesRequestText());
    reply = halftone.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ErrorNumber(*reply), u"34");

    // Clearing takes effect on connections that are already open.
    m_sim->ClearFaults();
    halftone.Send(kServiceBRSQ, 2, kTypePCAP, CapabilitiesRequestText());
    reply = halftone.Receive();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->Document().Root().Find(u"Error"));
}

TEST_F(FaultTest, CsdAndPushExchangesCanBeSpoiled) {
    AddFault(sim::FaultKind::kError, "versionCheck", -1, 0, {"Alpha", ""});
    // The third value of the target marks the name as that of a phantom.
    AddFault(sim::FaultKind::kMalformed, "push", -1, 0, {"Alpha", "Site/Remote", true});
    TcpClient client = Csd();
    client.Send(msg::kServiceCSDP, 1, msg::kTypeXREQ, VersionCheck(sim::kCsdProtocolGuid));
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Document().Root().AttributeOr(u"status", u""), u"false");
    EXPECT_EQ(reply->Document().Root().AttributeOr(u"errorText", u""), u"Simulated error");

    // Asking first is needed, because pushes go only to connections that have asked for
    // capabilities.
    client.Send(msg::kServiceCSDP, 2, msg::kTypeXREQ, GetCapabilities(u"Site/Remote"));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_NO_THROW(reply->Document()) << "only the push is spoiled";
    m_sim->SetPhantomCapabilities("Alpha", "Site/Remote", sim::Capabilities{});
    auto push = client.Receive();
    ASSERT_TRUE(push);
    EXPECT_EQ(push->header.key, 0u);
    EXPECT_THROW(push->Document(), plat::XmlParseError);
}

TEST_F(FaultTest, DiscoveryAnswersCanBeDroppedOrCutShort) {
    AddFault(sim::FaultKind::kNoAnswer, "unicastDiscovery", 1, 0, {"Alpha", ""});
    AddFault(sim::FaultKind::kMalformed, "unicastDiscovery", 1, 0, {"Alpha", ""});
    UdpSocket socket("127.0.0.1", 0);
    const std::string request = Bytes(disc::DiscoveryRecord::MakeRequest(true, socket.Port()));
    // Three requests give two datagrams: the first rule swallows one answer, the second rule
    // shortens the next, and by the third both are used up.
    for (int i = 0; i < 3; ++i)
        socket.SendTo("127.0.0.1", disc::kControllerPort, request);
    auto first = socket.Receive();
    ASSERT_TRUE(first);
    // Cut short means 100 bytes instead of a full record.
    EXPECT_EQ(first->bytes.size(), 100u) << "the first answer was dropped, the second cut short";
    auto second = socket.Receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes.size(), disc::kRecordSize);
}

// The body, nKey and type of an answer can be given; every rule counts on its own.
TEST_F(FaultTest, AnswersCarryAGivenBodyKeyOrType) {
    // The last two values are skip and count: spoil the very next exchange, once. The three rules
    // therefore take requests 5, 6 and 7 in the order in which they were added.
    sim::FaultRule reply{"capabilities", {sim::FaultKind::kReply}, 0, 1};
    reply.fault.body = "<Answer n=\"1\"/>";
    sim::FaultRule key{"capabilities", {sim::FaultKind::kWrongKey}, 0, 1};
    // A given key replaces the inverted one, and 0 counts as given.
    key.fault.key = 0;
    sim::FaultRule type{"capabilities", {sim::FaultKind::kWrongType}, 0, 1};
    type.fault.type = msg::kTypePRFS;
    // An empty body also counts as given, so the answer is a bare header with length 0.
    type.fault.body = "";
    for (const auto& rule : {reply, key, type})
        m_sim->AddFault({"Alpha", "Contone"}, rule);
    TcpClient client = Dfe("Contone");

    client.Send(kServiceBRSQ, 5, kTypePCAP, CapabilitiesRequestText());
    auto answer = client.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.key, 5u);
    EXPECT_EQ(answer->body, "<Answer n=\"1\"/>");

    client.Send(kServiceBRSQ, 6, kTypePCAP, CapabilitiesRequestText());
    answer = client.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.key, 0u);
    // A wrong key leaves the body alone, so this is still the normal answer.
    EXPECT_TRUE(answer->Document().Root().HasAttribute(u"protocolVersion"));

    client.Send(kServiceBRSQ, 7, kTypePCAP, CapabilitiesRequestText());
    answer = client.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.key, 7u);
    EXPECT_EQ(answer->header.type, msg::kTypePRFS);
    EXPECT_EQ(answer->header.length, 0);
}

TEST_F(FaultTest, PartialBodyStallsAndCutCloses) {
    sim::FaultRule stall{"capabilities", {sim::FaultKind::kPartialBody}, 0, 1};
    // Counted from the start of the body: the whole header goes out, then 10 bytes, then nothing.
    stall.fault.bytes = 10;
    m_sim->AddFault({"Alpha", "Contone"}, stall);
    TcpClient stalled = Dfe("Contone");
    stalled.Send(kServiceBRSQ, 5, kTypePCAP, CapabilitiesRequestText());
    const std::string head = stalled.ReceiveExactly(16);
    ASSERT_EQ(head.size(), 16u);
    // The header must announce more than the 10 bytes that come, or the client would take the
    // message for complete.
    EXPECT_GT(msg::DecodeHeader(reinterpret_cast<const uint8_t*>(head.data())).length, 10);
    EXPECT_EQ(stalled.ReceiveExactly(10).size(), 10u);
    ExpectSilenceAfterAnotherRequest(stalled, *this, m_log);

    // The stall rule has been used up by the first connection, so only this one applies. A new
    // connection is needed because the first stays silent.
    sim::FaultRule cut{"capabilities", {sim::FaultKind::kCut}, 0, 1};
    // Counted from the start of the header here, so 5 bytes do not even make up a header.
    cut.fault.bytes = 5;
    m_sim->AddFault({"Alpha", "Contone"}, cut);
    TcpClient closed = Dfe("Contone");
    closed.Send(kServiceBRSQ, 5, kTypePCAP, CapabilitiesRequestText());
    // Asks for 16 bytes and gets 5, because the connection ends there.
    EXPECT_EQ(closed.ReceiveExactly(16).size(), 5u);
    EXPECT_TRUE(closed.WaitClosed());
}

TEST_F(FaultTest, LateAnswerLeavesRightAfterTheNextOne) {
    AddFault(sim::FaultKind::kLate, "capabilities", 1);
    TcpClient client = Dfe("Contone");
    client.Send(kServiceBRSQ, 1, kTypePCAP, CapabilitiesRequestText());
    // Both requests go out before anything is read. The first answer is held back until the second
    // has been sent, so waiting for it first would stall the test.
    client.Send(kServiceBRSQ, 2, kTypePCAP, CapabilitiesRequestText());
    std::vector<uint32_t> keys;
    for (int i = 0; i < 2; ++i) {
        const auto answer = client.Receive();
        ASSERT_TRUE(answer);
        keys.push_back(answer->header.key);
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{2u, 1u}));
}

TEST(FaultRuleTest, DatagramExchangesKnowOnlyTheirKinds) {
    sim::FaultRule rule;
    rule.exchange = "discovery";
    // Discovery exchanges refuse this kind, but accept a delay just below.
    rule.fault.kind = sim::FaultKind::kWrongKey;
    EXPECT_THROW(sim::ValidateRule(rule), std::invalid_argument);
    rule.fault.kind = sim::FaultKind::kDelay;
    EXPECT_NO_THROW(sim::ValidateRule(rule));
    // Keeps the kind that was just accepted, so only the unknown exchange can cause the refusal.
    rule.exchange = "nonsense";
    EXPECT_THROW(sim::ValidateRule(rule), std::invalid_argument);
    rule.exchange = "status";
    rule.fault.kind = sim::FaultKind::kReply;
    EXPECT_THROW(sim::ValidateRule(rule), std::invalid_argument) << "a reply without a body";
    // An empty body is enough; what a reply rule may not do is leave the body unset.
    rule.fault.body = "";
    EXPECT_NO_THROW(sim::ValidateRule(rule));
}

}  // namespace
}  // namespace simtest
