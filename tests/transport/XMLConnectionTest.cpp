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

using transport_test::FakePeer;
using transport_test::FakeServer;
using transport_test::HeaderBytes;
using transport_test::LogCapture;
using transport_test::TransportTest;
using transport_test::WireMessage;

constexpr uint32_t kXREQ = msg::kTypeXREQ;

plat::XmlDocument Doc(const char16_t* root, std::u16string_view id) {
    plat::XmlDocument doc = plat::XmlDocument::Create(root);
    doc.Root().SetAttribute(u"id", id);
    return doc;
}

std::u16string IdOf(const plat::XmlDocument& doc) {
    return doc ? doc.Root().AttributeOr(u"id", u"") : u"<none>";
}

// The id attribute of a received body.
std::u16string IdOf(const WireMessage& m) {
    return IdOf(plat::XmlDocument::Parse(m.body));
}

std::string Reply(std::u16string_view id) {
    return "<Response id=\"" + plat::Utf16ToUtf8(id) + "\"/>";
}

// Keeps what arrives without being asked for.
class RecordingConnection : public CXMLConnection {
  public:
    using CXMLConnection::CXMLConnection;
    ~RecordingConnection() override { Disconnect(); }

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

class XMLConnectionTest : public TransportTest {
  protected:
    void Open(CXMLConnection& connection) {
        connection.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", m_server.Port(), true);
        m_peer = m_server.Accept();
        ASSERT_NE(m_peer, nullptr);
    }
    std::string Name() const { return "Ctrl(127.0.0.1:" + std::to_string(m_server.Port()) + ")"; }

    // Waits until the receive thread has ended.
    static bool ReceiveThreadEnds(const CXMLConnection& connection) {
        return plat::WaitForSingleObject(connection.GetReceiveThread().GetThreadHandle(), 5000) ==
               plat::WAIT_OBJECT_0;
    }

    FakeServer m_server;
    std::unique_ptr<FakePeer> m_peer;
};

TEST_F(XMLConnectionTest, ResponsesFindTheirRequestByKey) {
    RecordingConnection connection(msg::kServiceBRSQ);
    Open(connection);
    const plat::XmlDocument a = Doc(u"Request", u"a");
    const plat::XmlDocument b = Doc(u"Request", u"b");
    auto first = std::async(std::launch::async,
                            [&] { return connection.SendAndWait(msg::kTypePCAP, &a, 5000); });
    auto m1 = m_peer->ReadMessage();
    auto second = std::async(std::launch::async,
                             [&] { return connection.SendAndWait(msg::kTypePCAP, &b, 5000); });
    auto m2 = m_peer->ReadMessage();
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->header.service, msg::kServiceBRSQ);
    EXPECT_EQ(m1->header.key, 1u);
    EXPECT_EQ(m2->header.key, 2u);
    // Answered in the opposite order.
    m_peer->Send(msg::kServiceBRSQ, m2->header.key, msg::kTypePCAP, Reply(IdOf(*m2)));
    m_peer->Send(msg::kServiceBRSQ, m1->header.key, msg::kTypePCAP, Reply(IdOf(*m1)));
    EXPECT_EQ(IdOf(first.get()), u"a");
    EXPECT_EQ(IdOf(second.get()), u"b");
    EXPECT_TRUE(connection.Unsolicited().empty());
}

TEST_F(XMLConnectionTest, UserConnectionMatchesByTypeAndTakesKeyZeroAsAResponse) {
    RecordingConnection connection(msg::kServiceUSER);
    Open(connection);
    const plat::XmlDocument request = Doc(u"Request", u"u");
    auto response = std::async(std::launch::async,
                               [&] { return connection.SendAndWait(kXREQ, &request, 5000); });
    ASSERT_TRUE(m_peer->ReadMessage());
    m_peer->Send(msg::kServiceUSER, 0, kXREQ, Reply(u"u"));
    EXPECT_EQ(IdOf(response.get()), u"u");
    EXPECT_TRUE(connection.Unsolicited().empty());
}

