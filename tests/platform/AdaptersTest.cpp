/*
 * Checks how a getifaddrs list becomes adapter entries, and how the system's list can be replaced
 * in tests. InterfaceList builds linked records by hand, and its head goes straight to
 * AdaptersFromInterfaceList, so the mapping is tested without depending on the host.
 * EnumerateAdapters is then run against the real system and against a test enumerator. That
 * enumerator is state of the whole process, so the test that sets it has to put nullptr back
 * before it ends.
 */
#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "platform/Errors.h"

namespace {

using plat::AdapterEntry;

// Builds a fake interface list as getifaddrs returns it: records linked in insertion order.
class InterfaceList {
  public:
    // The address may have at most 8 bytes, the size of sll_addr; a longer one would be copied
    // past its end.
    void Packet(const char* name, unsigned short hatype, std::vector<uint8_t> address) {
        sockaddr_ll& link = m_links.emplace_back();
        link.sll_family = AF_PACKET;
        link.sll_hatype = hatype;
        link.sll_halen = static_cast<unsigned char>(address.size());
        std::copy(address.begin(), address.end(), link.sll_addr);
        Add(name, reinterpret_cast<sockaddr*>(&link));
    }
    void Inet(const char* name, const char* ip) {
        sockaddr_in& inet = m_inets.emplace_back();
        inet.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &inet.sin_addr);
        Add(name, reinterpret_cast<sockaddr*>(&inet));
    }
    void Inet6(const char* name) {
        sockaddr_in6& inet6 = m_inet6s.emplace_back();
        inet6.sin6_family = AF_INET6;
        Add(name, reinterpret_cast<sockaddr*>(&inet6));
    }
    // getifaddrs may return a record with a null ifa_addr, so the mapping has to check before it
    // reads the family.
    void NoAddress(const char* name) { Add(name, nullptr); }
    const ifaddrs* head() const { return m_items.empty() ? nullptr : &m_items.front(); }

  private:
    // Stores the name pointer without copying the text, so names have to outlive the list; string
    // literals do. New records start zeroed, which ends the chain with a null ifa_next.
    void Add(const char* name, sockaddr* address) {
        ifaddrs& item = m_items.emplace_back();
        item.ifa_name = const_cast<char*>(name);
        item.ifa_addr = address;
        // Links the previous record to the new one: with the second record the size is 2, so item
        // 0 gets the link.
        if (m_items.size() > 1)
            m_items[m_items.size() - 2].ifa_next = &item;
    }
    // deques keep their elements in place as they grow
    std::deque<ifaddrs> m_items;
    std::deque<sockaddr_ll> m_links;
    std::deque<sockaddr_in> m_inets;
    std::deque<sockaddr_in6> m_inet6s;
};

const std::vector<uint8_t> kMac = {0x00, 0x1B, 0x21, 0x3A, 0x4C, 0x5D};

