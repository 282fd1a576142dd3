/*
 * Checks how an XML connection pairs answers with waiting requests, and what happens when answers
 * are late, wrong, missing or unreadable. A request goes out from the calling thread while a
 * receive thread reads the answers and either wakes the matching waiter, hands the message to
 * OnReceiveAsync or logs and drops it. Blocking requests therefore often run in a std::async task,
 * and the test waits for the simulator's record to know that one has been sent before it takes the
 * next step. Fault rules shape the mirrored answers and are set before the request they apply to.
 */
#include "transport/XMLConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "frame/Exception.h"
#include "platform/Kernel.h"
#include "platform/Text.h"
#include "transport/TransportFixture.h"
#include "wire/MessageHeader.h"

namespace {

using transport_test::HeaderBytes;
using transport_test::LogCapture;
using transport_test::RawPeer;
using transport_test::RawServer;
using transport_test::TransportTest;

constexpr uint32_t kXREQ = msg::kTypeXREQ;

// The id travels with the document, and the mirror returns it, so a test can tell which request an
// answer belongs to.
plat::XmlDocument Doc(const char16_t* root, std::u16string_view id) {
    plat::XmlDocument doc = plat::XmlDocument::Create(root);
    doc.Root().SetAttribute(u"id", id);
    return doc;
}

std::u16string IdOf(const plat::XmlDocument& doc) {
    return doc ? doc.Root().AttributeOr(u"id", u"") : u"<none>";
}

// Changes only the key unless the caller also sets a body; the mirrored content stays as it was
// sent.
sim::Fault WithKey(uint32_t key) {
    sim::Fault fault{sim::FaultKind::kWrongKey};
    fault.key = key;
    return fault;
}

// Keeps what arrives without being asked for.
class RecordingConnection : public CXMLConnection {
  public:
    using CXMLConnection::CXMLConnection;
    // The receive thread calls OnReceiveAsync, which uses this class's members. It has to be
    // stopped here, before those members are destroyed; the base class destructor would run too
    // late.
    ~RecordingConnection() override { Disconnect(); }

    // Messages that arrived before the call count too, since the condition is tested before
    // waiting.
    bool WaitForUnsolicited(size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_ids.size() >= count; });
    }
    std::vector<std::u16string> Unsolicited() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_ids;
    }

  protected:
    // Runs on the receive thread while the test reads from its own, so the list is touched only
    // under the lock.
    void OnReceiveAsync(plat::XmlDocument document) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ids.push_back(IdOf(document));
        m_changed.notify_all();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::u16string> m_ids;
};

// The connections talk to the simulator's mirroring ports: the controller's CSD service for
// "CSDP", the proofer's DFE port for "BRSQ" and its UI port for "USER". Every message comes
// back as it was sent (so a response carries the request's id), unless a fault rule of the
// port says otherwise.
class XMLConnectionTest : public TransportTest {
  protected:
    void SetUp() override {
        TransportTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the mirror would be switched on in a simulator that may not exist.
        if (!HasFatalFailure())
            MirrorAll();
    }
    // Services other than CSDP and BRSQ fall through to the UI port.
    int PortFor(uint32_t service) const {
        return service == msg::kServiceCSDP   ? CsdPort()
               : service == msg::kServiceBRSQ ? DfePort()
                                              : UiPort();
    }
    // The simulator's record of the port a connection of that service talks to.
    tavrin_test::SimTraffic Port(uint32_t service) const {
        return service == msg::kServiceCSDP ? Csd() : service == msg::kServiceBRSQ ? Dfe() : Ui();
    }
    // A fault rule of the port a connection of that service talks to.
    void SpoilAnswer(uint32_t service, sim::Fault fault, int count = 1) {
        // An empty name selects the controller's service. The exchange "any" lets the rule apply
        // whatever type of message the test sends.
        Spoil(service == msg::kServiceCSDP ? "" : "Prf", "any", std::move(fault), count);
    }
    // Records the port and the simulator's connection number for Name and Sent, which therefore
    // describe the connection opened last. Tests that open a second one must read the first one's
    // record before that.
    void Open(CXMLConnection& connection) {
        m_port = PortFor(connection.GetServiceCode());
        connection.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", m_port, true);
        m_connection = ConnectionOf(connection.GetSocket().GetHandle());
        ASSERT_NE(m_connection, 0);
    }
    std::string Name() const { return "Ctrl(127.0.0.1:" + std::to_string(m_port) + ")"; }
    // The messages the simulator has read on the newest connection, once `count` have come.
    std::vector<sim::TrafficEvent> Sent(uint32_t service, size_t count) const {
        // The wait may end with fewer messages than asked for, so callers check the size before
        // they index.
        return Port(service).OfConnection(m_connection, count);
    }