TEST_F(XMLConnectionTest, KeyZeroGoesToOnReceiveAsync) {
    for (const uint32_t service : {msg::kServiceCSDP, msg::kServiceBRSQ}) {
        SCOPED_TRACE(msg::FourCCText(service));
        RecordingConnection connection(service);
        Open(connection);
        m_peer->Send(service, 0, msg::kTypePCAP, Reply(u"push"));
        ASSERT_TRUE(connection.WaitForUnsolicited(1));
        EXPECT_EQ(connection.Unsolicited(), std::vector<std::u16string>{u"push"});
    }
    // The base class logs and drops it.
    LogCapture log;
    CXMLConnection plain(msg::kServiceCSDP);
    Open(plain);
    m_peer->Send(msg::kServiceCSDP, 0, kXREQ, "<Note>hello</Note>");
    EXPECT_TRUE(log.WaitFor("Received unexpected XML message. server=" + Name() + " XML=hello"));
}

TEST_F(XMLConnectionTest, ResponseOfAnotherTypeIsDeliveredWithAWarning) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    const plat::XmlDocument request = Doc(u"Request", u"t");
    auto response = std::async(
        std::launch::async, [&] { return connection.SendAndWait(msg::kTypePCAP, &request, 5000); });
    auto m = m_peer->ReadMessage();
    ASSERT_TRUE(m);
    m_peer->Send(msg::kServiceBRSQ, m->header.key, msg::kTypePRFS, Reply(u"t"));
    EXPECT_EQ(IdOf(response.get()), u"t");
    EXPECT_TRUE(log.WaitFor("Matching against unexpected response. server=" + Name() +
                            " response=0x50524653 when expected=0x50434150"));
}

TEST_F(XMLConnectionTest, TimedOutRequestReturnsNothingAndItsLateResponseIsDropped) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceCSDP);
    Open(connection);
    const plat::XmlDocument request = Doc(u"Request", u"late");
    EXPECT_FALSE(connection.SendAndWait(kXREQ, &request, 200));
    EXPECT_TRUE(
        log.Contains("Timeout detected after 200 mSecs waiting for nKey=0x1 from " + Name()));

    auto m = m_peer->ReadMessage();
    ASSERT_TRUE(m);
    m_peer->Send(msg::kServiceCSDP, m->header.key, kXREQ, "<Late/>");
    EXPECT_TRUE(
        log.WaitFor("Ignoring unexpected response. server=" + Name() + " nKey=0x1 pDoc=<Late/>"));

    // The connection goes on working.
    auto next = std::async(std::launch::async,
                           [&] { return connection.SendAndWait(kXREQ, &request, 5000); });
    m = m_peer->ReadMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.key, 2u);
    m_peer->Send(msg::kServiceCSDP, 2, kXREQ, Reply(u"next"));
    EXPECT_EQ(IdOf(next.get()), u"next");
}

TEST_F(XMLConnectionTest, ZeroTimeOutSendsWithoutWaiting) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    const plat::XmlDocument data = Doc(u"Data", u"d");
    // Data shorthand: nothing awaited, the length comes back.
    EXPECT_EQ(connection.SendAndWait(msg::kTypePRFD, &data, "12345", 5), 5);
    auto m = m_peer->ReadMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.type, msg::kTypePRFD);
    char trailing[5];
    ASSERT_TRUE(m_peer->ReadExact(trailing, 5));
    EXPECT_EQ(std::string(trailing, 5), "12345");
    EXPECT_FALSE(log.Contains("Timeout detected"));

    // An expected type with time-out 0 times out at once.
    EXPECT_FALSE(connection.SendAndWait(kXREQ, kXREQ, &data, 0, nullptr, 0));
    EXPECT_TRUE(log.Contains("Timeout detected after 0 mSecs waiting for nKey=0x2"));
}

