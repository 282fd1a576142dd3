/*
 * Serves two UDP sockets from one thread: Loop waits on both and on the stop signal, Receive
 * checks and logs what arrives, and SendRecord sends the answer. Announce takes the same way out
 * but runs on its caller's thread, so the record source, the fault plan and the context can be
 * used from two threads. Replies and announcements alike leave through the unicast socket. Start
 * may be called again, since it stops the earlier run first.
 */
#include "DiscoveryResponder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "Net.h"
#include "RequestChecks.h"

namespace sim {
namespace {

// A malformed datagram is cut to this many bytes.
constexpr size_t kMalformedSize = 100;

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(std::string where, RecordSource source, FaultPlan& faults,
                                       ServiceContext context)
    : m_where(std::move(where)),
      m_source(std::move(source)),
      m_faults(faults),
      m_context(context) {}

DiscoveryResponder::~DiscoveryResponder() {
    Stop();
}

void DiscoveryResponder::Start(in_addr address, int announceTtl) {
    // An earlier run has to give up its sockets first, or binding the same unicast port again
    // would fail.
    Stop();
    const in_addr group = *net::ParseIpv4(disc::kMulticastGroup);
    const int on = 1;

    UniqueFd groupFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!groupFd)
        Fail("socket");
    ::setsockopt(groupFd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Bound to the group address, so only the group's datagrams arrive here.
    const sockaddr_in groupEnd = net::MakeEndpoint(group, disc::kGroupPort);
    if (::bind(groupFd.get(), reinterpret_cast<const sockaddr*>(&groupEnd), sizeof(groupEnd)) != 0)
        Fail("bind UDP " + net::EndpointText(groupEnd));
    bool joined = false;
    // A controller on an address of its own joins on the interface of that address, which
    // needs neither a multicast route nor the interface's multicast flag (a namespace with
    // only "lo" up); one on every address joins on every multicast interface.
    if (address.s_addr != htonl(INADDR_ANY)) {
        ip_mreq membership{group, address};
        joined = ::setsockopt(groupFd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                              sizeof(membership)) == 0;
    }
    // The list is empty when the join above succeeded, so the loop is skipped. Otherwise one
    // interface that accepts the membership is enough, and failures on the others are passed over.
    for (const in_addr& interfaceAddress :
         joined ? std::vector<in_addr>{} : net::MulticastInterfaces()) {
        ip_mreq membership{group, interfaceAddress};
        joined |= ::setsockopt(groupFd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                               sizeof(membership)) == 0;
    }
    // As a last resort the system picks the interface; if this fails too, no group request could
    // arrive, so Start throws.
    if (!joined) {
        ip_mreq membership{group, in_addr{htonl(INADDR_ANY)}};
        if (::setsockopt(groupFd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                         sizeof(membership)) != 0)
            Fail("joining " + std::string(disc::kMulticastGroup));
    }

    UniqueFd unicastFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!unicastFd)
        Fail("socket");
    const sockaddr_in own = net::MakeEndpoint(address, disc::kControllerPort);
    if (::bind(unicastFd.get(), reinterpret_cast<const sockaddr*>(&own), sizeof(own)) != 0)
        Fail("bind UDP " + net::EndpointText(own));
    // Announcements leave through the interface of the controller's own address.
    if (address.s_addr != htonl(INADDR_ANY))
        ::setsockopt(unicastFd.get(), IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address));
    const unsigned char ttl = static_cast<unsigned char>(announceTtl);
    ::setsockopt(unicastFd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    // Lets programs on this same host that joined the group hear the announcements.
    const unsigned char loop = 1;
    ::setsockopt(unicastFd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));

    // The members are set after the last step that can throw, so a failed Start leaves no sockets
    // in them. The thread comes last because Loop reads all three members at once.
    m_group = std::move(groupFd);
    m_unicast = std::move(unicastFd);
    m_stop = std::make_unique<StopSignal>();
    m_thread = std::thread([this] { Loop(); });
}

void DiscoveryResponder::Stop() {
    // The signal wakes the poll, the join waits until Loop has returned, and only then are the
    // sockets closed, so the thread never polls a closed or reused descriptor. Before the first
    // Start there is no signal and no thread, and this does nothing.
    if (m_stop)
        m_stop->Raise();
    if (m_thread.joinable())
        m_thread.join();
    m_group.Reset();
    m_unicast.Reset();
}