    // Waits until the receive thread has ended.
    static bool ReceiveThreadEnds(const CXMLConnection& connection) {
        // Waits on the thread's handle, so anything the thread logged or stored before its end can
        // be read afterwards without another wait.
        return plat::WaitForSingleObject(connection.GetReceiveThread().GetThreadHandle(), 5000) ==
               plat::WAIT_OBJECT_0;
    }

    int m_port = 0;
    int m_connection = 0;
};

TEST_F(XMLConnectionTest, ResponsesFindTheirRequestByKey) {
    RecordingConnection connection(msg::kServiceBRSQ);
    Open(connection);
    // The first answer is held back until the second has gone: answered in the opposite order.
    SpoilAnswer(msg::kServiceBRSQ, {sim::FaultKind::kLate});
    const plat::XmlDocument a = Doc(u"Request", u"a");
    const plat::XmlDocument b = Doc(u"Request", u"b");
    // The tasks hold references to the documents and the connection. They are declared later and
    // so destroyed first, and their destructors wait, so the references stay valid even if an
    // ASSERT leaves the test early.
    auto first = std::async(std::launch::async,
                            [&] { return connection.SendAndWait(msg::kTypePCAP, &a, 5000); });
    // The second request starts only when the first has arrived. That fixes the keys, 1 for "a"
    // and 2 for "b", and makes the fault rule hit the answer to "a".
    ASSERT_EQ(Sent(msg::kServiceBRSQ, 1).size(), 1u);
    auto second = std::async(std::launch::async,
                             [&] { return connection.SendAndWait(msg::kTypePCAP, &b, 5000); });
    const std::vector<sim::TrafficEvent> sent = Sent(msg::kServiceBRSQ, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.service, msg::kServiceBRSQ);
    EXPECT_EQ(sent[0].header.key, 1u);
    EXPECT_EQ(sent[1].header.key, 2u);
    // The answers arrive as "b" then "a", so pairing by order of arrival would swap the two ids.
    EXPECT_EQ(IdOf(first.get()), u"a");
    EXPECT_EQ(IdOf(second.get()), u"b");
    EXPECT_TRUE(connection.Unsolicited().empty());
}

TEST_F(XMLConnectionTest, UserConnectionMatchesByTypeAndTakesKeyZeroAsAResponse) {
    RecordingConnection connection(msg::kServiceUSER);
    Open(connection);
    // On the other services an answer with key 0 is unsolicited. Here the type XREQ alone decides,
    // so the waiter must still get it.
    SpoilAnswer(msg::kServiceUSER, WithKey(0));
    const plat::XmlDocument request = Doc(u"Request", u"u");
    auto response = std::async(std::launch::async,
                               [&] { return connection.SendAndWait(kXREQ, &request, 5000); });
    EXPECT_EQ(IdOf(response.get()), u"u");
    EXPECT_EQ(Sent(msg::kServiceUSER, 1).size(), 1u);
    // Confirms that the answer was not also handed out as an unsolicited message.
    EXPECT_TRUE(connection.Unsolicited().empty());
}

// What the port sends back with nKey 0 is a message the server sent on its own.
TEST_F(XMLConnectionTest, KeyZeroGoesToOnReceiveAsync) {
    const plat::XmlDocument push = Doc(u"Response", u"push");
    for (const uint32_t service : {msg::kServiceCSDP, msg::kServiceBRSQ}) {
        SCOPED_TRACE(msg::FourCCText(service));
        RecordingConnection connection(service);
        Open(connection);
        SpoilAnswer(service, WithKey(0));
        (void)connection.SendAndWait(msg::kTypePCAP, &push, nullptr, 0);
        ASSERT_TRUE(connection.WaitForUnsolicited(1));
        EXPECT_EQ(connection.Unsolicited(), std::vector<std::u16string>{u"push"});
    }
    // The base class logs and drops it.
    LogCapture log;
    // Uses the base class directly, since the recording class overrides the handler under test.
    CXMLConnection plain(msg::kServiceCSDP);
    Open(plain);
    SpoilAnswer(msg::kServiceCSDP, WithKey(0));
    plat::XmlDocument note = plat::XmlDocument::Create(u"Note");
    // The log shows the document's text and not its markup, hence "XML=hello" below.
    note.Root().SetText(u"hello");
    (void)plain.SendAndWait(kXREQ, &note, nullptr, 0);
    EXPECT_TRUE(log.WaitFor("Received unexpected XML message. server=" + Name() + " XML=hello"));
}

