#include "transport/TransportFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "transport/TcpipSocket.h"

namespace transport_test {

LogCapture::LogCapture() {
    SetLoggingCallbackPair(&LogCapture::Callback, this);
}

LogCapture::~LogCapture() {
    SetLoggingCallbackPair(nullptr, nullptr);
}

void LogCapture::Callback(void* context, int32_t, const char16_t* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_lines.push_back(plat::Utf16ToUtf8(text ? text : u""));
    self->m_changed.notify_all();
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

size_t LogCapture::Count(std::string_view text) const {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const auto& line : m_lines)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

bool LogCapture::WaitFor(std::string_view text, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    });
}

namespace {

bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace

FakePeer::~FakePeer() {
    Close();
}

void FakePeer::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool FakePeer::ReadExact(void* buffer, size_t length, int timeoutMs) {
    auto* p = static_cast<uint8_t*>(buffer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (length > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(m_fd, static_cast<int>(left.count())))
            return false;
        const ssize_t n = ::recv(m_fd, p, length, 0);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<WireMessage> FakePeer::ReadMessage(int timeoutMs) {
    uint8_t header[msg::kHeaderSize];
    if (!ReadExact(header, sizeof header, timeoutMs))
        return std::nullopt;
    WireMessage m;
    m.header = msg::DecodeHeader(header);
    if (m.header.length > 0) {
        m.body.resize(static_cast<size_t>(m.header.length));
        if (!ReadExact(m.body.data(), m.body.size(), timeoutMs))
            return std::nullopt;
    }
    return m;
}

std::optional<std::string> FakePeer::ReadUntilEof(int timeoutMs) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(m_fd, static_cast<int>(left.count())))
            return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return all;
        if (n < 0)
            return errno == ECONNRESET ? std::optional<std::string>(all) : std::nullopt;
        all.append(buffer, static_cast<size_t>(n));
    }
}

bool FakePeer::NothingArrives(int timeoutMs) {
    return !WaitReadable(m_fd, timeoutMs);
}

void FakePeer::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("fake peer: send failed");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void FakePeer::Send(uint32_t service, uint32_t key, uint32_t type, std::string_view body) {
    Write(HeaderBytes(service, key, type, static_cast<int32_t>(body.size())) + std::string(body));
}

void FakePeer::SendHeader(uint32_t service, uint32_t key, uint32_t type, int32_t length) {
    Write(HeaderBytes(service, key, type, length));
}

FakeServer::FakeServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    m_port = ntohs(a.sin_port);
}

FakeServer::~FakeServer() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<FakePeer> FakeServer::Accept(int timeoutMs) {
    if (!WaitReadable(m_fd, timeoutMs))
        return nullptr;
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<FakePeer>(fd);
}

int UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);  // bound but never listening: a connect is refused
    return ntohs(a.sin_port);
}

std::string HeaderBytes(uint32_t service, uint32_t key, uint32_t type, int32_t length) {
    const auto bytes = msg::EncodeHeader({service, key, type, length});
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TransportTest::SetUp() {
    std::filesystem::create_directories(DataDir());
    ::setenv("TAVRIN_REGISTRY_ROOT", (m_dir / "registry").c_str(), 1);
    ::setenv("TAVRIN_DATA_DIR", DataDir().c_str(), 1);
    plat::XmlInitialize();
    SetLoggingFlags(LOG_FLAGS_DEFAULT);
}

void TransportTest::TearDown() {
    // Every connection of the test has ended: its receive thread is joined here.
    plat::JoinLibraryThreads(5000);
    SetLoggingFlags(LOG_FLAGS_DEFAULT);
}

void TransportTest::SetSetting(const char16_t* name, uint32_t value) {
    plat::CRegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, u"Software\\Osmor\\TAVRIN"),
              plat::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(name, value), plat::ERROR_SUCCESS);
    CTcpipSocket::OnRegistryChange();
}

}  // namespace transport_test
