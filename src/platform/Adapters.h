// The machine's network adapters: per adapter its type (mapped onto Ethernet 6, PPP 23,
// serial-line IP 28 or software loopback 24), its hardware address and its first IPv4
// address, in the system's order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ifaddrs;
struct in_addr;

namespace plat {

inline constexpr uint32_t ADAPTER_TYPE_ETHERNET = 6;
inline constexpr uint32_t ADAPTER_TYPE_PPP = 23;
inline constexpr uint32_t ADAPTER_TYPE_LOOPBACK = 24;
inline constexpr uint32_t ADAPTER_TYPE_SLIP = 28;
inline constexpr uint32_t ADAPTER_TYPE_OTHER = 1;

struct AdapterEntry {
    std::string name;  // interface name ("eth0")
    uint32_t type = ADAPTER_TYPE_OTHER;
    std::vector<uint8_t> hardwareAddress;  // usually 6 bytes; may be empty
    std::string ipAddress = "0.0.0.0";     // first IPv4 address, "0.0.0.0" when none
};

// Enumerates the adapters (getifaddrs). Throws CComError with the system error when the
// query fails. "No adapters" is an empty list.
std::vector<AdapterEntry> EnumerateAdapters();

// The conversion EnumerateAdapters applies to the system's interface list: one entry per
// interface name (an address label "eth0:1" counts as "eth0") in the order of its first
// appearance; the AF_PACKET record gives the type (from the ARP hardware type: Ethernet,
// PPP, SLIP/CSLIP, loopback, else other) and the hardware address, the first AF_INET record
// the IPv4 address. An interface without an
// AF_PACKET record keeps the type "other" and an empty hardware address.
std::vector<AdapterEntry> AdaptersFromInterfaceList(const ifaddrs* list);

// An IPv4 address in dotted form ("192.168.1.20"); "0.0.0.0" if it cannot be written.
std::u16string DottedAddress(const in_addr& in_address);

// Test hook: while set, EnumerateAdapters returns what the function returns (it may throw).
// An empty function removes the hook.
void SetAdapterEnumeratorForTesting(std::function<std::vector<AdapterEntry>()> enumerator);

}  // namespace plat
