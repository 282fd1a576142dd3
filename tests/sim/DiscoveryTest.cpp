// The discovery responder, seen from a client: answers to both request kinds at the reply
// port, the record's fields, announcements after changes, and the checks on requests.
#include <arpa/inet.h>

#include <map>

#include "SimClient.h"

namespace simtest {
namespace {

using disc::DiscoveryRecord;

// Sends discovery requests over UDP to the running lab and reads back the records that its
// controllers return. SendRequest and Collect let one socket ask and another receive, which shows
// that answers follow the port named in the request. Other tests listen on the multicast group
// while m_sim changes the lab, and compare the sequence number in each announcement. A table of
// faulty requests checks which ones are still answered and what violation each leaves.
class DiscoveryTest : public SimTest {
  protected:
    // Sends a request from one socket that names another socket's port as reply port.
    void SendRequest(UdpSocket& from, const UdpSocket& replyTo, bool unicast, const char* to) {
        const auto request = DiscoveryRecord::MakeRequest(unicast, replyTo.Port());
        // The unicast choice sets both the kind written into the record and the port it goes to,
        // so the two agree here; a mismatch is tested separately in the table of bad requests.
        from.SendTo(to, unicast ? disc::kControllerPort : disc::kGroupPort, Bytes(request));
    }
    // Responses by sender address, until `count` arrived.
    std::map<std::string, Datagram> Collect(UdpSocket& socket, size_t count) {
        // Keyed by sender address, so a second answer from the same controller replaces the first
        // and does not count towards the total.
        std::map<std::string, Datagram> answers;
        while (answers.size() < count) {
            auto datagram = socket.Receive();
            // Gives up when nothing more arrives and returns what there is; the caller has to
            // check the size.
            if (!datagram)
                break;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &datagram->from.sin_addr, text, sizeof(text));
            answers[text] = *datagram;
        }
        return answers;
    }
};

TEST_F(DiscoveryTest, MulticastRequestIsAnsweredByEveryControllerAtTheReplyPort) {
    StartSim();
    // Two sockets on two ports, so an answer sent to the source port would turn up at the wrong
    // one.
    UdpSocket sender("127.0.0.1", 0);
    UdpSocket reply("127.0.0.1", 0);
    SendRequest(sender, reply, false, disc::kMulticastGroup);

    auto answers = Collect(reply, 2);
    ASSERT_EQ(answers.size(), 2u);
    // Does not wait: both expected answers have already arrived at the other socket.
    EXPECT_FALSE(sender.Receive(0)) << "answers go to the reply port, not the source port";

    const Datagram& alpha = answers.at("127.0.0.1");
    // Checked before the record is decoded, so a short datagram stops the test here.
    ASSERT_EQ(alpha.bytes.size(), disc::kRecordSize);
    const DiscoveryRecord a = alpha.Record();
    EXPECT_EQ(a.code(), disc::kCodeResponse);
    EXPECT_EQ(a.friendlyName(), "Alpha");
    EXPECT_EQ(a.macAddress(), "02-00-00-00-00-0A");
    EXPECT_EQ(a.csdPort(), m_sim->CsdPort("Alpha"));
    EXPECT_NE(a.csdPort(), 0);
    EXPECT_EQ(a.seq(), 5);
    EXPECT_FALSE(a.unicastFlag());
    // Alpha has a proofer table and sets this flag; Beta, checked below, has none and leaves it 0.
    EXPECT_NE(a.tableFlag(), 0);
    ASSERT_EQ(a.prooferCount(), 2);
    EXPECT_EQ(a.entry(0).name, "Contone");
    EXPECT_EQ(a.entry(0).dfePort, m_sim->Ports("Alpha", "Contone").dfe);
    EXPECT_EQ(a.entry(0).uiPort, m_sim->Ports("Alpha", "Contone").ui);
    EXPECT_EQ(a.entry(1).name, "Halftone");
    EXPECT_TRUE(a.entry(1).valid());

    // Beta runs without proofers and without a CSD service, so the table is empty and the port is
    // 0.
    const DiscoveryRecord b = answers.at("127.0.0.2").Record();
    EXPECT_EQ(b.friendlyName(), "Beta");
    EXPECT_EQ(b.tableFlag(), 0);
    EXPECT_EQ(b.prooferCount(), 0);
    EXPECT_EQ(b.csdPort(), 0);
    EXPECT_TRUE(m_sim->Violations().empty());
}

TEST_F(DiscoveryTest, UnicastRequestIsAnsweredOnlyByTheAddressedController) {
    StartSim();
    UdpSocket sender("127.0.0.1", 0);
    UdpSocket reply("127.0.0.1", 0);
    SendRequest(sender, reply, true, "127.0.0.2");

    auto datagram = reply.Receive();
    ASSERT_TRUE(datagram);
    const DiscoveryRecord record = datagram->Record();
    EXPECT_EQ(record.friendlyName(), "Beta");
    EXPECT_TRUE(record.unicastFlag());
    // Both sides are in network byte order, so they can be compared without conversion.
    EXPECT_EQ(datagram->from.sin_addr.s_addr, inet_addr("127.0.0.2"));

    // Alpha stays silent: the next answer is the one to a second request to Alpha.
    SendRequest(sender, reply, true, "127.0.0.1");
    datagram = reply.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->Record().friendlyName(), "Alpha");
}

