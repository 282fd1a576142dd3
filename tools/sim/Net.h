// Small POSIX socket helpers of the simulator: IPv4 addresses, TCP listeners, and reads and
// writes that give up as soon as a stop signal is raised.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "StopSignal.h"
#include "UniqueFd.h"

namespace sim::net {

// A dotted IPv4 address ("127.0.0.2"; "0.0.0.0" is any address).
std::optional<in_addr> ParseIpv4(std::string_view text);
std::string AddressText(in_addr address);
// "address:port".
std::string EndpointText(const sockaddr_in& endpoint);
sockaddr_in MakeEndpoint(in_addr address, uint16_t port);

// A listening TCP socket on address:port (port 0: chosen by the system). Throws
// std::system_error.
UniqueFd OpenTcpListener(in_addr address, uint16_t port);
// The port a socket is bound to.
uint16_t LocalPort(int fd);

enum class IoResult { kDone, kClosed, kStopped, kFailed };

// Reads exactly n bytes; *got tells how many arrived before a close, stop or failure.
IoResult ReadExact(int fd, void* buffer, size_t n, const StopSignal& stop, size_t* got);
// Writes all n bytes.
IoResult WriteAll(int fd, const void* data, size_t n, const StopSignal& stop);
// True when the socket became readable within the time-out (-1: none); false on stop or
// time-out.
bool WaitReadable(int fd, const StopSignal& stop, int timeoutMs);

// The IPv4 addresses of the interfaces that are up and carry multicast.
std::vector<in_addr> MulticastInterfaces();

}  // namespace sim::net