TEST_F(XMLConnectionTest, ResponseOfAnotherTypeIsDeliveredWithAWarning) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    sim::Fault otherType{sim::FaultKind::kWrongType};
    // On this service the key selects the waiter. The type is only compared afterwards, so a
    // mismatch costs a warning but not the answer.
    otherType.type = msg::kTypePRFS;
    SpoilAnswer(msg::kServiceBRSQ, otherType);
    const plat::XmlDocument request = Doc(u"Request", u"t");
    auto response = std::async(
        std::launch::async, [&] { return connection.SendAndWait(msg::kTypePCAP, &request, 5000); });
    EXPECT_EQ(IdOf(response.get()), u"t");
    // The codes are the four letters of each type as ASCII bytes: 0x50 0x52 0x46 0x53 is "PRFS"
    // and 0x50 0x43 0x41 0x50 is "PCAP".
    EXPECT_TRUE(log.WaitFor("Matching against unexpected response. server=" + Name() +
                            " response=0x50524653 when expected=0x50434150"));
}

TEST_F(XMLConnectionTest, TimedOutRequestReturnsNothingAndItsLateResponseIsDropped) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceCSDP);
    Open(connection);
    // The answer comes long after the request's 200 ms.
    sim::Fault late{sim::FaultKind::kDelay};
    late.delayMs = 1000;
    late.body = "<Late/>";
    SpoilAnswer(msg::kServiceCSDP, late);
    const plat::XmlDocument request = Doc(u"Request", u"late");
    // A time-out is reported as an empty document, not as an exception.
    EXPECT_FALSE(connection.SendAndWait(kXREQ, &request, 200));
    EXPECT_TRUE(
        log.Contains("Timeout detected after 200 mSecs waiting for nKey=0x1 from " + Name()));
    // The late answer comes about 800 ms after the request gave up, so the test has to wait for
    // this line, whereas the time-out line is already there.
    EXPECT_TRUE(
        log.WaitFor("Ignoring unexpected response. server=" + Name() + " nKey=0x1 pDoc=<Late/>"));

    // The connection goes on working.
    sim::Fault reply{sim::FaultKind::kReply};
    // The reply has an id of its own, while the request says "late". Receiving "next" shows that
    // this reply, and not an echo, reached the waiter.
    reply.body = "<Response id=\"next\"/>";
    SpoilAnswer(msg::kServiceCSDP, reply);
    auto next = std::async(std::launch::async,
                           [&] { return connection.SendAndWait(kXREQ, &request, 5000); });
    const std::vector<sim::TrafficEvent> sent = Sent(msg::kServiceCSDP, 2);
    ASSERT_EQ(sent.size(), 2u);
    // The timed-out request used up key 1. Were the key given out again, a late answer could be
    // taken for the reply to a newer request.
    EXPECT_EQ(sent[1].header.key, 2u);
    EXPECT_EQ(IdOf(next.get()), u"next");
}

// The raster data after a "PRFD" body follows no framing the simulator reads: this test
// reads the raw stream.
TEST_F(XMLConnectionTest, ZeroTimeOutSendsWithoutWaiting) {
    LogCapture log;
    RawServer server;
    CXMLConnection connection(msg::kServiceBRSQ);
    connection.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", server.Port(), true);
    // Connecting before accepting works on one thread, because the kernel completes the connection
    // from the listen queue.
    const std::unique_ptr<RawPeer> peer = server.Accept();
    ASSERT_NE(peer, nullptr);
    const plat::XmlDocument data = Doc(u"Data", u"d");
    // Data shorthand: nothing awaited, the length comes back.
    EXPECT_EQ(connection.SendAndWait(msg::kTypePRFD, &data, "12345", 5), 5);
    auto m = peer->ReadMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.type, msg::kTypePRFD);
    char trailing[5];
    // The five bytes lie behind the body and are not part of the length in the header, so
    // ReadMessage leaves them in the stream and they are read separately.
    ASSERT_TRUE(peer->ReadExact(trailing, 5));
    EXPECT_EQ(std::string(trailing, 5), "12345");
    EXPECT_FALSE(log.Contains("Timeout detected"));

    // An expected type with time-out 0 times out at once.
    EXPECT_FALSE(connection.SendAndWait(kXREQ, kXREQ, &data, 0, nullptr, 0));
    EXPECT_TRUE(log.Contains("Timeout detected after 0 mSecs waiting for nKey=0x2"));
}