TEST_F(XMLConnectionTest, KeysWrapToOneAndNeverUseZero) {
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    connection.SetNextKeyForTesting(0xFFFFFFFFu);
    for (int i = 0; i < 3; ++i)
        (void)connection.SendAndWait(msg::kTypePRFD, nullptr, nullptr, 0);
    std::vector<uint32_t> keys;
    for (int i = 0; i < 3; ++i) {
        auto m = m_peer->ReadMessage();
        ASSERT_TRUE(m);
        keys.push_back(m->header.key);
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{0xFFFFFFFFu, 1u, 2u}));
}

TEST_F(XMLConnectionTest, BrokenStreamEndsTheReceiveThreadWithItsError) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closePeer;
        uint32_t code;
    };
    const Case cases[] = {
        {"partial header", HeaderBytes(msg::kServiceCSDP, 1, kXREQ, 10).substr(0, 5), false,
         ERR_RECEIVE},
        {"stalled body", HeaderBytes(msg::kServiceCSDP, 1, kXREQ, 10) + "<a", false, ERR_RECEIVE},
        {"malformed body", HeaderBytes(msg::kServiceCSDP, 1, kXREQ, 4) + "<a<b", false,
         ERR_INVALID_FORMAT},
        {"peer closed", "", true, ERR_CONNECTION_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CXMLConnection connection(msg::kServiceCSDP);
        connection.SetReceivePollTimeout(300);
        Open(connection);
        m_peer->Write(c.bytes);
        if (c.closePeer)
            m_peer->Close();
        ASSERT_TRUE(ReceiveThreadEnds(connection));
        EXPECT_EQ(connection.GetReceiveThread().GetException().Code(), c.code);
        EXPECT_TRUE(log.Contains(Name() + " XML Receive thread stopped abnormally"));
        const plat::XmlDocument request = Doc(u"Request", u"x");
        try {
            (void)connection.SendAndWait(kXREQ, &request, 1000);
            FAIL() << "a request went out on a broken connection";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), c.code);
        }
    }
}

TEST_F(XMLConnectionTest, DisconnectSendsQuitAndLeavesWaitersToTheirTimeOut) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    const plat::XmlDocument request = Doc(u"Request", u"w");
    auto waiter = std::async(std::launch::async,
                             [&] { return connection.SendAndWait(msg::kTypePCAP, &request, 400); });
    ASSERT_TRUE(m_peer->ReadMessage());
    connection.Disconnect();

    EXPECT_TRUE(connection.GetReceiveThread().IsStopped());
    EXPECT_EQ(connection.GetReceiveThread().GetException().Code(), 0u);
    EXPECT_FALSE(connection.GetSocket().IsOpen());
    EXPECT_EQ(m_peer->ReadUntilEof(),
              HeaderBytes(msg::kServiceBRSQ, msg::kCloseKeyCOOK, msg::kTypeQUIT, 0));
    // The waiter's event outlives the emptied table: it ends by its time-out, not by a failed wait.
    EXPECT_FALSE(waiter.get());
    EXPECT_TRUE(log.Contains("Timeout detected after 400 mSecs"));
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

    auto response = std::async(std::launch::async, [&] {
        return connection.SendFileAndWait(kXREQ, &request, plat::Utf8ToUtf16(path), 5000);
    });
    auto m = m_peer->ReadMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.type, msg::kTypeXFIL);
    std::string block(8 + 10, '\0');
    ASSERT_TRUE(m_peer->ReadExact(block.data(), block.size()));
    EXPECT_EQ(block, std::string("\0\0\0\x01\0\0\0\x0a", 8) + "file-bytes");
    m_peer->Send(msg::kServiceCSDP, m->header.key, kXREQ, Reply(u"f"));
    EXPECT_EQ(IdOf(response.get()), u"f");

    // A request that fails before it is sent takes its entry with it (key 2): its "response"
    // finds nobody waiting.
    EXPECT_THROW(connection.SendFileAndWait(kXREQ, &request, u"/no/such/file", 5000), CException);
    m_peer->Send(msg::kServiceCSDP, 2, kXREQ, "<Stray/>");
    EXPECT_TRUE(log.WaitFor("Ignoring unexpected response. server=" + Name() + " nKey=0x2"));
}

