// The discovery protocol on a private network: requests as a listener on the group sees them,
// their timing, the unicast request, and what becomes of every kind of received datagram.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/LogCapture.h"
#include "common/NetNamespace.h"
#include "common/TempDir.h"
#include "discovery/DiscoveryTestSupport.h"
#include "discovery/DynamicDiscovery.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/Logging.h"
#include "platform/Adapters.h"
#include "platform/Errors.h"
#include "platform/Text.h"

using namespace std::chrono_literals;
using disc_test::Address;
using disc_test::Dotted;
using disc_test::kFastTiming;
using disc_test::MakeResponse;
using disc_test::RecordingSink;
using disc_test::UdpPeer;

namespace {

using Clock = std::chrono::steady_clock;

// The bytes of a request, written out field by field.
std::vector<uint8_t> ExpectedRequest(uint32_t kind, uint16_t replyPort) {
    // Bytes not set below stay zero, and the tests compare all 512. Numbers go high byte first:
    // kind 1000 becomes 0, 0, 3, 232 and port 40000 becomes 156, 64.
    std::vector<uint8_t> b(512, 0);
    b[0] = b[1] = b[2] = b[3] = '1';
    b[7] = 1;
    b[8] = static_cast<uint8_t>(kind >> 24);
    b[9] = static_cast<uint8_t>(kind >> 16);
    b[10] = static_cast<uint8_t>(kind >> 8);
    b[11] = static_cast<uint8_t>(kind);
    b[12] = static_cast<uint8_t>(replyPort >> 8);
    b[13] = static_cast<uint8_t>(replyPort);
    return b;
}

// This clock adds up the CPU time of all threads in the process, so a discovery thread that spins
// shows up here, while one that sleeps in a poll costs next to nothing.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class DiscoveryTest : public disc_test::DiscoveryFixture {};

TEST_F(DiscoveryTest, MulticastRequestReachesTheGroupWithTtl31AndNamesTheReplyPort) {
    const auto listener = GroupListener();
    CDynamicDiscovery& discovery = StartDiscovery();

    const auto request = listener->Receive(5s);
    ASSERT_TRUE(request);
    // The port is read after a request has arrived: the request carries this number, so it must be
    // known by then.
    const uint16_t replyPort = discovery.ReplyPort();
    ASSERT_NE(replyPort, 0);
    EXPECT_EQ(request->bytes, ExpectedRequest(0, replyPort));
    EXPECT_EQ(request->ttl, 31);
    EXPECT_EQ(Dotted(request->sender), "127.0.0.1");
    ASSERT_TRUE(m_log.WaitFor("DISC REQ: 235.100.100.100 Multicast 0 reply port " +
                              std::to_string(replyPort)));
    // front() needs a non-empty result, which the wait above has just ensured.
    EXPECT_EQ(m_log.Matching("DISC REQ: ").front().level, LOG_LEVEL_DEBUG);

    // The reply port is the unicast socket: a response sent there is taken.
    UdpPeer controller("127.0.0.1", 0);
    controller.SendTo(Address("127.0.0.1", replyPort), MakeResponse("Ctl", "00-11-22-33-44-55", 1));
    ASSERT_TRUE(m_sink.WaitForCount(1));
    EXPECT_EQ(m_sink.Responses()[0].friendlyName, u"Ctl");
}

TEST_F(DiscoveryTest, EachRequestLeavesOnceThroughEveryAdapter) {
    // The replacement has to be in place before discovery starts. Both addresses lie in the
    // loopback range, so the sender address tells which adapter a datagram left through.
    plat::SetAdapterEnumeratorForTesting([] {
        return std::vector<plat::AdapterEntry>{
            {"eth0", plat::ADAPTER_TYPE_ETHERNET, {2, 0, 0, 0, 0, 1}, "127.0.0.1"},
            {"eth1", plat::ADAPTER_TYPE_ETHERNET, {2, 0, 0, 0, 0, 2}, "127.0.0.2"}};
    });
    const auto listener = GroupListener();
    StartDiscovery();

    std::vector<std::string> senders;
    // Four datagrams cover two rounds of two adapters. A request sent twice through one adapter,
    // or an adapter left out, would break the alternating order checked below.
    for (int i = 0; i < 4; ++i) {
        const auto request = listener->Receive(5s);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->ttl, 31);
        senders.push_back(Dotted(request->sender));
    }
    EXPECT_EQ(senders,
              (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2"}));
}

TEST_F(DiscoveryTest, AboutTenRequestsInTheInitialWindowThenSilence) {
    // A tenth of the protocol's times: a request every 400 ms during 4 s.
    const auto listener = GroupListener();
    const auto start = Clock::now();
    StartDiscovery({400, 4000, 200, 50});

    std::vector<Clock::duration> arrivals;
    // Listening goes on for 2.5 s beyond the 4 s window, so that a late request would be caught.
    while (Clock::now() - start < 6500ms) {
        if (listener->Receive(100ms))
            arrivals.push_back(Clock::now() - start);
    }
    // 4000 ms divided by 400 ms gives about ten requests; 8 to 11 leaves room for start-up and
    // scheduling. The gap check likewise allows 20 ms of jitter below the 400 ms interval.
    ASSERT_GE(arrivals.size(), 8u);
    EXPECT_LE(arrivals.size(), 11u);
    for (size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i] - arrivals[i - 1], 380ms) << "request " << i;
    EXPECT_LT(arrivals.back(), 4600ms) << "a request after the initial window";
}

TEST_F(DiscoveryTest, CheckDiscoveryThreadsReturnsOnceTheSecondRequestHasGone) {
    const auto listener = GroupListener();
    CDynamicDiscovery& discovery = StartDiscovery();

    discovery.CheckDiscoveryThreads(10000);
    int requests = 0;
    // The listener joined before discovery started, so the requests sent so far are queued in its
    // socket. The 30 ms wait is shorter than the 200 ms interval, which ends the loop at the first
    // gap instead of following the whole window.
    while (listener->Receive(30ms))
        ++requests;
    EXPECT_GE(requests, 2);

    const auto again = Clock::now();
    discovery.CheckDiscoveryThreads(10000);
    EXPECT_LT(Clock::now() - again, 100ms);
}

TEST_F(DiscoveryTest, CheckDiscoveryThreadsTimesOutWith1020) {
    // The last value is the start-up pause. At ten minutes, no request can leave within the 100 ms
    // wait below, so the time-out is certain.
    CDynamicDiscovery& discovery = StartDiscovery({200, 2000, 100, 600000});
    try {
        discovery.CheckDiscoveryThreads(100);
        FAIL() << "no time-out";
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_TIMEOUT);
        EXPECT_EQ(e.Params().at(0), u"Internal proofer discovery thread");
    }
    const auto lines = m_log.Matching("Timeout waiting for discovery initialization after ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_LEVEL_ERROR);
    EXPECT_NE(lines[0].text.find(": Timeout waiting for discovery initialization after 100 mSecs."),
              std::string::npos);
}

TEST_F(DiscoveryTest, CheckDiscoveryThreadsThrows1042WhenTheAdapterQueryEndedTheThreads) {
    // The enumerator is replaced before the start so that the threads meet the exception in their
    // own adapter query. The caller learns of it through CheckDiscoveryThreads, not through Start.
    plat::SetAdapterEnumeratorForTesting(
        []() -> std::vector<plat::AdapterEntry> { throw plat::CComError(plat::E_FAIL); });
    CDynamicDiscovery& discovery = StartDiscovery();
    try {
        discovery.CheckDiscoveryThreads(5000);
        FAIL() << "no error";
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_DISCOVERY_THREAD_STOPPED);
    }
}