TEST_F(XMLConnectionTest, KeysWrapToOneAndNeverUseZero) {
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    // Adding one to 0xFFFFFFFF overflows to 0, the key that marks unsolicited messages. The
    // counter must step over it, giving 0xFFFFFFFF, 1, 2.
    connection.SetNextKeyForTesting(0xFFFFFFFFu);
    // With neither document nor data each message is only a header, which is enough to see its
    // key.
    for (int i = 0; i < 3; ++i)
        (void)connection.SendAndWait(msg::kTypePRFD, nullptr, nullptr, 0);
    std::vector<uint32_t> keys;
    for (const sim::TrafficEvent& m : Sent(msg::kServiceBRSQ, 3))
        keys.push_back(m.header.key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{0xFFFFFFFFu, 1u, 2u}));
}

TEST_F(XMLConnectionTest, BrokenStreamEndsTheReceiveThreadWithItsError) {
    // How the answer to one message breaks the stream.
    struct Case {
        const char* name;
        sim::FaultKind kind;
        int bytes;
        uint32_t code;
    };
    // A message that starts but does not finish counts as a receive error, both in the header and
    // in the body. A complete but unreadable body and a closed peer each have a code of their own.
    const Case cases[] = {
        {"partial header", sim::FaultKind::kPartialHeader, 5, ERR_RECEIVE},
        {"stalled body", sim::FaultKind::kPartialBody, 2, ERR_RECEIVE},
        {"malformed body", sim::FaultKind::kMalformed, 0, ERR_INVALID_FORMAT},
        {"peer closed", sim::FaultKind::kClose, 0, ERR_CONNECTION_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the connection, so it is destroyed after it and still collects what the
        // connection logs while ending.
        LogCapture log;
        CXMLConnection connection(msg::kServiceCSDP);
        // Shortens the wait for the rest of an incomplete message, so the stalled cases fail well
        // within the five seconds allowed to ReceiveThreadEnds. Set before connecting, so it
        // applies from the first read.
        connection.SetReceivePollTimeout(300);
        Open(connection);
        sim::Fault fault{c.kind};
        fault.bytes = c.bytes;
        SpoilAnswer(msg::kServiceCSDP, fault);
        // Sent without waiting, so the error has no waiter to go to and must be kept by the
        // receive thread.
        const plat::XmlDocument trigger = Doc(u"Request", u"trigger");
        (void)connection.SendAndWait(kXREQ, &trigger, nullptr, 0);
        ASSERT_TRUE(ReceiveThreadEnds(connection));
        EXPECT_EQ(connection.GetReceiveThread().GetException().Code(), c.code);
        EXPECT_TRUE(log.Contains(Name() + " XML Receive thread stopped abnormally"));
        // A later request must fail with the error that ended the thread, not wait out its second
        // for an answer nobody would read.
        const plat::XmlDocument request = Doc(u"Request", u"x");
        try {
            (void)connection.SendAndWait(kXREQ, &request, 1000);
            FAIL() << "a request went out on a broken connection";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), c.code);
        }
    }
}

