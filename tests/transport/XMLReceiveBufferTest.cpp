// The receive buffer of an XML connection grows with the bytes that arrive: a header that
// claims a body of up to the limit costs nothing until the body comes, a large body that
// comes in pieces arrives whole, and messages that follow each other across the buffer's
// edges arrive whole and in order.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "platform/Kernel.h"
#include "platform/Xml.h"
#include "transport/LoopbackPeer.h"
#include "transport/XMLConnection.h"

namespace {

using namespace std::chrono_literals;
using transport_test::Header;
using transport_test::Peer;

constexpr int32_t kLimit = 104857600;  // the largest body a peer may announce

// Resident memory of the process in bytes.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0;
    size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Waits until the connection's receive thread has read everything the peer sent so far.
bool AllRead(const CXMLConnection& connection) {
    const int fd = const_cast<CXMLConnection&>(connection).GetSocket().GetHandle();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        int pending = -1;
        if (::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class XMLReceiveBufferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TAVRIN_REGISTRY_ROOT", (m_dir / "registry").c_str(), 1);
        ::setenv("TAVRIN_DATA_DIR", m_dir.path().c_str(), 1);
        plat::XmlInitialize();
        m_connection.Connect(u"Buffer", u"Buffer", u"127.0.0.1", m_peer.Port(), false);
        ASSERT_TRUE(m_peer.Accept());
    }
    void TearDown() override {
        m_connection.Disconnect();
        plat::JoinLibraryThreads(5000);
    }

    // Sends a request whose answer the test writes; the future gives the answer.
    std::future<plat::XmlDocument> Request(uint32_t* out_key) {
        auto waiter = std::async(std::launch::async, [this] {
            return m_connection.SendAndWait(msg::kTypeXREQ, &m_request, 60000);
        });
        *out_key = m_peer.ReadRequestKey();
        return waiter;
    }

    tavrin_test::TempDir m_dir;
    Peer m_peer;
    CXMLConnection m_connection{msg::kServiceCSDP};
    const plat::XmlDocument m_request = plat::XmlDocument::Create(u"Request");
};

TEST_F(XMLReceiveBufferTest, AHeaderClaimingTheLimitCostsNothingBeforeTheBodyComes) {
    uint32_t key = 0;
    auto waiter = Request(&key);
    ASSERT_NE(key, 0u);
    const size_t before = ResidentBytes();
    m_peer.Write(Header(key, kLimit) + "<Response>" + std::string(1000, 'x'));
    ASSERT_TRUE(AllRead(m_connection));
    // What arrived is held, not what the header claims.
    EXPECT_LT(ResidentBytes(), before + 16 * 1024 * 1024);
    m_peer.Close();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    try {
        (void)waiter.get();
        ADD_FAILURE() << "a cut body gave an answer";
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_CONNECTION_CLOSED);
    }
}

TEST_F(XMLReceiveBufferTest, ALargeBodyInPiecesArrivesWhole) {
    uint32_t key = 0;
    auto waiter = Request(&key);
    ASSERT_NE(key, 0u);
    // Several doublings of the buffer, each piece after the receive thread read the last.
    const std::string text(3 * 1024 * 1024 + 17, 'y');
    const std::string body = "<Response>" + text + "</Response>";
    m_peer.Write(Header(key, static_cast<int32_t>(body.size())));
    for (size_t at = 0; at < body.size(); at += 700 * 1024) {
        m_peer.Write(body.substr(at, 700 * 1024));
        ASSERT_TRUE(AllRead(m_connection));
    }
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    const plat::XmlDocument response = waiter.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response.Root().Text().size(), text.size());

    // The connection goes on with small messages after the large one.
    auto next = Request(&key);
    const std::string small = "<Small/>";
    m_peer.Write(Header(key, static_cast<int32_t>(small.size())) + small);
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(next.get().Root().Name(), u"Small");
}

// Keeps the unsolicited messages it receives.
class CCollectingConnection : public CXMLConnection {
  public:
    CCollectingConnection() : CXMLConnection(msg::kServiceCSDP) {}
    ~CCollectingConnection() override { Disconnect(); }

    // The texts of the first `count` messages, once that many came (empty after 30 s).
    std::vector<std::u16string> Await(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_arrived.wait_for(lock, 30s, [&] { return m_texts.size() >= count; }))
            return {};
        return m_texts;
    }

  protected:
    void OnReceiveAsync(plat::XmlDocument document) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(document.Root().Text());
        m_arrived.notify_all();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::u16string> m_texts;
};

TEST_F(XMLReceiveBufferTest, MessagesAcrossTheBufferEdgesArriveWholeAndInOrder) {
    CCollectingConnection connection;
    transport_test::Peer peer;
    connection.Connect(u"Edges", u"Edges", u"127.0.0.1", peer.Port(), false);
    ASSERT_TRUE(peer.Accept());
    // Bodies around the first buffer size and its doublings, one stream written at once and
    // then once more message by message.
    const std::vector<size_t> sizes = {30000, 60000, 65519, 65520, 65541, 100, 131072, 5, 70000};
    std::string stream;
    std::vector<std::u16string> expected;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string text(sizes[i], static_cast<char>('a' + i));
        const std::string body = "<M>" + text + "</M>";
        stream += Header(0, static_cast<int32_t>(body.size())) + body;
        expected.emplace_back(text.begin(), text.end());
    }
    peer.Write(stream);
    for (size_t at = 0; at < stream.size(); at += 65536 + 7)
        peer.Write(stream.substr(at, 65536 + 7));
    const std::vector<std::u16string> once = expected;
    expected.insert(expected.end(), once.begin(), once.end());
    const std::vector<std::u16string> texts = connection.Await(expected.size());
    ASSERT_EQ(texts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(texts[i] == expected[i]) << "message " << i;
    connection.Disconnect();
}

}  // namespace
