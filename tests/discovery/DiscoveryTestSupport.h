// Pieces shared by the discovery tests: plain UDP peers (a listener on the discovery group, a
// fake controller), response records, a sink that records what discovery hands over, and the
// fixture of the tests that run discovery on its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "common/LogCapture.h"
#include "common/NetNamespace.h"
#include "common/TempDir.h"
#include "discovery/DynamicDiscovery.h"
#include "frame/Logging.h"
#include "platform/Adapters.h"
#include "wire/DiscoveryRecord.h"

namespace disc_test {

// Short protocol times for tests: a request every 200 ms during 2 s.
inline constexpr DiscoveryTiming kFastTiming{200, 2000, 100, 20};

inline sockaddr_in Address(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

inline std::string Dotted(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in sender{};
    int ttl = -1;  // with IP_RECVTTL
};

// A UDP socket of a test peer.
class UdpPeer {
  public:
    // Bound to ip:port; with reuse, SO_REUSEADDR is set first.
    UdpPeer(const char* ip, uint16_t port, bool reuse = true) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (reuse)
            setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        const sockaddr_in local = Address(ip, port);
        m_bound = bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    ~UdpPeer() { close(m_fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool bound() const { return m_bound; }
    bool JoinGroup(const char* adapter = "127.0.0.1") {
        ip_mreq request{};
        inet_pton(AF_INET, disc::kMulticastGroup, &request.imr_multiaddr);
        inet_pton(AF_INET, adapter, &request.imr_interface);
        return setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    }

    void SendTo(const sockaddr_in& to, const void* data, size_t size) const {
        sendto(m_fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void SendTo(const sockaddr_in& to, const disc::DiscoveryRecord& record) const {
        SendTo(to, record.bytes().data(), record.bytes().size());
    }

    // The next datagram within the time-out (up to 2048 bytes).
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout) const {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        Datagram d;
        d.bytes.resize(2048);
        iovec io{d.bytes.data(), d.bytes.size()};
        alignas(cmsghdr) char control[64];
        msghdr m{};
        m.msg_name = &d.sender;
        m.msg_namelen = sizeof d.sender;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(m_fd, &m, 0);
        if (n < 0)
            return std::nullopt;
        d.bytes.resize(static_cast<size_t>(n));
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&d.ttl, CMSG_DATA(c), sizeof d.ttl);
        }
        return d;
    }

  private:
    int m_fd = -1;
    bool m_bound = false;
};

// A response record as a controller sends it.
inline disc::DiscoveryRecord MakeResponse(const std::string& friendlyName, const std::string& mac,
                                          uint8_t seq, bool unicast = false) {
    disc::DiscoveryRecord r;
    r.setCode(disc::kCodeResponse);
    r.setFriendlyName(friendlyName);
    r.setMacAddress(mac);
    r.setCsdPort(30202);
    r.setSeq(seq);
    r.setUnicastFlag(unicast);
    r.setTableFlag(1);
    r.setProoferCount(1);
    r.setEntry(0, {30208, 30209, "Proofer"});
    return r;
}

// Records every response discovery hands over; a hook may throw to test failure handling.
class RecordingSink : public IDiscoveryResponseSink {
  public:
    struct Response {
        disc::DiscoveryRecord record;
        std::u16string friendlyName;
        std::u16string key;
        std::u16string address;
    };

    std::function<void(const disc::DiscoveryRecord&)> hook;

    void ProcessDiscoveryResponse(const disc::DiscoveryRecord& record,
                                  const std::u16string& friendlyName, const std::u16string& key,
                                  const std::u16string& address) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_responses.push_back({record, friendlyName, key, address});
        }
        m_changed.notify_all();
        if (hook)
            hook(record);
    }

    // Waits until at least `count` responses were handed over.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_responses.size() >= count; });
    }
    std::vector<Response> Responses() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_responses;
    }

  private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Response> m_responses;
};

// Discovery on a private network with private settings, its log captured with the detail
// lines.
class DiscoveryFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        setenv("TAVRIN_REGISTRY_ROOT", m_settings.path().c_str(), 1);
        SetLoggingFlags(LOG_FLAGS_DEFAULT | LOG_FLAG_VERBOSE);
        SetLoggingCallbackPair(&tavrin_test::LogCapture::Callback, &m_log);
    }
    void TearDown() override {
        m_discovery.reset();
        SetLoggingCallbackPair(nullptr, nullptr);
        SetLoggingFlags(LOG_FLAGS_DEFAULT);
        plat::SetAdapterEnumeratorForTesting({});
    }

    CDynamicDiscovery& StartDiscovery(const DiscoveryTiming& timing = kFastTiming) {
        m_discovery = std::make_unique<CDynamicDiscovery>(m_sink);
        m_discovery->SetTimingForTesting(timing);
        m_discovery->Start();
        return *m_discovery;
    }

    // The group listener: bound to the group port with address reuse, as a second client.
    static std::unique_ptr<UdpPeer> GroupListener() {
        auto listener = std::make_unique<UdpPeer>("0.0.0.0", disc::kGroupPort);
        EXPECT_TRUE(listener->bound());
        EXPECT_TRUE(listener->JoinGroup());
        return listener;
    }

    tavrin_test::TempDir m_settings;
    tavrin_test::LogCapture m_log;
    RecordingSink m_sink;
    std::unique_ptr<CDynamicDiscovery> m_discovery;
};

}  // namespace disc_test
