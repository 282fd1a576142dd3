/*
 * Wraps the IPv4 socket calls: address conversion, opening listeners, and reads and writes that a
 * stop signal can interrupt. The transfer functions pass MSG_DONTWAIT and do their waiting in
 * WaitFor, which polls the socket together with the signal's descriptor, so a silent peer cannot
 * hold up a shutdown. Setup errors in OpenTcpListener are thrown as system_error, while transfers
 * report theirs through IoResult.
 */
#include "Net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace sim::net {

std::optional<in_addr> ParseIpv4(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise. It accepts only
    // the full four-part decimal form, so "127.1" gives nullopt.
    const std::string copy(text);
    in_addr address{};
    if (::inet_pton(AF_INET, copy.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

std::string AddressText(in_addr address) {
    char buffer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, buffer, sizeof(buffer));
    return buffer;
}

std::string EndpointText(const sockaddr_in& endpoint) {
    return AddressText(endpoint.sin_addr) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

sockaddr_in MakeEndpoint(in_addr address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr = address;
    // The port comes in host order and is converted here; the address is already in network order,
    // as inet_pton leaves it.
    endpoint.sin_port = htons(port);
    return endpoint;
}

// Port 0 lets the system choose a free port, which LocalPort then reports. Every failure throws,
// so a returned descriptor is already listening.
UniqueFd OpenTcpListener(in_addr address, uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "socket");
    // Lets a restarted simulator bind its port again while old connections still linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in endpoint = MakeEndpoint(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof(endpoint)) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "bind TCP " + EndpointText(endpoint));
    }
    if (::listen(fd.get(), 16) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_in endpoint{};
    socklen_t size = sizeof(endpoint);
    // A result of 0 means the query failed or the socket has no port yet, since a bound TCP socket
    // does not have port 0.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&endpoint), &size) != 0)
        return 0;
    return ntohs(endpoint.sin_port);
}

namespace {

// Waits for `events` on fd or the stop signal; false on stop.
bool WaitFor(int fd, short events, const StopSignal& stop, int timeoutMs, bool* ready) {
    // The stop descriptor sits in the same poll call, so raising the signal ends even a wait with
    // timeout -1. A true result with *ready false means the time ran out or poll failed, which is
    // why WaitReadable tests both.
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    *ready = false;
    for (;;) {
        if (stop.Raised())
            return false;
        const int n = ::poll(fds, 2, timeoutMs);
        // An interrupted poll starts again with the full timeout, so signals can stretch a limited
        // wait.
        if (n < 0 && errno == EINTR)
            continue;
        if (stop.Raised())
            return false;
        *ready = n > 0 && fds[0].revents != 0;
        return true;
    }
}

}  // namespace

// *got is valid for every result, so a caller can tell a close between messages from one inside:
// if 16 bytes are wanted and the peer closes after 7, the result is kClosed with *got at 7. A
// request for 0 bytes returns kDone without waiting.
IoResult ReadExact(int fd, void* buffer, size_t n, const StopSignal& stop, size_t* got) {
    auto* p = static_cast<uint8_t*>(buffer);
    *got = 0;
    while (*got < n) {
        bool ready = false;
        if (!WaitFor(fd, POLLIN, stop, -1, &ready))
            return IoResult::kStopped;
        // MSG_DONTWAIT keeps recv from blocking after a wake-up that brought no data; EAGAIN then
        // leads back to the wait, where the stop signal is watched.
        const ssize_t r = ::recv(fd, p + *got, n - *got, MSG_DONTWAIT);
        if (r > 0) {
            *got += static_cast<size_t>(r);
        } else if (r == 0) {
            return IoResult::kClosed;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return errno == ECONNRESET ? IoResult::kClosed : IoResult::kFailed;
        }
    }
    return IoResult::kDone;
}

IoResult WriteAll(int fd, const void* data, size_t n, const StopSignal& stop) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < n) {
        // Sends first and waits only when the socket takes nothing, so the stop signal is looked
        // at only in that case. MSG_NOSIGNAL turns a write to a closed peer into EPIPE, reported
        // as kClosed, instead of a SIGPIPE that would end the process.
        const ssize_t r = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return (errno == EPIPE || errno == ECONNRESET) ? IoResult::kClosed : IoResult::kFailed;
        bool ready = false;
        if (!WaitFor(fd, POLLOUT, stop, -1, &ready))
            return IoResult::kStopped;
    }
    return IoResult::kDone;
}

bool WaitReadable(int fd, const StopSignal& stop, int timeoutMs) {
    bool ready = false;
    // False covers both a timeout and a stop. True does not promise data: a closed or failed
    // connection also counts as readable, and the next read tells which it is.
    return WaitFor(fd, POLLIN, stop, timeoutMs, &ready) && ready;
}

// Gives one entry per IPv4 address, so an interface with two addresses appears twice. The result
// is empty when the list cannot be read, just as when nothing matches.
std::vector<in_addr> MulticastInterfaces() {
    std::vector<in_addr> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs may list an interface without an address, so the null test has to come before
        // the family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_MULTICAST) == 0)
            continue;
        // The address is copied by value, so it stays valid after the list is freed below.
        result.push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace sim::net