TEST_F(DiscoveryTest, CheckDiscoveryThreadsThrows1042AfterTheThreadsStopped) {
    CDynamicDiscovery& discovery = StartDiscovery();
    // Discovery is first brought to the ready state. The check after the stop must still throw, so
    // threads that have ended outweigh the two requests already sent.
    discovery.CheckDiscoveryThreads(10000);
    discovery.RequestStop();
    // RequestStop comes first, since waiting for the exit of threads nobody has told to stop would
    // last until they end by themselves.
    discovery.WaitForThreadsExit();
    try {
        discovery.CheckDiscoveryThreads(5000);
        FAIL() << "no error";
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_DISCOVERY_THREAD_STOPPED);
    }
}

TEST_F(DiscoveryTest, StopWakesBothThreadsAtOnce) {
    // Polls of a minute: only the stop itself can end the threads in time.
    CDynamicDiscovery& discovery = StartDiscovery({4000, 40000, 60000, 20});
    UdpPeer controller("127.0.0.1", 0);
    // Once a response to the group is taken, both threads are in their receive loops.
    do {
        // A datagram sent before the multicast socket has joined the group is lost, so the
        // response is repeated until one gets through.
        controller.SendTo(Address(disc::kMulticastGroup, disc::kGroupPort),
                          MakeResponse("Ctl", "00-11-22-33-44-55", 1));
    } while (!m_sink.WaitForCount(1, 100ms));
    ASSERT_NE(discovery.ReplyPort(), 0);

    const auto stop = Clock::now();
    // Destroying the object includes ending its threads, and the time this takes is what is
    // measured. The reference `discovery` must not be used from here on; the reset in TearDown
    // then finds an empty pointer.
    m_discovery.reset();
    EXPECT_LT(Clock::now() - stop, 1s);
}

