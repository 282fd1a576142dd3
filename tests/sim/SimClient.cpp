/*
 * Gives the tests plain blocking sockets to talk to a simulator, the XML requests to send, and a
 * fixture that runs the simulator. StartSim must come first, because Csd and Dfe ask the simulator
 * for its addresses and ports before they connect. TCP messages go out as header plus body through
 * SendRaw, and come back through ReceiveSome, ReceiveExactly and Receive, each built on the one
 * before. Bad addresses and failed connects, binds or group joins throw, while reads that time out
 * give an empty or short result. Log lines reach the tests through a sink that TearDown removes
 * after stopping the simulator.
 */
#include "SimClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "common/NetNamespace.h"
#include "platform/Text.h"

namespace simtest {
namespace {

// Takes a dotted IPv4 address and a port in host byte order. inet_pton looks up no names, so
// "localhost" throws.
sockaddr_in Endpoint(const char* address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &endpoint.sin_addr) != 1)
        throw std::invalid_argument(address);
    return endpoint;
}

// Also true when the peer has closed or the socket has an error, since poll reports those unasked;
// the recv that follows then returns at once. A time-out and a failed poll both give false.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// Never negative, because poll takes a negative time-out as "wait for ever". Part milliseconds are
// cut off, so 0.9 ms left gives 0, which still lets poll look once without waiting.
int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

TcpClient::TcpClient(const std::string& address, uint16_t port)
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in endpoint = Endpoint(address.c_str(), port);
    if (::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof(endpoint)) != 0)
        throw std::runtime_error("connect " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
}

// The result of SendRaw is not passed on, so a broken connection shows only when the expected
// reply does not come.
void TcpClient::Send(uint32_t service, uint32_t key, uint32_t type, std::string_view body) {
    SendWithTrailer(service, key, type, body, {});
}

void TcpClient::SendWithTrailer(uint32_t service, uint32_t key, uint32_t type,
                                std::string_view body, std::string_view trailer) {
    // The length counts the body alone. With a 10-byte body and a 4-byte trailer the header says
    // 10, and 14 bytes follow it.
    const auto head = msg::EncodeHeader({service, key, type, static_cast<int32_t>(body.size())});
    std::string wire(reinterpret_cast<const char*>(head.data()), head.size());
    wire.append(body);
    wire.append(trailer);
    SendRaw(wire);
}

bool TcpClient::SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop drops what went out and sends the
        // rest. MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process.
        const ssize_t n = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string TcpClient::ReceiveSome(size_t size, int timeoutMs) {
    if (!Readable(m_fd.get(), timeoutMs))
        return {};
    std::string buffer(size, '\0');
    const ssize_t n = ::recv(m_fd.get(), buffer.data(), size, 0);
    // Cuts the buffer to what arrived. Close and error both leave it empty, just like a time-out,
    // so callers cannot tell these apart.
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

std::string TcpClient::ReceiveExactly(size_t size, int timeoutMs) {
    // Fixed once, so that many small pieces cannot stretch the wait beyond timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string result;
    while (result.size() < size) {
        // Asks only for the missing bytes, for example 6 after 4 of 10, so the start of a
        // following message stays in the socket for the next call.
        const std::string piece = ReceiveSome(size - result.size(), Remaining(deadline));
        if (piece.empty())
            break;
        result += piece;
    }
    return result;
}

std::optional<Reply> TcpClient::Receive(int timeoutMs) {
    // Header and body share this deadline: if the header takes 3000 of 5000 ms, about 2000 are
    // left for the body. Bytes read before a time-out are dropped, so after an empty result the
    // stream may no longer stand at the start of a message.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string head = ReceiveExactly(msg::kHeaderSize, timeoutMs);
    if (head.size() != msg::kHeaderSize)
        return std::nullopt;
    Reply reply;
    reply.header = msg::DecodeHeader(reinterpret_cast<const uint8_t*>(head.data()));
    // The length is signed. Zero or less means no body is read; a negative value would otherwise
    // turn into a huge size in the cast.
    if (reply.header.length > 0) {
        reply.body = ReceiveExactly(static_cast<size_t>(reply.header.length), Remaining(deadline));
        if (reply.body.size() != static_cast<size_t>(reply.header.length))
            return std::nullopt;
    }
    return reply;
}

bool TcpClient::WaitClosed(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!Readable(m_fd.get(), Remaining(deadline)))
            return false;
        char buffer[256];
        // Data still waiting is read and thrown away, since the close becomes visible only behind
        // it. Both an orderly close (0) and a reset (negative) count as closed.
        const ssize_t n = ::recv(m_fd.get(), buffer, sizeof(buffer), 0);
        if (n <= 0)
            return true;
    }
}

