/*
 * Condenses the system's interface list, which can hold several records for one interface, into
 * one entry per interface name. EnumerateAdapters gets the list from getifaddrs, or the finished
 * result from a test hook, and AdaptersFromInterfaceList copies out what is needed before the list
 * is freed. The hook is the only shared state, and a mutex guards it.
 */
#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace plat {
namespace {

struct IfAddrsFree {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

std::mutex s_hookLock;
std::function<std::vector<AdapterEntry>()> s_hook;

uint32_t AdapterTypeFromHardwareType(unsigned short hatype) {
    switch (hatype) {
        case ARPHRD_ETHER:
            return ADAPTER_TYPE_ETHERNET;
        case ARPHRD_PPP:
            return ADAPTER_TYPE_PPP;
        case ARPHRD_SLIP:
        case ARPHRD_CSLIP:
            return ADAPTER_TYPE_SLIP;
        case ARPHRD_LOOPBACK:
            return ADAPTER_TYPE_LOOPBACK;
        default:
            return ADAPTER_TYPE_OTHER;
    }
}

struct PendingAdapter {
    AdapterEntry entry;
    bool hasIp = false;
};

// An address label ("eth0:1") belongs to its interface ("eth0"): Linux interface names
// never hold a colon.
PendingAdapter& EntryFor(std::vector<PendingAdapter>& adapters, const char* label) {
    const std::string_view full(label);
    // For "eth0:1" the colon is at 4, leaving "eth0"; without a colon find gives npos and the
    // whole label is kept.
    const std::string_view name = full.substr(0, full.find(':'));
    const auto found = std::find_if(adapters.begin(), adapters.end(),
                                    [name](const auto& a) { return a.entry.name == name; });
    if (found != adapters.end())
        return *found;
    // May move the vector's storage, so a reference returned earlier must not be used after the
    // next call.
    adapters.emplace_back();
    adapters.back().entry.name = std::string(name);
    return adapters.back();
}

}  // namespace

std::vector<AdapterEntry> AdaptersFromInterfaceList(const ifaddrs* list) {
    std::vector<PendingAdapter> adapters;
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        if (!item->ifa_name)
            continue;
        // Comes before the address check, so an interface whose record has no address is still
        // listed.
        PendingAdapter& adapter = EntryFor(adapters, item->ifa_name);
        const sockaddr* address = item->ifa_addr;
        if (!address)
            continue;
        if (address->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(address);
            adapter.entry.type = AdapterTypeFromHardwareType(link->sll_hatype);
            // Limits the copy to the 8 bytes sll_addr holds: a reported length of 20 copies 8, one
            // of 6 copies 6.
            const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
            adapter.entry.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
        } else if (address->sa_family == AF_INET && !adapter.hasIp) {
            const auto* inet = reinterpret_cast<const sockaddr_in*>(address);
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &inet->sin_addr, text, sizeof(text))) {
                adapter.entry.ipAddress = text;
                adapter.hasIp = true;
            }
        }
    }
    std::vector<AdapterEntry> result;
    result.reserve(adapters.size());
    for (auto& adapter : adapters)
        result.push_back(std::move(adapter.entry));
    return result;
}

std::u16string DottedAddress(const in_addr& in_address) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in_address, text, sizeof text) == nullptr)
        return u"0.0.0.0";
    return Utf8ToUtf16(text);
}

std::vector<AdapterEntry> EnumerateAdapters() {
    std::function<std::vector<AdapterEntry>()> hook;
    {
        std::lock_guard<std::mutex> lock(s_hookLock);
        // Copied under the lock but called outside it, so a hook may replace itself without
        // deadlock.
        hook = s_hook;
    }
    if (hook)
        return hook();

    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        SetLastErrorFromErrno(errno);
        throw CComError(HResultFromWin32(GetLastError()));
    }
    // Frees the list even when the conversion throws.
    const std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
    return AdaptersFromInterfaceList(list.get());
}

void SetAdapterEnumeratorForTesting(std::function<std::vector<AdapterEntry>()> enumerator) {
    std::lock_guard<std::mutex> lock(s_hookLock);
    s_hook = std::move(enumerator);
}

}  // namespace plat