TEST_F(DiscoveryTest, UnicastRequestReachesTheControllerPortAndItsAnswerIsTaken) {
    // The controller's socket is bound before the request goes out, because a datagram sent to a
    // port without a socket is lost.
    UdpPeer controller("127.0.0.1", disc::kControllerPort, false);
    ASSERT_TRUE(controller.bound());
    CDynamicDiscovery& discovery = StartDiscovery();
    // After this wait the reply port is known; the request must name it for the answer to find its
    // way back.
    discovery.CheckDiscoveryThreads(10000);
    const uint16_t replyPort = discovery.ReplyPort();

    in_addr target{};
    inet_pton(AF_INET, "127.0.0.1", &target);
    discovery.SendUnicastRequest(target);
    const auto request = controller.Receive(5s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, ExpectedRequest(1000, replyPort));
    EXPECT_EQ(
        m_log.Matching("DISC REQ: 127.0.0.1 Unicast 1000 reply port " + std::to_string(replyPort))
            .size(),
        1u);

    controller.SendTo(Address("127.0.0.1", replyPort),
                      MakeResponse("Ctl", "00-11-22-33-44-55", 9, true));
    ASSERT_TRUE(m_sink.WaitForCount(1));
    EXPECT_EQ(m_sink.Responses()[0].address, u"127.0.0.1");
    EXPECT_TRUE(m_log.WaitFor("DISC RES: 127.0.0.1 Unicast #9"));
}

// Writes the proofer table at its three places in the record, independently of the record
// class: 106 bytes at 74, 128 at 244, 18 at 408.
void WriteTable(disc::RecordBytes& record, const std::array<uint8_t, 252>& table) {
    // The 252 bytes are seven entries of 36. The cuts fall inside entries: 106 is 34 bytes into
    // entry 2, and 234 is 18 bytes into entry 6.
    std::copy(table.begin(), table.begin() + 106, record.begin() + 74);
    std::copy(table.begin() + 106, table.begin() + 234, record.begin() + 244);
    std::copy(table.begin() + 234, table.end(), record.begin() + 408);
}

