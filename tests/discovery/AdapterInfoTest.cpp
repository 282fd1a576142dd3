/*
 * Checks how CAdapterInfo turns the system's adapter list into parallel lists of IP and MAC
 * addresses. Most tests install a fake list through the platform's enumerator hook, build the
 * object and then read it, so the list must be in place before construction. Two results are kept
 * apart throughout: the usable addresses, and the wider set of examined entries against which
 * local connections are matched. Captured debug output shows which adapters were skipped and which
 * warnings or errors were raised. The last test reads the machine's real adapters.
 */
#include "discovery/AdapterInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DebugOutputCapture.h"
#include "platform/Adapters.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace {

using plat::AdapterEntry;
using tavrin_test::DebugOutputCapture;

// The name is made from the type alone, so two adapters of one type share it; the tests tell
// adapters apart by their addresses.
AdapterEntry Adapter(uint32_t type, std::vector<uint8_t> mac, std::string ip) {
    AdapterEntry e;
    e.name = "if" + std::to_string(type);
    e.type = type;
    e.hardwareAddress = std::move(mac);
    e.ipAddress = std::move(ip);
    return e;
}

// Only the last byte varies, so Mac(6) is expected back as 0A-1B-2C-D3-E4-06, in upper case with
// two digits to a byte.
std::vector<uint8_t> Mac(uint8_t last) {
    return {0x0a, 0x1b, 0x2c, 0xd3, 0xe4, last};
}
const std::vector<uint8_t> kZeroMac(6, 0);

// Installs a fake adapter list for the fixture's lifetime.
class AdapterInfoTest : public ::testing::Test {
  protected:
    // The hook outlives the fixture, so it is cleared here; otherwise the test that reads the
    // machine's own adapters could be given a leftover fake list.
    ~AdapterInfoTest() override { plat::SetAdapterEnumeratorForTesting({}); }
    void Use(std::vector<AdapterEntry> adapters) {
        // The list is captured by value because the function is called after Use() has returned.
        plat::SetAdapterEnumeratorForTesting([adapters] { return adapters; });
    }
    // Goes by the object's own count, because an index beyond it raises an error.
    static std::vector<std::u16string> Ips(const CAdapterInfo& info) {
        std::vector<std::u16string> out;
        for (uint32_t i = 0; i < info.IpCount(); ++i)
            out.push_back(info.IpAddress(i));
        return out;
    }
    static std::vector<std::u16string> Macs(const CAdapterInfo& info) {
        std::vector<std::u16string> out;
        for (uint32_t i = 0; i < info.MacCount(); ++i)
            out.push_back(info.MacAddress(i));
        return out;
    }
};

// Ethernet comes first, then PPP, SLIP and loopback, and adapters of one type keep their given
// order: .5 stays ahead of .6. The fake list is shuffled so that the order can't come from the
// input.
TEST_F(AdapterInfoTest, ListsUsableAdaptersInPreferenceOrder) {
    Use({
        Adapter(plat::ADAPTER_TYPE_PPP, Mac(1), "10.0.0.2"),
        Adapter(plat::ADAPTER_TYPE_OTHER, Mac(9), "10.0.0.9"),
        Adapter(plat::ADAPTER_TYPE_LOOPBACK, Mac(4), "127.0.0.2"),
        Adapter(plat::ADAPTER_TYPE_ETHERNET, Mac(0xff), "192.168.1.5"),
        Adapter(plat::ADAPTER_TYPE_SLIP, Mac(3), "10.0.0.3"),
        Adapter(plat::ADAPTER_TYPE_ETHERNET, Mac(6), "192.168.1.6"),
    });
    const CAdapterInfo info;
    EXPECT_EQ(Ips(info), (std::vector<std::u16string>{u"192.168.1.5", u"192.168.1.6", u"10.0.0.2",
                                                      u"10.0.0.3", u"127.0.0.2"}));
    EXPECT_EQ(Macs(info), (std::vector<std::u16string>{u"0A-1B-2C-D3-E4-FF", u"0A-1B-2C-D3-E4-06",
                                                       u"0A-1B-2C-D3-E4-01", u"0A-1B-2C-D3-E4-03",
                                                       u"0A-1B-2C-D3-E4-04"}));
    // The other adapter type is not even examined; the loopback entry comes last.
    ASSERT_EQ(info.ExaminedEntries().size(), 6u);
    EXPECT_EQ(info.ExaminedEntries().back().type, plat::ADAPTER_TYPE_LOOPBACK);
    EXPECT_EQ(info.ExaminedEntries().back().ipAddress, u"127.0.0.1");
    EXPECT_EQ(info.ExaminedEntries().back().macAddress, u"FF-FF-FF-FF-FF-FF");
    // This address belongs to the adapter of the other type, which is never examined and so does
    // not count as local.
    EXPECT_FALSE(info.IsLocalConnection(u"10.0.0.9"));
}