// Sends a header with length 0 and leaves the socket open, so WaitClosed can then check that the
// peer closes it.
void TcpClient::Quit(uint32_t service) {
    const auto head = msg::EncodeHeader({service, msg::kCloseKeyCOOK, msg::kTypeQUIT, 0});
    ::send(m_fd.get(), head.data(), head.size(), MSG_NOSIGNAL);
}

disc::DiscoveryRecord Datagram::Record() const {
    // Starts as zeros, so a short datagram is padded with zeros; bytes beyond the record size are
    // ignored.
    disc::RecordBytes raw{};
    std::memcpy(raw.data(), bytes.data(), std::min(bytes.size(), raw.size()));
    return disc::DiscoveryRecord(raw);
}

UdpSocket::UdpSocket(const char* address, uint16_t port, bool group)
    : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    // Must be set before bind to have effect there. It lets several listeners share the discovery
    // port.
    if (group)
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in endpoint = Endpoint(address, port);
    if (::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof(endpoint)) != 0)
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    // Sends multicast out through loopback. It is set without `group` too, because a socket can
    // send to a group that it has not joined.
    const in_addr loopback = Endpoint("127.0.0.1", 0).sin_addr;
    ::setsockopt(m_fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
    if (group) {
        ip_mreq membership{Endpoint(disc::kMulticastGroup, 0).sin_addr, loopback};
        if (::setsockopt(m_fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                         sizeof(membership)) != 0)
            throw std::runtime_error(std::string("join: ") + std::strerror(errno));
    }
}

uint16_t UdpSocket::Port() const {
    // Reads the port back from the kernel, which is how a test learns the port chosen when the
    // socket was bound to port 0.
    sockaddr_in endpoint{};
    socklen_t size = sizeof(endpoint);
    ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&endpoint), &size);
    return ntohs(endpoint.sin_port);
}

void UdpSocket::SendTo(const char* address, uint16_t port, std::string_view bytes) {
    const sockaddr_in endpoint = Endpoint(address, port);
    ::sendto(m_fd.get(), bytes.data(), bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&endpoint), sizeof(endpoint));
}

std::optional<Datagram> UdpSocket::Receive(int timeoutMs) {
    if (!Readable(m_fd.get(), timeoutMs))
        return std::nullopt;
    Datagram datagram;
    // Room for one datagram; recvfrom cuts off anything beyond 2048 bytes.
    datagram.bytes.resize(2048);
    socklen_t size = sizeof(datagram.from);
    const ssize_t n = ::recvfrom(m_fd.get(), datagram.bytes.data(), datagram.bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&datagram.from), &size);
    // Only a negative count is a failure. Zero is a valid empty datagram, unlike on TCP, where it
    // means that the peer has closed.
    if (n < 0)
        return std::nullopt;
    datagram.bytes.resize(static_cast<size_t>(n));
    return datagram;
}

std::string Bytes(const disc::DiscoveryRecord& record) {
    return std::string(reinterpret_cast<const char*>(record.bytes().data()), record.bytes().size());
}

// This and the next two requests share the root "Request" and are told apart by their "type"
// attribute.
plat::XmlDocument VersionCheck(std::u16string_view guid) {
    auto document = plat::XmlDocument::Create(u"Request");
    document.Root().SetAttribute(u"type", u"versionCheck");
    document.Root().SetAttribute(u"protocolGuid", guid);
    return document;
}

plat::XmlDocument ListPhantoms() {
    auto document = plat::XmlDocument::Create(u"Request");
    document.Root().SetAttribute(u"type", u"listPhantomProofers");
    return document;
}

plat::XmlDocument GetCapabilities(std::u16string_view prooferName) {
    auto document = plat::XmlDocument::Create(u"Request");
    document.Root().SetAttribute(u"type", u"getProoferCapabilities");
    document.Root().SetAttribute(u"prooferName", prooferName);
    return document;
}

plat::XmlDocument CapabilitiesRequest(std::u16string_view identifier) {
    auto document = plat::XmlDocument::Create(u"ProoferCapabilitiesRequest");
    document.Root().SetAttribute(u"protocolVersion", identifier);
    document.Root().SetAttribute(u"dfeName", u"testhost");
    document.Root().SetAttribute(u"language", u"en-US");
    return document;
}

