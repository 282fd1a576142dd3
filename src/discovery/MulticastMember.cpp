/*
 * Opens the discovery socket, joins the group on the adapter addresses found at construction, and
 * sends and receives datagrams. Receiving uses the bound socket that lives as long as the object,
 * while sending opens a fresh socket per datagram, so Send and SendTo also work when that socket
 * is absent. The constructor fixes the order: bind, enlarge the buffer, join, then read back the
 * port that Send will aim at. Once construction is over, the const methods change no member state.
 */
#include "discovery/MulticastMember.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "discovery/AdapterInfo.h"
#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "support/DBUG_Functions.h"

namespace {

// The close-on-exec flag keeps a program started by this process from inheriting the socket and
// holding the port.
int OpenUdpSocket() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

// Text that is not a dotted IPv4 address gives INADDR_ANY instead of an error, so a caller cannot
// tell the two apart from the result.
in_addr ParseAddress(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        address.s_addr = htonl(INADDR_ANY);
    return address;
}

// The port comes in host order and is stored in network order: 30214 is 0x7606, stored as the
// bytes 76 06.
sockaddr_in SocketAddress(in_addr address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr = address;
    result.sin_port = htons(port);
    return result;
}

// Reads errno, so it has to run before another system call can overwrite it.
uint32_t LastSocketError() {
    return plat::WsaErrorFromErrno(errno);
}

}  // namespace

CMulticastMember::CMulticastMember(const std::string& in_sGroup, int in_nPort, int in_nTimeToLive,
                                   bool in_bNoReuse)
    : CWinSockClient(2, 0),
      m_sGroup(in_sGroup),
      m_group(ParseAddress(in_sGroup)),
      m_nTimeToLive(in_nTimeToLive) {
    m_localAddress.sin_family = AF_INET;
    // Set before the early returns below, so that Destination names the group and the requested
    // port even when no socket results.
    m_destination = SocketAddress(m_group, in_nPort > 0 ? static_cast<uint16_t>(in_nPort) : 0);
    if (in_nPort < 0)
        return;

    CFileDescriptor socket(OpenUdpSocket());
    if (!socket.Valid()) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"socket failed. nError=", LastSocketError());
        return;
    }
    // Address reuse must be set before the bind to have an effect on it.
    if (!in_bNoReuse) {
        const int on = 1;
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in any =
        SocketAddress(in_addr{htonl(INADDR_ANY)}, static_cast<uint16_t>(in_nPort));
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"bind to port ", in_nPort, u" failed. nError=",
                    LastSocketError());
        return;
    }
    // The socket becomes a member only after a successful bind. Until here a failure leaves
    // m_socket invalid, which Receive and the destructor test for.
    m_socket = std::move(socket);
    EnlargeReceiveBuffer();

    const CAdapterInfo adapters(false);
    for (uint32_t i = 0; i < adapters.IpCount(); ++i)
        Join(adapters.IpAddress(i));

    // With a requested port of 0 the system has picked one, and only this read-back tells which.
    // The destination takes it over too, so that Send reaches the port the members listen on.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"getsockname failed. nError=", LastSocketError());
        return;
    }
    m_localAddress = bound;
    m_destination.sin_port = bound.sin_port;
}

CMulticastMember::~CMulticastMember() {
    if (!m_socket.Valid())
        return;
    // Drops just the pairs that Join recorded, with the same group and adapter address they were
    // joined with.
    for (const Membership& m : m_memberships) {
        ip_mreq request{};
        request.imr_multiaddr = m.group;
        request.imr_interface = m.adapter;
        ::setsockopt(m_socket.Get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
    }
    ::shutdown(m_socket.Get(), SHUT_RD);
    m_socket.Reset();
}

void CMulticastMember::EnlargeReceiveBuffer() {
    // Every controller answers a request at once: the answers of a few hundred controllers
    // must fit while the thread takes them one by one.
    const int wanted = static_cast<int>(kReceiveBufferBytes);
    ::setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    // Linux doubles the value it is given and reports the doubled size. With a system limit of
    // 212992 bytes it reports 425984, below the 1048576 asked for, so the privileged option is
    // tried as well.
    int granted = 0;
    socklen_t length = sizeof granted;
    ::getsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUF, &granted, &length);
    // Beyond the system's limit only a privileged process may go.
    if (granted < wanted &&
        ::setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) == 0) {
        length = sizeof granted;
        ::getsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVBUF, &granted, &length);
    }
    // A failed query leaves granted at 0, which is then reported as a buffer of 0 bytes and logged
    // as a warning.
    m_nReceiveBufferBytes = granted > 0 ? static_cast<uint32_t>(granted) : 0;
    // The port is queried here for the log line because m_localAddress is not filled until after
    // this call.
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    (void)::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const unsigned port = ntohs(bound.sin_port);
    if (granted < wanted)
        LOG_WARNING(u"Discovery socket on port ", port, u": receive buffer of ", granted,
                    u" bytes granted, ", wanted, u" asked for");
    else
        LOG_DEBUG_DETAIL(u"Discovery socket on port ", port, u": receive buffer of ", granted,
                         u" bytes granted, ", wanted, u" asked for");
}