TEST_F(AdapterInfoTest, SkipsDisconnectedZeroAndOddAddresses) {
    Use({
        Adapter(plat::ADAPTER_TYPE_ETHERNET, Mac(1), "0.0.0.0"),
        Adapter(plat::ADAPTER_TYPE_ETHERNET, kZeroMac, "192.168.1.7"),
        Adapter(plat::ADAPTER_TYPE_ETHERNET, {1, 2, 3, 4, 5, 6, 7, 8}, "192.168.1.8"),
        Adapter(plat::ADAPTER_TYPE_ETHERNET, {}, "192.168.1.9"),
        Adapter(plat::ADAPTER_TYPE_ETHERNET, Mac(2), "192.168.1.5"),
    });
    // The flag may change only what is written to the debug output; both passes expect the same
    // lists.
    for (const bool report : {false, true}) {
        DebugOutputCapture capture;
        const CAdapterInfo info(report);
        EXPECT_EQ(Ips(info), std::vector<std::u16string>{u"192.168.1.5"});
        EXPECT_EQ(Macs(info), std::vector<std::u16string>{u"0A-1B-2C-D3-E4-02"});
        // Examined: the 6-byte adapters, the disconnected one with its "0.0.0.0", and loopback.
        std::vector<std::u16string> examined;
        for (const auto& e : info.ExaminedEntries())
            examined.push_back(e.ipAddress);
        EXPECT_EQ(examined, (std::vector<std::u16string>{u"0.0.0.0", u"192.168.1.7", u"192.168.1.5",
                                                         u"127.0.0.1"}));
        EXPECT_EQ(
            capture.Matching(">Skipping disconnected adapter MAC=0A-1B-2C-D3-E4-01</Info>").size(),
            report ? 1u : 0u);
        EXPECT_EQ(capture.Matching(">Skipping adapter with MAC=00-00-00-00-00-00</Info>").size(),
                  report ? 1u : 0u);
        // One usable adapter is the quiet case: with none the fallback warning appears, and with
        // two the multi-homed one.
        EXPECT_TRUE(capture.Matching("<Warning").empty());
    }
}

// The second list is not empty, but both its adapters have a zero MAC, so nothing in it is usable.
// Its own loopback adapter doesn't help either: the pair expected below carries the FF MAC of the
// added entry.
TEST_F(AdapterInfoTest, FallsBackToLoopbackWithoutUsableAdapters) {
    for (const auto& adapters :
         {std::vector<AdapterEntry>{},
          std::vector<AdapterEntry>{Adapter(plat::ADAPTER_TYPE_ETHERNET, kZeroMac, "10.1.1.1"),
                                    Adapter(plat::ADAPTER_TYPE_LOOPBACK, kZeroMac, "127.0.0.1")}}) {
        Use(adapters);
        DebugOutputCapture capture;
        const CAdapterInfo info;
        EXPECT_EQ(Ips(info), std::vector<std::u16string>{u"127.0.0.1"});
        EXPECT_EQ(Macs(info), std::vector<std::u16string>{u"FF-FF-FF-FF-FF-FF"});
        EXPECT_EQ(capture
                      .Matching(">No Ethernet adapters found. Assuming a loopback "
                                "configuration.</Warning>")
                      .size(),
                  1u);
        EXPECT_TRUE(info.IsLocalConnection(u"127.0.0.1"));
    }
}