void WriteEntry(std::array<uint8_t, 252>& table, size_t i, uint16_t dfe, uint16_t ui,
                const std::string& name) {
    // An entry is two ports, high byte first, followed by 32 bytes of name. A longer name would
    // run into the next entry, and one of exactly 32 bytes has no terminating NUL.
    uint8_t* p = table.data() + 36 * i;
    p[0] = static_cast<uint8_t>(dfe >> 8);
    p[1] = static_cast<uint8_t>(dfe);
    p[2] = static_cast<uint8_t>(ui >> 8);
    p[3] = static_cast<uint8_t>(ui);
    std::copy(name.begin(), name.end(), p + 4);
}

void WriteText(disc::RecordBytes& record, size_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

TEST_F(DiscoveryTest, EveryFieldOfAResponseIsDecodedAndHandedOver) {
    disc::RecordBytes bytes{};
    WriteText(bytes, 0, "2222");
    // These bytes appear in none of the decoded values below; the comparison of the whole record
    // checks that they are handed over unchanged.
    WriteText(bytes, 4, "ABCDEFGHIJKLMNOP");
    // 64 bytes without a NUL, UTF-8 "ô" included.
    const std::string friendly = "Contr\xC3\xB4leur-" + std::string(64 - 12, 'x');
    // The prefix takes 12 bytes because "ô" takes two, and 52 letters fill the rest. The field
    // runs from 180 to 243 and the second table piece begins at 244, so a reader that looked for a
    // NUL would run on into the table.
    ASSERT_EQ(friendly.size(), 64u);
    WriteText(bytes, 180, friendly);
    WriteText(bytes, 372, "00-1B-21-0A-0B-0C");
    // The port is stored high byte first: 30202 becomes 117 and 250.
    bytes[460] = 30202 >> 8;
    bytes[461] = 30202 & 0xFF;
    bytes[506] = 7;  // Seq#
    bytes[510] = 1;  // table flag
    bytes[511] = 7;  // cProoferCount
    std::array<uint8_t, 252> table{};
    WriteEntry(table, 0, 30208, 30209, "Alpha");
    WriteEntry(table, 1, 0, 30211, "NoDfe");
    // Entry 2 ends in piece 2, entry 6 begins in piece 2 and ends in piece 3.
    WriteEntry(table, 2, 30212, 30213, "ProoferNameOfThirtyTwoBytes12345");
    WriteEntry(table, 3, 30214, 0, "NoUi");
    WriteEntry(table, 4, 30216, 30217, "\xC3\x89preuve");
    WriteEntry(table, 5, 30218, 30219, "Fifth");
    WriteEntry(table, 6, 30220, 30221, "SeventhProoferWithLongName");
    WriteTable(bytes, table);

    StartDiscovery();
    UdpPeer controller("127.0.0.2", 0);
    do {
        // The record is sent again until the multicast socket has joined and takes it. Repeats may
        // therefore be handed over too, and the checks look at the first response.
        controller.SendTo(Address(disc::kMulticastGroup, disc::kGroupPort), bytes.data(),
                          bytes.size());
    } while (!m_sink.WaitForCount(1, 200ms));

    const RecordingSink::Response r = m_sink.Responses()[0];
    EXPECT_EQ(r.record.bytes(), bytes);
    EXPECT_EQ(r.friendlyName, u"Contr\u00F4leur-" + std::u16string(52, u'x'));
    EXPECT_EQ(r.key, u"00-1B-21-0A-0B-0C");
    EXPECT_EQ(r.address, u"127.0.0.2");
    // The name occupies table bytes 76 to 107, so its last two bytes come from the second piece
    // and are joined to the rest here.
    EXPECT_EQ(CDynamicDiscovery::ProoferName(r.record.entry(2)),
              u"ProoferNameOfThirtyTwoBytes12345");
    // The dump counts entries from 1 while entry() counts from 0, and it prints UI before DFE
    // although the record stores them the other way round. Entries with a zero port are listed as
    // well. The type x32323232 is the text "2222" read as a number.
    EXPECT_EQ(plat::Utf16ToUtf8(CDynamicDiscovery::DumpRecord(r.record)),
              "{dwDiscoveryType=x32323232 Seq#=7 Multicast cFriendlyName=" + friendly +
                  " cMacAddress=00-1B-21-0A-0B-0C cProoferCount=7"
                  " 1(Name=Alpha UI=30209 DFE=30208) 2(Name=NoDfe UI=30211 DFE=0)"
                  " 3(Name=ProoferNameOfThirtyTwoBytes12345 UI=30213 DFE=30212)"
                  " 4(Name=NoUi UI=0 DFE=30214) 5(Name=\xC3\x89preuve UI=30217 DFE=30216)"
                  " 6(Name=Fifth UI=30219 DFE=30218)"
                  " 7(Name=SeventhProoferWithLongName UI=30221 DFE=30220)}");
    EXPECT_TRUE(m_log.WaitFor("DISC RES: 127.0.0.2 Multicast #7"));
}

TEST_F(DiscoveryTest, AFailingHandOverIsDroppedAndTheThreadGoesOn) {
    // The sink stores a response before it calls the hook, so the two failing ones count as well.
    // One throws the library's exception and the other a plain int, so a handler for a single
    // exception type would not be enough.
    m_sink.hook = [](const disc::DiscoveryRecord& record) {
        if (record.seq() == 1)
            throw TAVRIN_EXCEPTION(ERR_GENERAL);
        if (record.seq() == 2)
            throw 42;
    };
    CDynamicDiscovery& discovery = StartDiscovery();
    discovery.CheckDiscoveryThreads(10000);
    UdpPeer controller("127.0.0.1", 0);
    const sockaddr_in to = Address("127.0.0.1", discovery.ReplyPort());
    for (uint8_t seq = 1; seq <= 3; ++seq)
        controller.SendTo(to, MakeResponse("Ctl", "00-11-22-33-44-55", seq));
    ASSERT_TRUE(m_sink.WaitForCount(3));
    EXPECT_EQ(m_sink.Responses()[2].record.seq(), 3);
    // This call throws when the discovery threads have ended, so its plain return shows that they
    // outlived both exceptions.
    discovery.CheckDiscoveryThreads(1000);
}

TEST_F(DiscoveryTest, ADiscoverySocketThatCannotBindDoesNotSpin) {
    // Holds the group port without address reuse: the multicast socket cannot bind.
    UdpPeer blocker("0.0.0.0", disc::kGroupPort, false);
    ASSERT_TRUE(blocker.bound());
    // As a member of the group, the blocker receives the requests itself and stands in for a
    // listener.
    ASSERT_TRUE(blocker.JoinGroup());
    CDynamicDiscovery& discovery = StartDiscovery();
    // Readiness depends on the requests sent, so it is reached even though the multicast socket
    // has no port.
    discovery.CheckDiscoveryThreads(10000);

    // The requests still go to the group port.
    const auto request = blocker.Receive(2s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, ExpectedRequest(0, discovery.ReplyPort()));

    const double cpu0 = ProcessCpuSeconds();
    const auto start = Clock::now();
    // The loop spends its time waiting in poll, so the test itself adds little CPU time. A thread
    // retrying its socket without a pause would use close to a full second, far above the 0.3 s
    // allowed.
    while (Clock::now() - start < 1s)
        blocker.Receive(100ms);
    EXPECT_LT(ProcessCpuSeconds() - cpu0, 0.3);
}

// Datagrams that must change nothing, between responses that must be taken.
class BadDatagramTest : public DiscoveryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BadDatagramTest, OnlyWholeResponsesAreTaken) {
    const bool toGroup = GetParam();
    CDynamicDiscovery& discovery = StartDiscovery();
    discovery.CheckDiscoveryThreads(10000);
    // The same datagrams go to either the group socket or the reply port, as both must apply the
    // same rules.
    const sockaddr_in to = toGroup ? Address(disc::kMulticastGroup, disc::kGroupPort)
                                   : Address("127.0.0.1", discovery.ReplyPort());
    UdpPeer peer("127.0.0.1", 0);
    auto send = [&](const void* data, size_t size) { peer.SendTo(to, data, size); };

