/*
 * Supplies the surroundings of the transport tests: a log collector, a plain loopback server for
 * raw streams, and a fixture that runs the simulator with private settings. Setting up prepares
 * the environment variables and folders first, then starts the simulator with recording already
 * on; tearing down joins the library's threads before the simulator stops. Log lines may arrive on
 * other threads, so the collector shares its list under a mutex and wakes waiters through a
 * condition variable. Blocking reads first poll with a time-out, so a silent peer fails a test and
 * does not hang it.
 */
#include "transport/TransportFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "SimConfig.h"
#include "common/NetNamespace.h"
#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "transport/TcpipSocket.h"

namespace transport_test {

// Registers this object itself as the callback context, so it must stay at its address while
// registered; copying is deleted for that reason.
LogCapture::LogCapture() {
    SetLoggingCallbackPair(&LogCapture::Callback, this);
}

// Clears the callback and does not restore an earlier one, so a capture nested inside another
// would leave the outer one without further lines.
LogCapture::~LogCapture() {
    SetLoggingCallbackPair(nullptr, nullptr);
}

// Static because the logger takes a plain function and a context pointer. A null text is kept as
// an empty line.
void LogCapture::Callback(void* context, int32_t, const char16_t* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_lines.push_back(plat::Utf16ToUtf8(text ? text : u""));
    self->m_changed.notify_all();
}

// Returns a copy made under the lock, so the caller can walk through it while other threads go on
// logging.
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

// The condition is tested before the first wait, so a line logged earlier counts too. It searches
// the list directly, because calling Count here would lock the same non-recursive mutex a second
// time.
bool LogCapture::WaitFor(std::string_view text, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    });
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        // A signal restarts the poll with the full time-out, so an interrupted wait can last
        // longer than asked.
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // Poll reports errors and hang-ups without being asked, so true means that the next read will
    // not block, not that it will yield data.
    return r > 0;
}

RawPeer::~RawPeer() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// All partial reads share one deadline, so a peer sending byte by byte cannot stretch the time. A
// length of 0 succeeds at once, and after a failure the buffer may be partly filled.
bool RawPeer::ReadExact(void* buffer, size_t length, int timeoutMs) {
    auto* p = static_cast<uint8_t*>(buffer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (length > 0) {
        // The cast drops fractions, so less than one millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(m_fd, static_cast<int>(left.count())))
            return false;
        // A result of 0 means that the peer closed, which fails the read just as an error does.
        const ssize_t n = ::recv(m_fd, p, length, 0);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Header and body each get the full time-out, so a call may take up to twice timeoutMs. If the
// body fails, the header is already consumed and the stream cannot be read again from the
// message's start.
std::optional<WireMessage> RawPeer::ReadMessage(int timeoutMs) {
    uint8_t header[msg::kHeaderSize];
    if (!ReadExact(header, sizeof header, timeoutMs))
        return std::nullopt;
    WireMessage m;
    m.header = msg::DecodeHeader(header);
    // Also keeps a negative length away from the cast below, which would turn it into a huge size.
    if (m.header.length > 0) {
        m.body.resize(static_cast<size_t>(m.header.length));
        if (!ReadExact(m.body.data(), m.body.size(), timeoutMs))
            return std::nullopt;
    }
    return m;
}

RawServer::RawServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // The port was left 0, so bind picks a free one and getsockname reads it back into the same
    // structure. The short-circuit keeps these calls in order.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
    m_port = ntohs(a.sin_port);
}

RawServer::~RawServer() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Polls first because accept4 alone would block without limit. Null stands for both a time-out and
// a failed accept; otherwise the caller owns the connection.
std::unique_ptr<RawPeer> RawServer::Accept(int timeoutMs) {
    if (!WaitReadable(m_fd, timeoutMs))
        return nullptr;
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<RawPeer>(fd);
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
    // The size is passed explicitly because the header contains zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

namespace {

// The names "Ctrl" and "Prf" are the keys for the port look-ups and fault rules below. Ports are
// "auto", so they must be asked of the simulator after it has started.
constexpr const char* kTransportLab = R"(<Simulator>
  <Controller name="Ctrl" mac="02-00-00-00-00-0D" address="127.0.0.1" csdPort="auto" announce="false">
    <Proofer name="Prf" protocol="17" dfePort="auto" uiPort="auto" family="Corvane" product="Jet 9"/>
  </Controller>
</Simulator>)";

}  // namespace

void TransportTest::SetUp() {
    TAVRIN_REQUIRE_PRIVATE_NETWORK();
    std::filesystem::create_directories(DataDir());
    ::setenv("TAVRIN_REGISTRY_ROOT", (m_dir / "registry").c_str(), 1);
    ::setenv("TAVRIN_DATA_DIR", DataDir().c_str(), 1);
    plat::XmlInitialize();
    SetLoggingFlags(LOG_FLAGS_DEFAULT);
    m_sim = std::make_unique<sim::Simulator>(sim::ParseConfigText(kTransportLab));
    // Switched on before Start, so that even the first connection is recorded; ConnectionOf relies
    // on that.
    m_sim->RecordTraffic(true);
    m_sim->Start();
}

void TransportTest::TearDown() {
    // Every connection of the test has ended: its receive thread is joined here.
    plat::JoinLibraryThreads(5000);
    SetLoggingFlags(LOG_FLAGS_DEFAULT);
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the simulator may not
    // exist.
    if (m_sim)
        m_sim->Stop();
}

void TransportTest::SetSetting(const char16_t* name, uint32_t value) {
    plat::CRegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, u"Software\\Osmor\\TAVRIN"),
              plat::ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(name, value), plat::ERROR_SUCCESS);
    // The socket module keeps its own copy of the settings, so without this call the new value
    // would have no effect.
    CTcpipSocket::OnRegistryChange();
}

int TransportTest::CsdPort() const {
    return m_sim->CsdPort("Ctrl");
}

int TransportTest::DfePort() const {
    return m_sim->Ports("Ctrl", "Prf").dfe;
}

int TransportTest::UiPort() const {
    return m_sim->Ports("Ctrl", "Prf").ui;
}

int TransportTest::ConnectionOf(int socketFd) const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(socketFd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    const std::string peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    int number = 0;
    m_sim->WaitForTraffic(
        [&](const std::vector<sim::TrafficEvent>& events) {
            // Runs through to the last match, so if a local port was used again the newest
            // connection wins.
            for (const sim::TrafficEvent& event : events) {
                if (event.kind == sim::TrafficEvent::Kind::kConnected && event.peer == peer)
                    number = event.connection;
            }
            return number != 0;
        },
        5000);
    return number;
}

// The rule has to be added before the message whose answer it should change is sent.
void TransportTest::Spoil(const std::string& proofer, std::string exchange, sim::Fault fault,
                          int count) {
    m_sim->AddFault({"Ctrl", proofer, false}, {std::move(exchange), std::move(fault), 0, count});
}

void TransportTest::MirrorAll() {
    // An empty proofer name addresses the controller's own service, which needs its own mirror
    // switch beside the proofer's.
    m_sim->SetMirror({"Ctrl", "", false}, true);
    m_sim->SetMirror({"Ctrl", "Prf", false}, true);
}

plat::XmlDocument TransportTest::VersionCheck() {
    plat::XmlDocument doc = plat::XmlDocument::Create(u"Request");
    doc.Root().SetAttribute(u"type", u"versionCheck");
    doc.Root().SetAttribute(u"protocolGuid", u"{7F3464B0-3361-4DC4-8086-8D7653E67885}");
    return doc;
}

}  // namespace transport_test