TEST_F(XMLConnectionTest, WaiterThatTimesOutRemovesOnlyItsOwnEntry) {
    // On a "USER" connection two requests of one type share a match key: the later one
    // replaces the earlier one's entry.
    CXMLConnection connection(msg::kServiceUSER);
    Open(connection);
    const plat::XmlDocument a = Doc(u"Request", u"a");
    const plat::XmlDocument b = Doc(u"Request", u"b");
    auto first =
        std::async(std::launch::async, [&] { return connection.SendAndWait(kXREQ, &a, 300); });
    ASSERT_TRUE(m_peer->ReadMessage());
    auto second =
        std::async(std::launch::async, [&] { return connection.SendAndWait(kXREQ, &b, 10000); });
    ASSERT_TRUE(m_peer->ReadMessage());
    EXPECT_FALSE(first.get());
    m_peer->Send(msg::kServiceUSER, 0, kXREQ, Reply(u"b"));
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(IdOf(second.get()), u"b");
}

TEST_F(XMLConnectionTest, ConcurrentSendersKeepEveryMessageWhole) {
    CXMLConnection connection(msg::kServiceBRSQ);
    Open(connection);
    // The server checks that every body is a document of its own and echoes it.
    std::atomic<int> malformed{0};
    std::thread echo([&] {
        while (auto m = m_peer->ReadMessage()) {
            if (m->header.type == msg::kTypeQUIT)
                break;
            try {
                (void)plat::XmlDocument::Parse(m->body);
                m_peer->Send(m->header.service, m->header.key, m->header.type, m->body);
            } catch (...) {
                ++malformed;
                m_peer->Close();  // every later request fails at once
                break;
            }
        }
    });
    constexpr int kThreads = 4;
    constexpr int kRequests = 15;
    std::vector<std::future<int>> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.push_back(std::async(std::launch::async, [&, t] {
            int good = 0;
            for (int i = 0; i < kRequests; ++i) {
                // Sizes around and well above the initial send buffer.
                const size_t size = static_cast<size_t>((t * kRequests + i) * 9973 % 150000);
                const std::u16string id = std::u16string(size, static_cast<char16_t>(u'a' + t)) +
                                          plat::Utf8ToUtf16(std::to_string(i));
                const plat::XmlDocument doc = Doc(u"Request", id);
                try {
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
    echo.join();
    EXPECT_EQ(malformed.load(), 0);
}

TEST_F(XMLConnectionTest, ConnectRefusesALiveConnectionButRenewsADroppedOne) {
    LogCapture log;
    CXMLConnection connection(msg::kServiceCSDP);
    Open(connection);
    EXPECT_EQ(plat::Utf16ToUtf8(connection.GetReceiveThread().GetName()), Name() + " XML Receive");
    try {
        connection.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", m_server.Port(), true);
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(log.Contains("Already connected to a server"));

    m_peer->Close();
    ASSERT_TRUE(ReceiveThreadEnds(connection));
    Open(connection);
    const plat::XmlDocument request = Doc(u"Request", u"again");
    auto response = std::async(std::launch::async,
                               [&] { return connection.SendAndWait(kXREQ, &request, 5000); });
    auto m = m_peer->ReadMessage();
    ASSERT_TRUE(m);
    m_peer->Send(msg::kServiceCSDP, m->header.key, kXREQ, Reply(u"again"));
    EXPECT_EQ(IdOf(response.get()), u"again");
}

}  // namespace