TEST_F(XMLConnectionTest, DisconnectSendsQuitAndFailsItsWaitersAtOnce) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    // Without this rule the mirror would answer at once and nobody would be waiting when the
    // connection closes.
    SpoilAnswer(msg::kServiceBRSQ, {sim::FaultKind::kNoAnswer});
    const plat::XmlDocument request = Doc(u"Request", u"w");
    auto waiter = std::async(std::launch::async, [&] {
        return connection.SendAndWait(msg::kTypePCAP, &request, 30000);
    });
    // Makes sure that the request is out and its key registered before Disconnect runs.
    ASSERT_EQ(Sent(msg::kServiceBRSQ, 1).size(), 1u);
    connection.Disconnect();

    EXPECT_TRUE(connection.GetReceiveThread().IsStopped());
    // Code 0 tells an end on request from a failure; the thread must not report the closed socket
    // as its own error.
    EXPECT_EQ(connection.GetReceiveThread().GetException().Code(), 0u);
    EXPECT_FALSE(connection.GetSocket().IsOpen());
    // After the request, the goodbye and nothing after it before the socket closed.
    ASSERT_TRUE(Dfe().WaitForEnd(m_connection));
    // Read after the connection's end, so the list is final and a message following the goodbye
    // would be counted.
    const std::vector<sim::TrafficEvent> sent = Dfe().OfConnection(m_connection);
    ASSERT_EQ(sent.size(), 2u);
    // Comparing the encoded bytes covers service, key, type and length in one step. The goodbye
    // uses a fixed key and not the next one from the counter.
    EXPECT_EQ(HeaderBytes(sent[1].header),
              HeaderBytes(msg::kServiceBRSQ, msg::kCloseKeyCOOK, msg::kTypeQUIT, 0));
    EXPECT_TRUE(m_sim->Violations().empty());
    // The waiter does not sit out its time-out: the closed connection fails it.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    try {
        (void)waiter.get();
        ADD_FAILURE() << "the waiter got no error";
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_CONNECTION_CLOSED);
    }
    // The waiter must be failed by the close itself, and neither a time-out nor an abnormal thread
    // end may be logged on the way.
    EXPECT_FALSE(log.Contains("Timeout detected"));
    EXPECT_FALSE(log.Contains("Unexpected error nWaitStatus"));
    EXPECT_FALSE(log.Contains("abnormally"));
}

TEST_F(XMLConnectionTest, FileRequestsAndTheirFailuresLeaveNoEntryBehind) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceCSDP);
    Open(connection);
    const std::string path = m_dir / "file.bin";
    tavrin_test::WriteTextFile(path, "file-bytes");
    const plat::XmlDocument request = Doc(u"Request", u"f");

    // The file request comes back as an "XREQ" response.
    sim::Fault asResponse{sim::FaultKind::kWrongType};
    // The file request goes out as XFIL but waits for XREQ, so the mirrored type is changed to the
    // one expected.
    asResponse.type = kXREQ;
    SpoilAnswer(msg::kServiceCSDP, asResponse);
    auto response = std::async(std::launch::async, [&] {
        return connection.SendFileAndWait(kXREQ, &request, plat::Utf8ToUtf16(path), 5000);
    });
    EXPECT_EQ(IdOf(response.get()), u"f");
    // The simulator records the request and the file data behind it as two events, hence two
    // entries for one call.
    const std::vector<sim::TrafficEvent> sent = Sent(msg::kServiceCSDP, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.type, msg::kTypeXFIL);
    // Eight bytes come before the content: a 1 and then the file's size, both with the high byte
    // first. "file-bytes" has ten characters, 0x0a. The explicit length 8 is needed because the
    // text starts with zero bytes.
    EXPECT_EQ(sent[1].bytes, std::string("\0\0\0\x01\0\0\0\x0a", 8) + "file-bytes");

    // A request that fails before it is sent takes its entry with it (key 2): its "response"
    // finds nobody waiting. (The controller sends it with key 2, in answer to the next message.)
    EXPECT_THROW(connection.SendFileAndWait(kXREQ, &request, u"/no/such/file", 5000), CException);
    // The failed call already used key 2, so the next message has a different one. An answer with
    // key 2 can match only an entry left behind by the failure, and the log line shows that there
    // is none.
    sim::Fault stray = WithKey(2);
    stray.body = "<Stray/>";
    SpoilAnswer(msg::kServiceCSDP, stray);
    (void)connection.SendAndWait(kXREQ, &request, nullptr, 0);
    EXPECT_TRUE(log.WaitFor("Ignoring unexpected response. server=" + Name() + " nKey=0x2"));
}