TEST_F(AdapterInfoTest, IsLocalConnectionMatchesExaminedAddressesExactly) {
    Use({Adapter(plat::ADAPTER_TYPE_ETHERNET, Mac(1), "192.168.1.5"),
         Adapter(plat::ADAPTER_TYPE_PPP, Mac(2), "0.0.0.0")});
    const CAdapterInfo info;
    EXPECT_TRUE(info.IsLocalConnection(u"192.168.1.5"));
    EXPECT_TRUE(info.IsLocalConnection(u"127.0.0.1"));
    EXPECT_TRUE(info.IsLocalConnection(u"0.0.0.0"));
    EXPECT_FALSE(info.IsLocalConnection(u"192.168.1.50"));
    EXPECT_FALSE(info.IsLocalConnection(u" 192.168.1.5"));
}

// One adapter gives lists of length 1, so index 1 is the first invalid one. The loopback entry is
// examined but not listed, and therefore does not make index 1 valid.
TEST_F(AdapterInfoTest, AnIndexBeyondTheListsRaisesInvalidArg) {
    Use({Adapter(plat::ADAPTER_TYPE_ETHERNET, Mac(1), "192.168.1.5")});
    const CAdapterInfo info;
    DebugOutputCapture capture;
    // Both accessors have the same signature, so pointers to them can share one check.
    for (const auto& read : {&CAdapterInfo::IpAddress, &CAdapterInfo::MacAddress}) {
        try {
            (info.*read)(1);
            FAIL() << "no COM error";
        } catch (const plat::CComError& e) {
            EXPECT_EQ(e.Error(), plat::E_INVALIDARG);
        }
    }
    // One record for each accessor; 0x80070057 is E_INVALIDARG.
    EXPECT_EQ(capture.Matching("Issuing _com_error with HRESULT:0x80070057").size(), 2u);
}

// The error comes out of the constructor with its code unchanged and must not be mistaken for an
// empty list, which would give the loopback fallback.
TEST_F(AdapterInfoTest, AFailedQueryRaisesItsError) {
    const plat::HRESULT failure = plat::HResultFromWin32(plat::ERROR_NOT_SUPPORTED);
    plat::SetAdapterEnumeratorForTesting(
        [failure]() -> std::vector<AdapterEntry> { throw plat::CComError(failure); });
    DebugOutputCapture capture;
    try {
        const CAdapterInfo info;
        FAIL() << "no COM error";
    } catch (const plat::CComError& e) {
        EXPECT_EQ(e.Error(), failure);
    }
    // ERROR_NOT_SUPPORTED is 50, or 0x32, which gives 0x80070032. The count of one shows that the
    // error is not recorded again on its way out.
    EXPECT_EQ(capture.Matching("Issuing _com_error with HRESULT:0x80070032").size(), 1u);
}

TEST_F(AdapterInfoTest, ReportsAMultiHomedConfiguration) {
    Use({Adapter(plat::ADAPTER_TYPE_ETHERNET, Mac(1), "192.168.1.5"),
         Adapter(plat::ADAPTER_TYPE_PPP, Mac(2), "10.0.0.2")});
    DebugOutputCapture capture;
    // Adapter numbers in the messages count from 0 in preference order, so the Ethernet adapter is
    // 0 and the PPP adapter is 1.
    const CAdapterInfo info(true);
    EXPECT_EQ(capture
                  .Matching("Multi-homed configuration detected! System will just use adapter 0 "
                            "info</Warning>")
                  .size(),
              1u);
    EXPECT_EQ(
        capture.Matching(">Adapter 1: ipAddress=10.0.0.2 MAC=0A-1B-2C-D3-E4-02</Warning>").size(),
        1u);
}

// Runs without the fixture and so on unknown hardware. Only what holds anywhere can be checked:
// the fallback guarantees one pair, the lists have equal length, and loopback is always examined.
TEST(AdapterInfo, TheMachineHasAtLeastOneAddressPair) {
    const CAdapterInfo info;
    EXPECT_GE(info.IpCount(), 1u);
    EXPECT_EQ(info.IpCount(), info.MacCount());
    EXPECT_TRUE(info.IsLocalConnection(u"127.0.0.1"));
}

}  // namespace