// The guid goes on both the root and the Proof element, while ProofName stays empty. Tests remove
// parts of this well-formed request to make bad ones.
plat::XmlDocument StatusRequest(std::u16string_view guid) {
    auto document = plat::XmlDocument::Create(u"ProofStatusRequest");
    document.Root().SetAttribute(u"guid", guid);
    document.Root().AppendChild(u"ProofName");
    document.Root().AppendChild(u"Proof").SetAttribute(u"guid", guid);
    return document;
}

void LogWatcher::Attach(sim::Simulator& simulator) {
    // The sink keeps a pointer to this watcher, so the watcher must live until the sink is
    // replaced.
    simulator.SetLogSink([this](const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    });
}

bool LogWatcher::WaitFor(const std::string& text, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before the first wait and scans all lines kept so far. A line logged
    // before the call therefore counts, and a second wait for the same text returns at once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& line : m_lines) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    });
}

std::string TestLabText() {
    // Tests compare against these values literally, so a change here needs a matching change
    // there. Beta's two media entries differ on purpose in form: one gives width and height, the
    // other a ready resolution and dcpType.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Simulator>
  <Controller name="Alpha" mac="02-00-00-00-00-0A" address="127.0.0.1" csdPort="auto" seq="5">
    <Proofer name="Contone" protocol="17" dfePort="auto" uiPort="auto" family="Tollmere" product="T24">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" friendlyName="Gloss" ink="Inks"
            media="Gloss" screening="Contone" isCalibrated="true" isCertified="false" resWidth="720"
            resHeight="360" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
      <Layouts defaultLayout="{00000000-0000-0000-0000-000000000021}">
        <Layout guid="{00000000-0000-0000-0000-000000000021}" name="A3" cellWidth="11.69" cellHeight="16.54"
            cellUnits="in" allowTiling="false" allowOffset="true" allowImpositions="false" isCertifiable="true"
            requiresProfileInfo="false"/>
      </Layouts>
      <Proof guid="{00000000-0000-0000-0000-000000000031}" status="printing" progress="40"/>
    </Proofer>
    <Proofer name="Halftone" protocol="17" dfePort="auto" uiPort="auto" family="Corvane" product="C8"
        acceptsNewerIdentifier="false"/>
    <Phantom name="Site/Remote" family="Tollmere" product="T24">
      <MediaConfigurations/>
    </Phantom>
  </Controller>
  <Controller name="Beta" mac="02-00-00-00-00-0B" address="127.0.0.2" csdPort="0" table="false">
    <Proofer protocol="16" dfePort="auto" uiPort="auto">
      <MediaConfigurations>
        <MediaConfiguration media="Gloss" ink="Inks" screening="Contone" resWidth="720" resHeight="360"
            isCalibrated="true"/>
        <MediaConfiguration media="News" ink="Inks" screening="Contone" resolution="600x300"
            dcpType="Baseline"/>
      </MediaConfigurations>
      <Layouts defaultLayout="{00000000-0000-0000-0000-000000000041}">
        <Layout guid="{00000000-0000-0000-0000-000000000041}" name="Tabloid" cellWidth="11" cellHeight="17"
            cellUnits="in" requiresProfileInfo="true"/>
      </Layouts>
    </Proofer>
  </Controller>
</Simulator>
)";
}

// Starts no simulator, so a test can pass its own configuration to StartSim.
void SimTest::SetUp() {
    TAVRIN_REQUIRE_PRIVATE_NETWORK();
    plat::XmlInitialize();
}

void SimTest::TearDown() {
    // Empty when the test never started a simulator. The sink is removed after Stop, so lines
    // logged while stopping are still collected.
    if (m_sim) {
        m_sim->Stop();
        m_sim->SetLogSink(nullptr);
    }
}

void SimTest::StartSim(const std::string& configText) {
    m_sim = std::make_unique<sim::Simulator>(sim::ParseConfigText(configText));
    // Attached before Start so that WaitFor can also find lines logged during start-up.
    m_log.Attach(*m_sim);
    m_sim->Start();
}

TcpClient SimTest::Csd(const std::string& controller) {
    // The lab leaves ports to the system ("auto"), so they are asked from the simulator at each
    // call.
    return TcpClient(m_sim->Address(controller), m_sim->CsdPort(controller));
}

TcpClient SimTest::Dfe(const std::string& proofer, const std::string& controller) {
    return TcpClient(m_sim->Address(controller), m_sim->Ports(controller, proofer).dfe);
}

// Counts violations, not matches: a text that occurs twice in one violation adds 1.
size_t SimTest::CountViolations(const std::string& text) const {
    size_t count = 0;
    for (const auto& violation : m_sim->Violations()) {
        if (violation.text.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

}  // namespace simtest
