// Senders waiting on an XML connection whose receive thread ends: each fails at once with
// what ended it, never after its own time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "common/TempDir.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "platform/Kernel.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "transport/LoopbackPeer.h"
#include "transport/XMLConnection.h"
#include "wire/MessageHeader.h"

namespace {

using transport_test::Header;
using transport_test::Peer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough that a waiter that sits it out fails the test.
constexpr uint32_t kWaiterTimeoutMs = 30000;

// Connects the connection to the peer and takes the connection there.
void Open(CXMLConnection& connection, Peer& peer) {
    // Port 0 is never asked for here: the peer must already be listening when it is passed in,
    // since its own port is the target.
    connection.Connect(u"Wake", u"Wake", u"127.0.0.1", peer.Port(), false);
    ASSERT_TRUE(peer.Accept());
}

// A request on its own thread, waiting far longer than any test may take.
std::future<plat::XmlDocument> Request(CXMLConnection& connection,
                                       const plat::XmlDocument& request) {
    // The lambda holds both arguments by reference, so they must outlive the future. A future from
    // std::async blocks in its destructor until the call ends, and callers declare it after the
    // connection, so even an early return from a failed assertion joins the thread first.
    return std::async(std::launch::async, [&] {
        return connection.SendAndWait(msg::kTypeXREQ, &request, kWaiterTimeoutMs);
    });
}

// The key must be the one read from the request, as it pairs the answer with its waiter. The
// header announces exactly the body's byte count.
void Answer(Peer& peer, uint32_t key, const std::string& body) {
    peer.Write(Header(key, static_cast<int32_t>(body.size())) + body);
}

class XMLConnectionWakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TAVRIN_REGISTRY_ROOT", (m_dir / "registry").c_str(), 1);
        ::setenv("TAVRIN_DATA_DIR", m_dir.path().c_str(), 1);
        plat::XmlInitialize();
    }
    // Runs after the test body's connections and peers are destroyed, while m_dir still exists.
    void TearDown() override { plat::JoinLibraryThreads(5000); }

    tavrin_test::TempDir m_dir;
};

// Each case gets a fresh peer and connection, because the case before left its connection broken.
// The error is checked twice: in the waiter and in a later request.
TEST_F(XMLConnectionWakeTest, WaitersFailAtOnceWithWhatEndedTheReceiveThread) {
    struct Case {
        const char* name;
        // What the peer does once the request has arrived (its key given).
        void (*act)(Peer&, uint32_t key);
        uint32_t code;
    };
    // An orderly close gives ERR_CONNECTION_CLOSED even inside a header, and a reset gives
    // ERR_RECEIVE even inside a body. In the last two cases the peer stays connected, and the
    // received data alone ends the run.
    const Case cases[] = {
        {"peer closes", [](Peer& p, uint32_t) { p.Close(); }, ERR_CONNECTION_CLOSED},
        {"peer resets", [](Peer& p, uint32_t) { p.Reset(); }, ERR_RECEIVE},
        {"header cut short, then the peer closes",
         [](Peer& p, uint32_t key) {
             p.Write(Header(key, 10).substr(0, 7));
             p.Close();
         },
         ERR_CONNECTION_CLOSED},
        {"body cut short, then the peer resets",
         [](Peer& p, uint32_t key) {
             // Nine of the 100 announced bytes arrive, so the receive thread still expects 91 when
             // the reset comes.
             p.Write(Header(key, 100) + "<Response");
             p.Reset();
         },
         ERR_RECEIVE},
        {"malformed answer", [](Peer& p, uint32_t key) { p.Write(Header(key, 4) + "<a<b"); },
         ERR_INVALID_FORMAT},
        {"answer above the size limit",
         [](Peer& p, uint32_t key) { p.Write(Header(key, 104857601)); }, ERR_OUT_OF_MEMORY},
    };
    const plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        CXMLConnection connection(msg::kServiceCSDP);
        Open(connection, peer);
        const auto start = Clock::now();
        auto waiter = Request(connection, request);
        // Acting only once the request has arrived makes sure the failure meets a request already
        // under way.
        const uint32_t key = peer.ReadRequestKey();
        ASSERT_NE(key, 0u);
        c.act(peer, key);
        // Ten seconds is well below the waiter's 30, so a waiter that sits out its time-out fails
        // here instead of blocking in get().
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
        try {
            (void)waiter.get();
            ADD_FAILURE() << "the waiter got no error";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), c.code);
            EXPECT_EQ(e.Params().at(0), connection.GetName());
        }
        EXPECT_LT(Clock::now() - start, 5s);
        // The next request fails with the same error before anything is sent.
        try {
            (void)connection.SendAndWait(msg::kTypeXREQ, &request, kWaiterTimeoutMs);
            ADD_FAILURE() << "a request went out on a broken connection";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), c.code);
        }
    }
}

TEST_F(XMLConnectionWakeTest, AFileRequestIsWokenToo) {
    Peer peer;
    CXMLConnection connection(msg::kServiceCSDP);
    Open(connection, peer);
    const std::string path = m_dir / "file.bin";
    tavrin_test::WriteTextFile(path, "bytes");
    const plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    auto waiter = std::async(std::launch::async, [&] {
        return connection.SendFileAndWait(msg::kTypeXREQ, &request, plat::Utf8ToUtf16(path),
                                          kWaiterTimeoutMs);
    });
    // A key shows the file request has reached the peer before it closes.
    ASSERT_NE(peer.ReadRequestKey(), 0u);
    peer.Close();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    // Any CException passes; the code is not compared.
    EXPECT_THROW((void)waiter.get(), CException);
}

TEST_F(XMLConnectionWakeTest, AnAnswerThatCameBeforeTheCloseIsDelivered) {
    Peer peer;
    CXMLConnection connection(msg::kServiceCSDP);
    Open(connection, peer);
    const plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    auto waiter = Request(connection, request);
    // The answer precedes the close in the stream, so the waiter must get the document and not the
    // connection's error.
    Answer(peer, peer.ReadRequestKey(), "<Response/>");
    peer.Close();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const plat::XmlDocument response = waiter.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response.Root().Name(), u"Response");
}

TEST_F(XMLConnectionWakeTest, AReconnectedConnectionDoesNotFailTheNewRunsWaiters) {
    Peer first;
    CXMLConnection connection(msg::kServiceCSDP);
    Open(connection, first);
    first.Close();
    // The first run must be over before reconnecting, so that its recorded error is in place when
    // the second run starts.
    ASSERT_EQ(plat::WaitForSingleObject(connection.GetReceiveThread().GetThreadHandle(), 5000),
              plat::WAIT_OBJECT_0);

    Peer second;
    Open(connection, second);
    const plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    auto waiter = Request(connection, request);
    Answer(second, second.ReadRequestKey(), "<Response/>");
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    // The second peer is destroyed before the connection, so the run is ended here while that peer
    // still exists.
    connection.Disconnect();
}

}  // namespace