// Records the membership only after the system accepted it. A failure on one adapter is logged and
// the constructor goes on with the next.
void CMulticastMember::Join(const std::u16string& in_sAdapter) {
    ip_mreq request{};
    request.imr_multiaddr = m_group;
    if (::inet_pton(AF_INET, plat::Utf16ToUtf8(in_sAdapter).c_str(), &request.imr_interface) != 1 ||
        ::setsockopt(m_socket.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) !=
            0) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"Joining group ", m_sGroup, u" on ", in_sAdapter,
                    u" failed. nError=", LastSocketError());
        return;
    }
    m_memberships.push_back({request.imr_multiaddr, request.imr_interface});
}

// Builds a new adapter list on each call instead of reusing the constructor's. An address that
// does not parse is skipped and the others are still sent from.
void CMulticastMember::Send(const void* in_pBuffer, size_t in_nLength) const {
    const CAdapterInfo adapters(false);
    for (uint32_t i = 0; i < adapters.IpCount(); ++i) {
        in_addr from{};
        if (::inet_pton(AF_INET, plat::Utf16ToUtf8(adapters.IpAddress(i)).c_str(), &from) != 1)
            continue;
        SendFrom(from, true, m_destination, in_pBuffer, in_nLength);
    }
}

void CMulticastMember::SendTo(const sockaddr_in& in_to, const void* in_pBuffer,
                              size_t in_nLength) const {
    // With no interface set, the system's routing picks the way out. The source port is a
    // temporary one whose socket closes right after sending, so an answer has to go to another
    // socket, such as the unicast one.
    SendFrom(in_addr{htonl(INADDR_ANY)}, false, in_to, in_pBuffer, in_nLength);
}

void CMulticastMember::SendFrom(const in_addr& in_from, bool in_bSetInterface,
                                const sockaddr_in& in_to, const void* in_pBuffer,
                                size_t in_nLength) const {
    // A lost datagram is covered by the next one: results are not checked.
    CFileDescriptor socket(OpenUdpSocket());
    if (!socket.Valid())
        return;
    const sockaddr_in local = SocketAddress(in_from, 0);
    ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
    // This option governs multicast datagrams; a unicast one sent through SendTo keeps the
    // system's time-to-live.
    const int ttl = m_nTimeToLive;
    ::setsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // The bind alone does not pick the outgoing interface of a multicast datagram here.
    if (in_bSetInterface)
        ::setsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_IF, &in_from, sizeof in_from);
    ::sendto(socket.Get(), in_pBuffer, in_nLength, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&in_to), sizeof in_to);
    ::shutdown(socket.Get(), SHUT_RD);
}

// With nothing waiting the result is -1 and errno says so; callers poll Socket first. A datagram
// longer than in_nLength is cut to that length and the rest is lost.
ssize_t CMulticastMember::Receive(void* out_pBuffer, size_t in_nLength,
                                  sockaddr_in* out_pFrom) const {
    if (!m_socket.Valid())
        return -1;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t result = ::recvfrom(m_socket.Get(), out_pBuffer, in_nLength, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &length);
    // Also written when the receive failed, as a zeroed address; without a socket it is left
    // untouched.
    if (out_pFrom)
        *out_pFrom = from;
    return result;
}
