// A loopback peer for the connection tests in this folder: one listening socket on 127.0.0.1
// and the one connection it accepts, with reads that give up after 5 s.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "wire/MessageHeader.h"

namespace transport_test {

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

// The header of a "CSDP" "XREQ" message.
inline std::string Header(uint32_t key, int32_t length) {
    const auto bytes = msg::EncodeHeader({msg::kServiceCSDP, key, msg::kTypeXREQ, length});
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace transport_test