TEST_F(XMLConnectionTest, WaiterThatTimesOutRemovesOnlyItsOwnEntry) {
    // On a "USER" connection two requests of one type share a match key: the later one
    // replaces the earlier one's entry. The first gets no answer; the second's comes after
    // the first has timed out.
    CXMLConnection connection(msg::kServiceUSER);
    Open(connection);
    // The two rules are used up in order: the first request gets no answer, the second gets one
    // after a second.
    SpoilAnswer(msg::kServiceUSER, {sim::FaultKind::kNoAnswer});
    sim::Fault afterTheFirst{sim::FaultKind::kDelay};
    afterTheFirst.delayMs = 1000;
    SpoilAnswer(msg::kServiceUSER, afterTheFirst);
    const plat::XmlDocument a = Doc(u"Request", u"a");
    const plat::XmlDocument b = Doc(u"Request", u"b");
    auto first =
        std::async(std::launch::async, [&] { return connection.SendAndWait(kXREQ, &a, 300); });
    // Keeps the order fixed, so that "b" replaces the entry of "a" and not the other way round.
    ASSERT_EQ(Sent(msg::kServiceUSER, 1).size(), 1u);
    auto second =
        std::async(std::launch::async, [&] { return connection.SendAndWait(kXREQ, &b, 10000); });
    // The second request must be registered before the first gives up at 300 ms, as only then is
    // there a foreign entry to remove by mistake.
    ASSERT_EQ(Sent(msg::kServiceUSER, 2).size(), 2u);
    // On giving up, "a" finds the entry of "b" under the shared match key. Removing it by key
    // alone would leave the answer to "b", due about 700 ms later, without a waiter.
    EXPECT_FALSE(first.get());
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(IdOf(second.get()), u"b");
}

TEST_F(XMLConnectionTest, ConcurrentSendersKeepEveryMessageWhole) {
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    constexpr int kThreads = 4;
    constexpr int kRequests = 15;
    std::vector<std::future<int>> senders;
    for (int t = 0; t < kThreads; ++t) {
        // Takes t by value because the loop changes it while the tasks run; everything else is
        // shared by reference.
        senders.push_back(std::async(std::launch::async, [&, t] {
            int good = 0;
            for (int i = 0; i < kRequests; ++i) {
                // Sizes around and well above the initial send buffer.
                const size_t size = static_cast<size_t>((t * kRequests + i) * 9973 % 150000);
                // Letter and number make the id unique to its request. For t = 2 and i = 3 the
                // size is 33 * 9973 % 150000 = 29109, so the id is 29109 times "c" followed by
                // "3".
                const std::u16string id = std::u16string(size, static_cast<char16_t>(u'a' + t)) +
                                          plat::Utf8ToUtf16(std::to_string(i));
                const plat::XmlDocument doc = Doc(u"Request", id);
                try {
                    // Only the request's own id counts, so an answer given to the wrong thread
                    // lowers the total just as a time-out does. An exception ends the loop, since
                    // later sends would fail too.
                    if (IdOf(connection.SendAndWait(msg::kTypePCAP, &doc, 5000)) == id)
                        ++good;
                } catch (const CException&) {
                    break;
                }
            }
            return good;
        }));
    }
    for (auto& s : senders)
        EXPECT_EQ(s.get(), kRequests);
    connection.Disconnect();
    // Every body the proofer read is a document of its own.
    int malformed = 0;
    const std::vector<tavrin_test::SimMessage> received = Dfe().Messages();
    // Four threads with 15 requests each make 60 messages. Two sends running into each other would
    // upset the framing and so this number.
    EXPECT_EQ(received.size(), static_cast<size_t>(kThreads * kRequests));
    for (const tavrin_test::SimMessage& m : received) {
        // Parsing throws on a body that is not well-formed, which is how mixed or cut bodies are
        // found.
        try {
            (void)plat::XmlDocument::Parse(m.body);
        } catch (...) {
            ++malformed;
        }
    }
    EXPECT_EQ(malformed, 0);
}

TEST_F(XMLConnectionTest, ConnectRefusesALiveConnectionButRenewsADroppedOne) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceCSDP);
    Open(connection);
    EXPECT_EQ(plat::Utf16ToUtf8(connection.GetReceiveThread().GetName()), Name() + " XML Receive");
    try {
        // The refusal must leave the existing connection alone, as the simulator is the one to end
        // it below.
        connection.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", CsdPort(), true);
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(log.Contains("Already connected to a server"));

    m_sim->Disconnect({"Ctrl", "", false});
    // The connection counts as live while its receive thread runs, so connecting again before this
    // thread has noticed the close could still be refused.
    ASSERT_TRUE(ReceiveThreadEnds(connection));
    Open(connection);
    const plat::XmlDocument request = Doc(u"Request", u"again");
    // An answer can only arrive through a running receive thread, so this shows that the second
    // Connect started a new one.
    auto response = std::async(std::launch::async,
                               [&] { return connection.SendAndWait(kXREQ, &request, 5000); });
    EXPECT_EQ(IdOf(response.get()), u"again");
}

}  // namespace
