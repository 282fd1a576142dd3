// The simulator in a network namespace with nothing but "lo" up: no multicast route and no
// multicast flag on the interface. Its controllers join the discovery group on their own
// addresses, so a request sent out through the loopback interface is still answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "BuiltInLab.h"
#include "Simulator.h"
#include "wire/DiscoveryRecord.h"

namespace {

enum ChildResult { kAnswered = 0, kNoNamespace = 10, kSimFailed, kNoAnswer };

// Runs in a child process: a namespace of its own with only "lo" up, the built-in lab, one
// multicast request, and its answer.
int RunInLoopbackOnlyNamespace() {
    if (::unshare(CLONE_NEWNET) != 0)
        return kNoNamespace;
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ifr.ifr_flags = IFF_UP;  // no IFF_MULTICAST, and no route for the group
    if (control < 0 || ::ioctl(control, SIOCSIFFLAGS, &ifr) != 0)
        return kNoNamespace;
    ::close(control);
    try {
        sim::Simulator simulator(sim::BuiltInLab());
        simulator.Start();
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        socklen_t size = sizeof local;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return kSimFailed;
        // Out through the loopback interface, as the library sends it.
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
        const disc::DiscoveryRecord request =
            disc::DiscoveryRecord::MakeRequest(false, ntohs(local.sin_port));
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(disc::kGroupPort);
        ::inet_pton(AF_INET, disc::kMulticastGroup, &group.sin_addr);
        ::sendto(fd, request.bytes().data(), disc::kRecordSize, 0,
                 reinterpret_cast<const sockaddr*>(&group), sizeof group);
        pollfd ready{fd, POLLIN, 0};
        disc::RecordBytes answer{};
        const bool answered = ::poll(&ready, 1, 5000) == 1 &&
                              ::recv(fd, answer.data(), answer.size(), 0) ==
                                  static_cast<ssize_t>(disc::kRecordSize) &&
                              disc::DiscoveryRecord(answer).isResponse();
        ::close(fd);
        simulator.Stop();
        return answered ? kAnswered : kNoAnswer;
    } catch (const std::exception&) {
        return kSimFailed;
    }
}

TEST(LoopbackOnlyTest, ControllersAreFoundWithoutAMulticastRoute) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(RunInLoopbackOnlyNamespace());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kAnswered);
}

}  // namespace