void DiscoveryResponder::Announce() {
    if (!m_unicast)
        return;
    disc::DiscoveryRecord record = m_source();
    // The source hands out a record with the response code; changing it here affects this copy
    // alone.
    record.setCode(disc::kCodeAnnouncement);
    const sockaddr_in group =
        net::MakeEndpoint(*net::ParseIpv4(disc::kMulticastGroup), disc::kGroupPort);
    SendRecord(record, group, TakeFault({&m_faults}, "announcement"), "announcement");
}

void DiscoveryResponder::Violate(std::string_view exchange, std::string text) {
    m_context.violations.Record(Violation{m_where, std::string(exchange), text});
    m_context.log.Write(m_where + " VIOLATION in " + std::string(exchange) + ": " + text);
}

void DiscoveryResponder::Loop() {
    // The stop signal's descriptor is the third entry, so raising it ends a poll that has no
    // timeout.
    pollfd fds[3] = {
        {m_group.get(), POLLIN, 0}, {m_unicast.get(), POLLIN, 0}, {m_stop->fd(), POLLIN, 0}};
    while (!m_stop->Raised()) {
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        if (m_stop->Raised())
            return;
        if (fds[0].revents & POLLIN)
            Receive(m_group.get(), false);
        if (fds[1].revents & POLLIN)
            Receive(m_unicast.get(), true);
    }
}

void DiscoveryResponder::Receive(int fd, bool unicast) {
    // Larger than a record, so that an overlong datagram shows its excess length: one of 600 bytes
    // gives n = 600 and is not mistaken for a full record of 512.
    std::array<uint8_t, 2048> buffer{};
    sockaddr_in from{};
    socklen_t fromSize = sizeof(from);
    // Poll can report a datagram that is gone by the time it is read; without MSG_DONTWAIT the
    // thread would then block here and miss the stop signal.
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    // Also covers the -1 of a failed read.
    if (n < 4)
        return;
    disc::RecordBytes bytes{};
    // A short datagram leaves zeros in the rest of the record and a long one is cut, so the fields
    // can be read either way. The checks get the true length separately.
    std::memcpy(bytes.data(), buffer.data(),
                std::min<size_t>(static_cast<size_t>(n), bytes.size()));
    const disc::DiscoveryRecord request(bytes);
    // Responses and announcements of other controllers share the group: only requests count.
    if (!request.isRequest())
        return;
    const char* exchange = unicast ? "unicastDiscovery" : "discovery";
    const auto problems = checks::DiscoveryRequest(request, static_cast<size_t>(n), unicast);
    for (const auto& problem : problems)
        Violate(exchange, problem);
    // Other problems are recorded as violations but still answered; a wrong size or a missing
    // reply port ends the exchange here, before a fault is taken from the plan.
    if (static_cast<size_t>(n) != disc::kRecordSize || request.replyPort() == 0) {
        m_context.log.Write(m_where + " " + net::EndpointText(from) + " " + exchange +
                            " request not answered");
        return;
    }
    disc::DiscoveryRecord record = m_source();
    record.setUnicastFlag(unicast);
    const sockaddr_in to = net::MakeEndpoint(from.sin_addr, request.replyPort());
    SendRecord(record, to, TakeFault({&m_faults}, exchange),
               std::string(exchange) + " request from " + net::EndpointText(from));
}

void DiscoveryResponder::SendRecord(disc::DiscoveryRecord record, const sockaddr_in& to,
                                    const std::optional<Fault>& fault, const std::string& what) {
    // The line is written before the fault acts, so the log names an answer that is then withheld
    // or delayed.
    const std::string faultText = fault ? " [fault " + FaultKindName(fault->kind) + "]" : "";
    m_context.log.Write(m_where + " " + what + " -> " + net::EndpointText(to) +
                        " Seq#=" + std::to_string(record.seq()) + faultText);
    if (fault && fault->kind == FaultKind::kNoAnswer)
        return;
    // The wait runs on the calling thread: during a delayed reply Loop takes no further requests,
    // and a delayed announcement holds up its caller. When WaitFor returns true the record is
    // dropped.
    if (fault && fault->kind == FaultKind::kDelay && m_stop && m_stop->WaitFor(fault->delayMs))
        return;
    // A malformed answer is the first 100 bytes of the otherwise correct record.
    const size_t size =
        fault && fault->kind == FaultKind::kMalformed ? kMalformedSize : disc::kRecordSize;
    ::sendto(m_unicast.get(), record.bytes().data(), size, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

}  // namespace sim