// Changes of the table or the phantom list bump Seq# and are announced to the group;
// 255 wraps to 1. Without a table the text at offset 4 follows Seq#.
TEST_F(DiscoveryTest, ChangesAreAnnouncedWithTheNextSeq) {
    // Opened before the lab starts; otherwise the announcements made at start could be missed.
    UdpSocket group("0.0.0.0", disc::kGroupPort, true);
    StartSim();
    // Reads on until an announcement of the named controller comes. Other datagrams met on the way
    // are dropped for good, so calls must follow the order of the changes. When nothing more
    // arrives, a default record is returned instead of looping on.
    auto next = [&](const std::string& name) {
        for (;;) {
            auto datagram = group.Receive();
            if (!datagram)
                return DiscoveryRecord();
            const DiscoveryRecord record = datagram->Record();
            if (record.code() == disc::kCodeAnnouncement && record.friendlyName() == name)
                return record;
        }
    };
    EXPECT_EQ(next("Alpha").seq(), 5) << "announced once at start";
    // Beta has no table, so its number is read as text instead of from the seq field.
    EXPECT_EQ(next("Beta").text(), "1");

    sim::ProoferConfig added;
    added.name = "Added";
    added.dfePort = sim::kAutoPort;
    added.uiPort = sim::kAutoPort;
    m_sim->AddProofer("Alpha", added);
    // Adding a proofer takes the number from 5 to 6, and the new entry goes behind Contone and
    // Halftone.
    DiscoveryRecord record = next("Alpha");
    EXPECT_EQ(record.seq(), 6);
    ASSERT_EQ(record.prooferCount(), 3);
    EXPECT_EQ(record.entry(2).name, "Added");

    m_sim->SetSeq("Alpha", 255);
    // Setting the number is announced too, with exactly the value given and no further step.
    EXPECT_EQ(next("Alpha").seq(), 255);
    m_sim->RemovePhantom("Alpha", "Site/Remote");
    // 255 is followed by 1, so 0 is skipped. Phantoms are not among the proofers in the record,
    // yet removing one still counts as a change.
    EXPECT_EQ(next("Alpha").seq(), 1);
    m_sim->RemoveProofer("Alpha", "Contone");
    record = next("Alpha");
    EXPECT_EQ(record.seq(), 2);
    ASSERT_EQ(record.prooferCount(), 2);
    // The entries behind a removed proofer move up, so Halftone goes from index 1 to index 0.
    EXPECT_EQ(record.entry(0).name, "Halftone");

    m_sim->SetAddress("Beta", "127.0.0.3");
    record = next("Beta");
    // A change of address counts as a change as well: the number goes from 1 to 2.
    EXPECT_EQ(record.text(), "2");
    EXPECT_EQ(m_sim->Address("Beta"), "127.0.0.3");
}