// Records of one interface are spread over the list on purpose, so an address has to find its
// adapter by name. Adapters come out in order of first appearance, also when the first record is
// an IPv4 or IPv6 one.
TEST(AdaptersTest, InterfaceListMapsTypesAddressesAndOrder) {
    InterfaceList list;
    list.Packet("ppp0", ARPHRD_PPP, {});
    list.Packet("eth0", ARPHRD_ETHER, kMac);
    list.Packet("lo", ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0});
    list.Packet("sl0", ARPHRD_SLIP, {});
    list.Packet("sl1", ARPHRD_CSLIP, {});
    list.Packet("ib0", ARPHRD_INFINIBAND, std::vector<uint8_t>(8, 0xAB));
    list.NoAddress("tun0");
    list.Inet("eth0", "192.168.1.20");
    list.Inet("eth0", "10.0.0.5");       // only the first IPv4 address counts
    list.Inet("eth0:1", "192.168.7.7");  // an address label of eth0
    list.Inet("lo", "127.0.0.1");
    list.Inet("ppp0", "10.64.0.1");
    list.Inet6("eth0");
    list.Inet("wg0", "10.9.0.1");  // no AF_PACKET record at all
    list.Inet6("v6only");

    const auto adapters = plat::AdaptersFromInterfaceList(list.head());
    struct Expected {
        const char* name;
        uint32_t type;
        size_t addressLength;
        const char* ip;
    };
    const Expected expected[] = {
        {"ppp0", plat::ADAPTER_TYPE_PPP, 0, "10.64.0.1"},
        {"eth0", plat::ADAPTER_TYPE_ETHERNET, 6, "192.168.1.20"},
        {"lo", plat::ADAPTER_TYPE_LOOPBACK, 6, "127.0.0.1"},
        {"sl0", plat::ADAPTER_TYPE_SLIP, 0, "0.0.0.0"},
        {"sl1", plat::ADAPTER_TYPE_SLIP, 0, "0.0.0.0"},
        {"ib0", plat::ADAPTER_TYPE_OTHER, 8, "0.0.0.0"},
        {"tun0", plat::ADAPTER_TYPE_OTHER, 0, "0.0.0.0"},
        {"wg0", plat::ADAPTER_TYPE_OTHER, 0, "10.9.0.1"},
        {"v6only", plat::ADAPTER_TYPE_OTHER, 0, "0.0.0.0"},
    };
    // Guards the loop, which reads expected with the index of adapters.
    ASSERT_EQ(adapters.size(), std::size(expected));
    for (size_t i = 0; i < adapters.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(adapters[i].name, expected[i].name);
        EXPECT_EQ(adapters[i].type, expected[i].type);
        EXPECT_EQ(adapters[i].hardwareAddress.size(), expected[i].addressLength);
        EXPECT_EQ(adapters[i].ipAddress, expected[i].ip);
    }
    EXPECT_EQ(adapters[1].hardwareAddress, kMac);
    EXPECT_TRUE(plat::AdaptersFromInterfaceList(nullptr).empty());
}

// Runs against the host, so it needs a loopback interface that carries 127.0.0.1.
TEST(AdaptersTest, SystemListHasTheLoopbackAdapter) {
    const auto adapters = plat::EnumerateAdapters();
    const auto loopback = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) {
        return a.type == plat::ADAPTER_TYPE_LOOPBACK;
    });
    ASSERT_NE(loopback, adapters.end());
    EXPECT_EQ(loopback->ipAddress, "127.0.0.1");
    // Loopback has a hardware address of six zero bytes, which is not the same as having none.
    EXPECT_EQ(loopback->hardwareAddress, std::vector<uint8_t>(6, 0));
}

TEST(AdaptersTest, TestHookReplacesTheSystemList) {
    AdapterEntry fake;
    fake.name = "fake0";
    fake.type = plat::ADAPTER_TYPE_PPP;
    fake.ipAddress = "10.1.2.3";
    // The lambda holds its own copy of fake, so the enumerator does not depend on the local
    // variable.
    plat::SetAdapterEnumeratorForTesting([fake] { return std::vector<AdapterEntry>{fake}; });
    const auto adapters = plat::EnumerateAdapters();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, "fake0");

    // The return type is spelled out because a body that only throws would be deduced as void.
    plat::SetAdapterEnumeratorForTesting(
        []() -> std::vector<AdapterEntry> { throw plat::CComError(plat::E_FAIL); });
    // An error from the enumerator has to reach the caller with its code, not turn into an empty
    // list.
    try {
        plat::EnumerateAdapters();
        ADD_FAILURE() << "no error";
    } catch (const plat::CComError& e) {
        EXPECT_EQ(e.Error(), plat::E_FAIL);
    }

    // nullptr brings the system's own list back.
    plat::SetAdapterEnumeratorForTesting(nullptr);
    const auto real = plat::EnumerateAdapters();
    EXPECT_TRUE(
        std::none_of(real.begin(), real.end(), [](const auto& a) { return a.name == "fake0"; }));
}

}  // namespace
