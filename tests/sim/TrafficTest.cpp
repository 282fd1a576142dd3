// What the simulator records of the TCP traffic, the goodbyes and file blocks it follows, and
// the ports it can drop or turn into mirrors.
#include <algorithm>
#include <map>

#include "ProtocolIds.h"
#include "SimClient.h"

namespace simtest {
namespace {

using Kind = sim::TrafficEvent::Kind;
using msg::kServiceBRSQ;
using msg::kServiceCSDP;
using msg::kTypeXREQ;

constexpr const char* kContoneDfe = "Alpha/Contone DFE";

// Gives the four bytes most significant first. The length is passed to the string because most
// values hold zero bytes: Be32(5) is 00 00 00 05, and a string built from the bare pointer would
// stop at once and be empty.
std::string Be32(uint32_t value) {
    uint8_t bytes[4];
    msg::PutBE32(bytes, value);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

class TrafficTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before the simulator is started. Recording is on before a test body runs, so
        // the start of its first connection is kept too.
        if (HasFatalFailure())
            return;
        StartSim();
        m_sim->RecordTraffic(true);
    }
    // The events of one service, in their order.
    std::vector<sim::TrafficEvent> Of(const std::string& where) const {
        // The filter works on a copy, so the simulator's own record stays whole for later calls.
        std::vector<sim::TrafficEvent> events = m_sim->Traffic();
        std::erase_if(events, [&](const sim::TrafficEvent& e) { return e.where != where; });
        return events;
    }
    // The simulator notices the end of a connection in its own time, so a test calls this before
    // it reads events or counts violations. The count is a minimum and covers all connections to
    // the service since recording began, not just the latest one.
    bool WaitForClosed(const std::string& where, size_t count) {
        return m_sim->WaitForTraffic(
            [&](const std::vector<sim::TrafficEvent>& events) {
                return std::count_if(events.begin(), events.end(), [&](const auto& e) {
                           return e.where == where && e.kind == Kind::kClosed;
                       }) >= static_cast<std::ptrdiff_t>(count);
            },
            5000);
    }
    std::string CapabilitiesRequestText() const {
        return CapabilitiesRequest(sim::kNewerProtocolGuid).Serialize();
    }
};

TEST_F(TrafficTest, EveryConnectionIsRecordedFromItsStartToItsEnd) {
    const std::string request = CapabilitiesRequestText();
    {
        // The block ends the client's life, and with it the connection, so that both closings can
        // be waited for below.
        TcpClient client = Dfe("Contone");
        client.Send(kServiceBRSQ, 5, msg::kTypePCAP, request);
        ASSERT_TRUE(client.Receive());
        client.Quit(kServiceBRSQ);
    }
    {
        TcpClient client = Dfe("Contone");  // connects and leaves
    }
    ASSERT_TRUE(WaitForClosed(kContoneDfe, 2));
    const std::vector<sim::TrafficEvent> events = Of(kContoneDfe);
    // Per connection, in order: its start, its messages, its end.
    std::map<int, std::vector<Kind>> kinds;
    // Events are grouped by connection number, so the checks hold even if the end of the first
    // connection is recorded after the start of the second.
    std::vector<sim::TrafficEvent> messages;
    for (const auto& event : events) {
        kinds[event.connection].push_back(event.kind);
        if (event.kind == Kind::kMessage)
            messages.push_back(event);
    }
    ASSERT_EQ(kinds.size(), 2u);
    // The lowest number is taken as the first connection and the highest as the second. The two
    // messages are the request and the goodbye; the simulator's reply is not recorded as a
    // message.
    EXPECT_EQ(kinds.begin()->second,
              (std::vector<Kind>{Kind::kConnected, Kind::kMessage, Kind::kMessage, Kind::kClosed}));
    EXPECT_EQ(kinds.rbegin()->second, (std::vector<Kind>{Kind::kConnected, Kind::kClosed}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].header.key, 5u);
    EXPECT_EQ(messages[0].header.type, msg::kTypePCAP);
    EXPECT_EQ(messages[0].bytes, request);
    EXPECT_EQ(messages[1].header.type, msg::kTypeQUIT);
    // The goodbye carries a fixed key of its own, not one that continues the request's 5.
    EXPECT_EQ(messages[1].header.key, msg::kCloseKeyCOOK);

    // Nothing is kept while recording is off.
    m_sim->RecordTraffic(false);
    // Recording is stopped before the clearing, so nothing can be added in between. The reply
    // awaited below shows that the request was handled, so an empty record can't just mean that it
    // had not arrived yet.
    m_sim->ClearTraffic();
    TcpClient client = Dfe("Contone");
    client.Send(kServiceBRSQ, 6, msg::kTypePCAP, request);
    ASSERT_TRUE(client.Receive());
    EXPECT_TRUE(m_sim->Traffic().empty());
}

TEST_F(TrafficTest, BytesAfterTheGoodbyeAreAViolation) {
    {
        TcpClient client = Dfe("Contone");
        client.Quit(kServiceBRSQ);
    }
    {
        TcpClient client = Dfe("Contone");
        client.Quit(kServiceBRSQ);
        // With an empty body the message is its header alone, which gives the 16 bytes named in
        // the violation.
        client.Send(kServiceBRSQ, 7, msg::kTypePCAP, "");
    }
    ASSERT_TRUE(WaitForClosed(kContoneDfe, 2));
    EXPECT_EQ(CountViolations("16 bytes after the goodbye"), 1u);
    // The first connection stops at its goodbye and adds nothing, so the total stays at one.
    EXPECT_EQ(m_sim->Violations().size(), 1u);
}

TEST_F(TrafficTest, FileBlocksAfterXfilAreFollowedAndRecorded) {
    TcpClient client = Csd();
    // A block is a file count, a length and the data: here 4 + 4 + 5 = 13 bytes.
    const std::string block = Be32(1) + Be32(5) + "hello";
    client.Send(kServiceCSDP, 1, msg::kTypeXFIL, ListPhantoms());
    client.SendRaw(block);
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.key, 1u);
    // The transfer is answered with status false, yet the connection stays open. The block must be
    // read to its last byte, or the next message's header would be looked for in the middle of it.
    EXPECT_EQ(reply->Document().Root().AttributeOr(u"status", u""), u"false");
    // The stream goes on after the block.
    client.Send(kServiceCSDP, 2, kTypeXREQ, ListPhantoms());
    reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Document().Root().AttributeOr(u"status", u""), u"true");
    std::vector<sim::TrafficEvent> blocks = Of("Alpha CSD");
    std::erase_if(blocks, [](const auto& e) { return e.kind != Kind::kFileBlock; });
    ASSERT_EQ(blocks.size(), 1u);
    // The event holds the count and the length as well as the data.
    EXPECT_EQ(blocks[0].bytes, block);

    // A block of another file count cannot be followed.
    client.Send(kServiceCSDP, 3, msg::kTypeXFIL, "");
    // The body is empty, so these eight bytes come straight after the header. The count of 2 makes
    // the simulator record a violation and close the connection.
    client.SendRaw(Be32(2) + Be32(0));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(CountViolations("file count is not 1"), 1u);
}

