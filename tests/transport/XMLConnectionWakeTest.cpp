// Senders waiting on an XML connection whose receive thread ends: each fails at once with
// what ended it, never after its own time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "api/ErrorCodes.h"
#include "api/Exception.h"
#include "common/TempDir.h"
#include "platform/Kernel.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "transport/MessageHeader.h"
#include "transport/XMLConnection.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough that a waiter that sits it out fails the test.
constexpr uint32_t kWaiterTimeoutMs = 30000;

// One listening socket on 127.0.0.1 and the one connection it accepts.
class Peer {
  public:
    Peer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_listen, 1), 0);
        EXPECT_EQ(::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size), 0);
        m_port = ntohs(a.sin_port);
    }
    ~Peer() {
        Close();
        ::close(m_listen);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int Port() const { return m_port; }
    bool Accept() {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        m_fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        return m_fd >= 0;
    }
    // The header of the next message and its body skipped; the header's nKey.
    uint32_t ReadRequestKey() {
        uint8_t header[msg::kHeaderSize];
        if (!ReadExact(header, sizeof header))
            return 0;
        const msg::MessageHeader h = msg::DecodeHeader(header);
        std::string body(static_cast<size_t>(h.length > 0 ? h.length : 0), '\0');
        return ReadExact(body.data(), body.size()) ? h.key : 0;
    }
    void Write(const std::string& bytes) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Closes with a reset instead of an orderly end of stream.
    void Reset() {
        const linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

  private:
    bool ReadExact(void* buffer, size_t length) {
        auto* p = static_cast<uint8_t*>(buffer);
        while (length > 0) {
            pollfd f{m_fd, POLLIN, 0};
            if (::poll(&f, 1, 5000) != 1)
                return false;
            const ssize_t n = ::recv(m_fd, p, length, 0);
            if (n <= 0)
                return false;
            p += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    int m_listen = -1;
    int m_fd = -1;
    int m_port = 0;
};

std::string Header(uint32_t key, int32_t length) {
    const auto bytes = msg::EncodeHeader({msg::kServiceCSDP, key, msg::kTypeXREQ, length});
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class XMLConnectionWakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TAVRIN_REGISTRY_ROOT", (m_dir / "registry").c_str(), 1);
        ::setenv("TAVRIN_DATA_DIR", m_dir.path().c_str(), 1);
        plat::XmlInitialize();
    }
    void TearDown() override { plat::JoinLibraryThreads(5000); }

    tavrin_test::TempDir m_dir;
};

TEST_F(XMLConnectionWakeTest, WaitersFailAtOnceWithWhatEndedTheReceiveThread) {
    struct Case {
        const char* name;
        // What the peer does once the request has arrived (its key given).
        void (*act)(Peer&, uint32_t key);
        uint32_t code;
    };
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
        connection.Connect(u"Wake", u"Wake", u"127.0.0.1", peer.Port(), false);
        ASSERT_TRUE(peer.Accept());
        const auto start = Clock::now();
        auto waiter = std::async(std::launch::async, [&] {
            return connection.SendAndWait(msg::kTypeXREQ, &request, kWaiterTimeoutMs);
        });
        const uint32_t key = peer.ReadRequestKey();
        ASSERT_NE(key, 0u);
        c.act(peer, key);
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
    connection.Connect(u"Wake", u"Wake", u"127.0.0.1", peer.Port(), false);
    ASSERT_TRUE(peer.Accept());
    const std::string path = m_dir / "file.bin";
    tavrin_test::WriteTextFile(path, "bytes");
    const plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    auto waiter = std::async(std::launch::async, [&] {
        return connection.SendFileAndWait(msg::kTypeXREQ, &request, plat::Utf8ToUtf16(path),
                                          kWaiterTimeoutMs);
    });
    ASSERT_NE(peer.ReadRequestKey(), 0u);
    peer.Close();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_THROW((void)waiter.get(), CException);
}

TEST_F(XMLConnectionWakeTest, AnAnswerThatCameBeforeTheCloseIsDelivered) {
    Peer peer;
    CXMLConnection connection(msg::kServiceCSDP);
    connection.Connect(u"Wake", u"Wake", u"127.0.0.1", peer.Port(), false);
    ASSERT_TRUE(peer.Accept());
    const plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    auto waiter = std::async(std::launch::async, [&] {
        return connection.SendAndWait(msg::kTypeXREQ, &request, kWaiterTimeoutMs);
    });
    const uint32_t key = peer.ReadRequestKey();
    const std::string body = "<Response/>";
    peer.Write(Header(key, static_cast<int32_t>(body.size())) + body);
    peer.Close();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const plat::XmlDocument response = waiter.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response.Root().Name(), u"Response");
}

TEST_F(XMLConnectionWakeTest, AReconnectedConnectionDoesNotFailTheNewRunsWaiters) {
    Peer first;
    CXMLConnection connection(msg::kServiceCSDP);
    connection.Connect(u"Wake", u"Wake", u"127.0.0.1", first.Port(), false);
    ASSERT_TRUE(first.Accept());
    first.Close();
    ASSERT_EQ(plat::WaitForSingleObject(connection.GetReceiveThread().GetThreadHandle(), 5000),
              plat::WAIT_OBJECT_0);

    Peer second;
    connection.Connect(u"Wake", u"Wake", u"127.0.0.1", second.Port(), false);
    ASSERT_TRUE(second.Accept());
    const plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    auto waiter = std::async(std::launch::async, [&] {
        return connection.SendAndWait(msg::kTypeXREQ, &request, kWaiterTimeoutMs);
    });
    const uint32_t key = second.ReadRequestKey();
    const std::string body = "<Response/>";
    second.Write(Header(key, static_cast<int32_t>(body.size())) + body);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    connection.Disconnect();
}

}  // namespace