TEST_F(DiscoveryTest, MovedControllerAnswersFromItsNewAddressWithItsPorts) {
    StartSim();
    // Read before the move, to be compared with what the controller offers afterwards.
    const auto ports = m_sim->Ports("Alpha", "Contone");
    m_sim->SetAddress("Alpha", "127.0.0.5");
    UdpSocket sender("127.0.0.1", 0);
    UdpSocket reply("127.0.0.1", 0);
    SendRequest(sender, reply, true, "127.0.0.5");
    auto datagram = reply.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->from.sin_addr.s_addr, inet_addr("127.0.0.5"));
    EXPECT_EQ(datagram->Record().seq(), 6);
    EXPECT_EQ(datagram->Record().entry(0).dfePort, ports.dfe) << "ports chosen once are kept";
    // The record could be right while the listener is not, so the old port is also tried at the
    // new address.
    TcpClient client("127.0.0.5", ports.dfe);
    // An empty body is enough, because only the arrival of an answer is checked.
    client.Send(msg::kServiceBRSQ, 1, msg::kTypePCAP, "");
    EXPECT_TRUE(client.Receive());
}

// One faulty request, whether it still gets an answer, and the violation it must leave.
struct BadRequest {
    const char* name;
    // Takes the reply port as an argument because the port is known only once the test has opened
    // its socket.
    std::string (*make)(uint16_t replyPort);
    // Some faults are only recorded and the request is still answered; others also cost the
    // answer.
    bool answered;
    const char* violation;
};

void PrintTo(const BadRequest& value, std::ostream* out) {
    *out << value.name;
}

class BadDiscoveryRequestTest : public DiscoveryTest,
                                public ::testing::WithParamInterface<BadRequest> {};

// A bad request, then a good one: the responder takes them in order, so an answer to the
// bad one would arrive first.
TEST_P(BadDiscoveryRequestTest, IsRecordedAsViolation) {
    StartSim();
    UdpSocket socket("127.0.0.1", 0);
    socket.SendTo("127.0.0.1", disc::kControllerPort, GetParam().make(socket.Port()));
    socket.SendTo("127.0.0.1", disc::kControllerPort,
                  Bytes(DiscoveryRecord::MakeRequest(true, socket.Port())));
    // The good request is answered in any case. A second answer is expected only when the row says
    // that the bad one is answered too.
    ASSERT_TRUE(socket.Receive());
    if (GetParam().answered) {
        EXPECT_TRUE(socket.Receive());
    }
    // Catches an answer too many, such as one to a request that should have been dropped.
    EXPECT_FALSE(socket.Receive(0));
    EXPECT_EQ(CountViolations(GetParam().violation), 1u);
}

// Builds a proper unicast request and lets `change` spoil its raw bytes, so a row differs from a
// good request only in what it names.
std::string Request(uint16_t replyPort, void (*change)(disc::RecordBytes&)) {
    DiscoveryRecord record = DiscoveryRecord::MakeRequest(true, replyPort);
    change(record.bytes());
    return Bytes(record);
}

// The first row gives its length of 8 because the text contains zero bytes, at which a string
// built from the bare literal would end. The inner lambdas capture nothing, as they must to be
// passed as function pointers.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadDiscoveryRequestTest,
    ::testing::Values(BadRequest{"Short", [](uint16_t) { return std::string("1111\0\0\0\1", 8); },
                                 false, "a request of 8 bytes"},
                      BadRequest{"NoReplyPort",
                                 [](uint16_t) { return Request(0, [](disc::RecordBytes&) {}); },
                                 false, "reply port is 0"},
                      BadRequest{"MulticastKindOnUnicastPort",
                                 [](uint16_t port) {
                                     // Clears two bytes of a request made as unicast but still
                                     // sends it to the controller's own port, so kind and port
                                     // disagree.
                                     return Request(
                                         port, [](disc::RecordBytes& b) { b[10] = b[11] = 0; });
                                 },
                                 true, "instead of 1000"},
                      BadRequest{"DirtyTail",
                                 [](uint16_t port) {
                                     // A single byte set far behind the fields in use is recorded,
                                     // but does not stop the answer.
                                     return Request(port, [](disc::RecordBytes& b) { b[300] = 1; });
                                 },
                                 true, "not all zero"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