TEST_F(TrafficTest, DisconnectDropsOpenConnectionsOfOneService) {
    TcpClient dfe = Dfe("Contone");
    TcpClient csd = Csd();
    dfe.Send(kServiceBRSQ, 1, msg::kTypePCAP, CapabilitiesRequestText());
    // The replies show that both connections are being served before either is dropped.
    ASSERT_TRUE(dfe.Receive());
    csd.Send(kServiceCSDP, 1, kTypeXREQ, ListPhantoms());
    ASSERT_TRUE(csd.Receive());

    // Naming "Contone" selects the DFE service alone; the empty name further down selects the CSD
    // service.
    m_sim->Disconnect({"Alpha", "Contone", false});
    EXPECT_TRUE(dfe.WaitClosed());
    csd.Send(kServiceCSDP, 2, kTypeXREQ, ListPhantoms());
    EXPECT_TRUE(csd.Receive()) << "the CSD service keeps its connection";
    TcpClient again = Dfe("Contone");
    again.Send(kServiceBRSQ, 1, msg::kTypePCAP, CapabilitiesRequestText());
    EXPECT_TRUE(again.Receive()) << "the port goes on accepting";

    m_sim->Disconnect({"Alpha", "", false});
    EXPECT_TRUE(csd.WaitClosed());
}

TEST_F(TrafficTest, MirrorSendsEveryMessageBackUnchecked) {
    m_sim->SetMirror({"Alpha", "", false}, true);
    TcpClient client = Csd();
    // Nothing a CSD service would take: another service code, nKey 0, no XML.
    client.Send(msg::FourCC("ABCD"), 0, msg::FourCC("WXYZ"), "not a document");
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.service, msg::FourCC("ABCD"));
    EXPECT_EQ(reply->header.key, 0u);
    EXPECT_EQ(reply->header.type, msg::FourCC("WXYZ"));
    EXPECT_EQ(reply->body, "not a document");

    // The rules for "any" still spoil what goes back.
    sim::FaultRule rule{"any", {sim::FaultKind::kWrongKey}, 0, 1};
    // Key 9 differs from the 3 sent below, so the reply shows that the rule was applied, while
    // type and body go through the mirror as before.
    rule.fault.key = 9;
    m_sim->AddFault({"Alpha", "", false}, rule);
    client.Send(kServiceCSDP, 3, kTypeXREQ, "<x/>");
    reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.key, 9u);
    EXPECT_EQ(reply->body, "<x/>");
    // The first message broke the CSD service's rules, but a mirror does not check what it sends
    // back.
    EXPECT_TRUE(m_sim->Violations().empty());

    // The switch acts on the connection already open: the next message is handled by the CSD
    // service again.
    m_sim->SetMirror({"Alpha", "", false}, false);
    client.Send(kServiceCSDP, 4, kTypeXREQ, ListPhantoms());
    reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Document().Root().AttributeOr(u"status", u""), u"true");
}

TEST_F(TrafficTest, NewerIdentifierCanBeRefusedFromNowOn) {
    TcpClient client = Dfe("Contone");
    // Both rounds use one connection, so the setting is shown to take effect with the next
    // request, without a reconnect. A refusal still brings a reply, only without the
    // protocolVersion attribute.
    for (const bool accepts : {true, false}) {
        m_sim->SetAcceptsNewerIdentifier("Alpha", "Contone", accepts);
        client.Send(kServiceBRSQ, accepts ? 1 : 2, msg::kTypePCAP, CapabilitiesRequestText());
        const auto reply = client.Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Document().Root().HasAttribute(u"protocolVersion"), accepts);
    }
}

}  // namespace
}  // namespace simtest
