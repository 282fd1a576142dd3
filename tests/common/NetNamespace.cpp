/*
 * Isolates the process once and remembers the outcome for later callers. Isolate first leaves the
 * current network namespace, then uses one socket to bring up loopback and add the multicast
 * route, since a new namespace starts with loopback down. A failure after unshare still leaves the
 * process in the new namespace.
 */
#include "common/NetNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

namespace tavrin_test {
namespace {

bool WriteFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // Flushing here makes a write the kernel rejects show up in the result; a failed open gives
    // false too.
    return static_cast<bool>(out.flush());
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool Isolate(std::string* why) {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            *why = Errno("unshare(CLONE_NEWNET)");
            return false;
        }
    } else {
        // The ids are read before unshare, because afterwards they are unmapped. For uid 1000 the
        // map line becomes "0 1000 1": id 0 inside stands for 1000 outside, for one id.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            *why = Errno("unshare(CLONE_NEWUSER|CLONE_NEWNET)") +
                   " (unprivileged user namespaces may be disabled; run as root)";
            return false;
        }
        // The kernel lets an unprivileged process write gid_map only after setgroups is denied.
        WriteFile("/proc/self/setgroups", "deny");
        if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            *why = "cannot write the user namespace id maps";
            return false;
        }
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = Errno("socket");
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING | IFF_MULTICAST;
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (!ok) {
        *why = Errno("bringing up lo");
        close(fd);
        return false;
    }
    // Multicast (224.0.0.0/4) goes through the loopback interface.
    rtentry route{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    dst->sin_family = AF_INET;
    inet_pton(AF_INET, "224.0.0.0", &dst->sin_addr);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    inet_pton(AF_INET, "240.0.0.0", &mask->sin_addr);
    reinterpret_cast<sockaddr_in*>(&route.rt_gateway)->sin_family = AF_INET;
    route.rt_flags = RTF_UP;
    char dev[] = "lo";
    route.rt_dev = dev;
    if (ioctl(fd, SIOCADDRT, &route) != 0 && errno != EEXIST) {
        *why = Errno("adding the multicast route");
        close(fd);
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

bool EnterPrivateNetwork(std::string* why) {
    static std::once_flag once;
    static bool ok = false;
    static std::string reason;
    // Later calls skip Isolate and get the stored result and reason.
    std::call_once(once, [] { ok = Isolate(&reason); });
    if (!ok && why)
        *why = reason;
    return ok;
}

}  // namespace tavrin_test