    const disc::DiscoveryRecord first = MakeResponse("First", "00-00-00-00-00-01", 1);
    send(first.bytes().data(), 512);
    const disc::DiscoveryRecord other = MakeResponse("Other", "00-00-00-00-00-02", 2);
    send(other.bytes().data(), 0);
    send("000", 3);
    send("0000", 4);
    send(other.bytes().data(), 100);
    // One byte short of a whole record: the code at its start is valid, so the length alone must
    // rule it out.
    send(other.bytes().data(), 511);
    disc::DiscoveryRecord garbage = other;
    // Here the length is right and the code is wrong, the reverse of the case before.
    std::memcpy(garbage.bytes().data(), "ABCD", 4);
    send(garbage.bytes().data(), 512);
    // Other clients' requests also arrive on the group port and have the full record length, so
    // they have to be told apart by their code.
    const disc::DiscoveryRecord request = disc::DiscoveryRecord::MakeRequest(false, 40000);
    send(request.bytes().data(), 512);
    // A longer datagram: its first 512 bytes are taken.
    std::vector<uint8_t> longer(first.bytes().begin(), first.bytes().end());
    // The changed sequence number tells this record from the first one. The bytes added after 512
    // must not appear in what is handed over.
    longer[506] = 3;
    longer.resize(600, 0xEE);
    send(longer.data(), longer.size());
    // More entries than the table holds: taken, and read as 7.
    disc::DiscoveryRecord crowded = MakeResponse("Crowded", "00-00-00-00-00-03", 4);
    for (size_t i = 0; i < 7; ++i)
        crowded.setEntry(i, {static_cast<uint16_t>(30208 + 2 * i),
                             static_cast<uint16_t>(30209 + 2 * i), "P" + std::to_string(i)});
    // The count byte claims 255 entries while the table has room for seven, so a reader that
    // trusted it would run past the end.
    crowded.setProoferCount(255);
    send(crowded.bytes().data(), 512);
    // This response marks the end. Datagrams queue in the order they were sent, so once it has
    // been handed over, those before it have been dealt with and the total of four is final.
    const disc::DiscoveryRecord last = MakeResponse("Last", "00-00-00-00-00-09", 99);
    send(last.bytes().data(), 512);

    ASSERT_TRUE(m_sink.WaitForCount(4));
    const auto responses = m_sink.Responses();
    ASSERT_EQ(responses.size(), 4u);
    EXPECT_EQ(responses[0].record.bytes(), first.bytes());
    EXPECT_TRUE(std::equal(responses[1].record.bytes().begin(), responses[1].record.bytes().end(),
                           longer.begin()));
    EXPECT_EQ(responses[2].friendlyName, u"Crowded");
    const std::string dump = plat::Utf16ToUtf8(CDynamicDiscovery::DumpRecord(responses[2].record));
    // The dump shows the count as received, 255, but its entries stop at the seventh, which the
    // closing brace in the next check confirms.
    EXPECT_NE(dump.find(" cProoferCount=255 1(Name=P0 UI=30209 DFE=30208) "), std::string::npos);
    EXPECT_NE(dump.find(" 7(Name=P6 UI=30221 DFE=30220)}"), std::string::npos) << dump;
    EXPECT_EQ(responses[3].friendlyName, u"Last");
}

INSTANTIATE_TEST_SUITE_P(Sockets, BadDatagramTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The returned text becomes part of the test's name, where gtest
                             // accepts letters, digits and underscores.
                             return info.param ? "MulticastSocket" : "UnicastSocket";
                         });

}  // namespace
