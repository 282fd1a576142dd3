// The proofer registry on a private network, fed with recorded discovery responses: the
// controller map and proofer lists, the blacklist, notifications by "DiscoveryDisabled",
// monitor requests it refuses, unicast requests to a controller that does not answer, and
// the settings it keeps for the other modules.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/NetNamespace.h"
#include "common/TempRegistry.h"
#include "discovery/DiscoveryTestSupport.h"
#include "discovery/Proofers.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/Logging.h"
#include "frame/Settings.h"
#include "frame/SettingsCache.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"

using namespace std::chrono_literals;

namespace {

using Names = std::vector<std::u16string>;

// The host's changed callback: names in arrival order, awaited by a condition.
class ChangedNames {
  public:
    // Runs while the test thread may be blocked in WaitFor, so the list is changed under the lock
    // before the waiter is woken.
    static void TAVRIN_CALL Callback(void* in_pContext, const char16_t* in_sName) {
        auto* self = static_cast<ChangedNames*>(in_pContext);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_names.emplace_back(in_sName);
        self->m_changed.notify_all();
    }
    // The list is searched before sleeping and after each wake, so a name that arrived earlier is
    // found at once. Gives false if the name has not come within 10 seconds.
    bool WaitFor(const std::u16string& in_sName) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, 10s, [&] {
            return std::find(m_names.begin(), m_names.end(), in_sName) != m_names.end();
        });
    }
    // Returns a copy made under the lock, so the caller can compare it while callbacks may still
    // add names.
    Names Get() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_names;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Names m_names;
};

// Builds a response whose proofers take consecutive port pairs in list order. The key is what the
// tests later see as the controller's key. The count is stored as one byte, so the list must stay
// below 256 names.
disc::DiscoveryRecord Response(const std::string& in_sName, const std::string& in_sKey,
                               const std::vector<std::string>& in_proofers) {
    disc::DiscoveryRecord record = disc_test::MakeResponse(in_sName, in_sKey, 1);
    record.setCsdPort(0);
    record.setProoferCount(static_cast<uint8_t>(in_proofers.size()));
    for (size_t i = 0; i < in_proofers.size(); ++i) {
        // Entry 0 gets ports 30208 and 30209, entry 1 gets 30210 and 30211, the same numbering
        // that "#1" and "#2" lead to in a proofer name.
        const auto port = static_cast<uint16_t>(30208 + 2 * i);
        record.setEntry(i, {port, static_cast<uint16_t>(port + 1), in_proofers[i]});
    }
    return record;
}

class ProofersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        plat::XmlInitialize();
        // Fatal on failure, since the tests write their settings through this key.
        ASSERT_EQ(m_settings.Create(plat::RegHive::LocalMachine, kSettingsKeyPath),
                  plat::ERROR_SUCCESS);
        // Short enough to keep the unicast test quick, but longer than the 2 s between two
        // requests, so that test can see a second one.
        m_settings.SetDword(u"TAVRINTimeoutShort", 2500);
        m_settings.SetDword(u"TAVRINTimeoutLong", 3000);
        SetLoggingCallbackPair(&tavrin_test::LogCapture::Callback, &m_log);
    }
    void TearDown() override {
        // The registry goes first, while the log, the settings and the callback it may use still
        // exist. Library threads are joined last.
        m_proofers.reset();
        SetLoggingCallbackPair(nullptr, nullptr);
        SetLoggingFlags(LOG_FLAGS_DEFAULT);
        plat::JoinLibraryThreads(5000);
    }

    // Has to be called before Feed or RequestFailure, which use the pointer unchecked. Settings
    // meant for the new registry are written before this call.
    CProofers& Start() {
        m_proofers = std::make_unique<CProofers>(disc_test::kFastTiming);
        return *m_proofers;
    }

    // Passes a response straight to the registry with no datagram sent. Name and key are derived
    // from the record by CDynamicDiscovery; only the address is chosen by the test.
    void Feed(const disc::DiscoveryRecord& in_record, const std::u16string& in_sAddress) {
        m_proofers->ProcessDiscoveryResponse(in_record, CDynamicDiscovery::FriendlyName(in_record),
                                             CDynamicDiscovery::MacAddress(in_record), in_sAddress);
    }

    // The code and parameter 0 of what a monitor request throws.
    std::pair<uint32_t, std::u16string> RequestFailure(const std::u16string& in_sName) {
        // A request that succeeds gives code 0 and an empty text, so it cannot be mistaken for one
        // of the expected errors. The monitor itself is discarded.
        try {
            (void)m_proofers->GetProoferMonitor(in_sName);
        } catch (const CException& e) {
            // Looked up with find because an exception without parameter 0 has to give an empty
            // text here, not throw again.
            const auto param = e.Params().find(0);
            return {e.Code(), param == e.Params().end() ? u"" : param->second};
        }
        return {0, u""};
    }

    // Members are destroyed in reverse order, so the temporary registry declared first outlives
    // the key opened in it and the proofer registry.
    tavrin_test::TempRegistry m_registry;
    plat::CRegKey m_settings;
    tavrin_test::LogCapture m_log;
    std::unique_ptr<CProofers> m_proofers;
};

// The list follows the controller keys, not the order of arrival: KEY-1 gives "Lab A/R", KEY-2
// gives P and Q, and KEY-3 adds only "Lab A/S". Its "Lab A/r" equals "Lab A/R" when case is
// ignored, and the first spelling stays.
TEST_F(ProofersTest, ListsHoldEveryControllerInKeyOrderEachNameOnce) {
    Start();
    Feed(Response("Lab B", "KEY-2", {"P", "Q"}), u"127.0.0.2");
    Feed(Response("Lab A", "KEY-1", {"R"}), u"127.0.0.1");
    // Another controller of the same friendly name: its name is listed once.
    Feed(Response("Lab A", "KEY-3", {"r", "S"}), u"127.0.0.3");
    EXPECT_EQ(m_proofers->ControllerKeys(), (Names{u"KEY-1", u"KEY-2", u"KEY-3"}));
    EXPECT_EQ(m_proofers->GetProoferList(0),
              (Names{u"Lab A/R", u"Lab B/P", u"Lab B/Q", u"Lab A/S"}));
    EXPECT_EQ(m_proofers->GetProoferList(1), Names{});
    // The address of a known controller and its key by friendly name or address.
    EXPECT_EQ(m_proofers->GetIpAddress(u"lab b"), u"127.0.0.2");
    EXPECT_EQ(m_proofers->GetMacAddress(u"LAB B"), u"KEY-2");
    EXPECT_EQ(m_proofers->GetMacAddress(u"127.0.0.3"), u"KEY-3");
    // An address no controller is known by still gets a key, made of "FakeMAC" and the address.
    EXPECT_EQ(m_proofers->GetMacAddress(u"127.0.0.77"), u"FakeMAC127.0.0.77");
}

// Only "Lab B" is dropped; "lab b" differs in case and is accepted under KEY-4. The blacklist is
// written before Start because the registry reads it while being built, as the count line logged
// by then shows.
TEST_F(ProofersTest, BlacklistedControllersAreIgnoredByExactName) {
    m_settings.SetString(u"ControllerBlacklist", u"Lab B;Other");
    SetLoggingFlags(LOG_FLAGS_DEFAULT | LOG_FLAG_VERBOSE);
    Start();
    EXPECT_FALSE(m_log.Matching("Blacklisted controller count = 2").empty());
    Feed(Response("Lab B", "KEY-2", {"P"}), u"127.0.0.2");
    Feed(Response("lab b", "KEY-4", {"P"}), u"127.0.0.4");
    EXPECT_EQ(m_proofers->ControllerKeys(), Names{u"KEY-4"});
    EXPECT_FALSE(m_log.Matching("Ignoring blacklisted controller Lab B").empty());
}

// With discovery enabled both fed names reach the host; with it disabled only "Lab/P" does,
// because the failed request before the response had asked for it.
TEST_F(ProofersTest, ChangedNamesReachTheHostAsDiscoveryDisabledSays) {
    for (const uint32_t disabled : {0u, 1u}) {
        SCOPED_TRACE(disabled);
        m_settings.SetDword(u"DiscoveryDisabled", disabled);
        // Makes the new value count before the registry of this round exists; the call is static
        // and needs none.
        CProofers::OnRegistryChange();
        Start();
        ChangedNames changed;
        m_proofers->SetProoferChangedCallback(&ChangedNames::Callback, &changed);
        // Asking for a proofer of a controller not heard of marks the name as requested.
        EXPECT_EQ(RequestFailure(u"Lab/P"),
                  std::make_pair(uint32_t{ERR_NOT_FOUND}, std::u16string(u"Lab")));
        Feed(Response("Lab", "KEY-1", {"Q", "P"}), u"127.0.0.1");
        // "Q" is fed before "P" and names are delivered in order, so once "Lab/P" has arrived a
        // "Lab/Q" would already be in the list. That makes the exact comparison below free of
        // timing.
        ASSERT_TRUE(changed.WaitFor(u"Lab/P"));
        EXPECT_EQ(changed.Get(), disabled ? Names{u"Lab/P"} : (Names{u"Lab/Q", u"Lab/P"}));
        // Destroyed before the local "changed" goes out of scope, as the registry holds its
        // address. It also keeps two registries from existing at once, since Start builds the new
        // one before releasing the old.
        m_proofers.reset();
    }
}

// When the controller is known, or the name cannot be parsed, the error carries the whole name.
// When the controller itself cannot be found, it carries just the controller part, "No Such Host".
TEST_F(ProofersTest, NamesThatMatchNoProoferAreNotFound) {
    Start();
    Feed(Response("Lab", "KEY-1", {"P"}), u"127.0.0.1");
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"Lab/Nope", u"Lab/Nope"},           {u"Lab#5", u"Lab#5"},
        {u"Lab:30300", u"Lab:30300"},         {u"Lab#x", u"Lab#x"},
        {u"No Such Host/P", u"No Such Host"},
    };
    for (const auto& [name, param] : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(name));
        EXPECT_EQ(RequestFailure(name), std::make_pair(uint32_t{ERR_NOT_FOUND}, param));
    }
}

// The peer occupies the controller port and receives, but never replies, so the request runs
// through its full wait before the direct attempt.
TEST_F(ProofersTest, AControllerThatDoesNotAnswerIsAskedByUnicastThenTriedDirectly) {
    disc_test::UdpPeer controller("127.0.0.2", disc::kControllerPort);
    ASSERT_TRUE(controller.bound());
    Start();
    const auto start = std::chrono::steady_clock::now();
    // Nothing listens on the port: the monitor cannot connect.
    EXPECT_EQ(RequestFailure(u"127.0.0.2:40000").first, uint32_t{ERR_CONNECT});
    // The wait lasts at least the short timeout of 2500 ms set in SetUp.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
    std::vector<disc_test::Datagram> requests;
    // The datagrams have queued up in the socket during the wait, so a zero timeout drains them
    // and stops at the first empty read.
    while (auto datagram = controller.Receive(0ms))
        requests.push_back(*datagram);
    // One request goes out at the start and one after about 2 s; a third would be due at 4 s,
    // after the 2.5 s wait is over.
    ASSERT_EQ(requests.size(), 2u);  // at most one every 2 s
    for (const disc_test::Datagram& request : requests) {
        const disc::DiscoveryRecord record(
            *reinterpret_cast<const disc::RecordBytes*>(request.bytes.data()));
        EXPECT_TRUE(record.isRequest());
        EXPECT_EQ(record.requestKind(), disc::kRequestUnicast);
    }
    // A monitor that could not be created leaves no controller behind.
    EXPECT_TRUE(m_proofers->ControllerKeys().empty());
}

// Values written before Start show up both in the shared cache and in the monitor timeouts, which
// are fed from the same settings. The long timeout of 3000 comes from SetUp.
TEST_F(ProofersTest, SettingsAreKeptForEveryModule) {
    m_settings.SetDword(u"TAVRINTimeoutShort", 1234);
    m_settings.SetDword(u"RetryDelay", 77);
    m_settings.SetDword(u"NumberRetries", 3);
    m_settings.SetString(u"TiffFileName", u"/tmp/proof.tif");
    Start();
    EXPECT_EQ(SettingsCache().timeoutShort.Get(), 1234u);
    EXPECT_EQ(GetMonitorTimeouts().nShortMs, 1234u);
    EXPECT_EQ(GetMonitorTimeouts().nLongMs, 3000u);
    EXPECT_EQ(SettingsCache().retryDelay.Get(), 77u);
    EXPECT_EQ(SettingsCache().numberRetries.Get(), 3u);
    EXPECT_EQ(SettingsCache().tiffFileName.Get(), u"/tmp/proof.tif");
    EXPECT_FALSE(CProofers::DiscoveryEnabled());  // "DiscoveryDisabled" defaults to 1

    m_settings.SetDword(u"TAVRINTimeoutLong", 4000);
    m_settings.SetDword(u"DiscoveryDisabled", 0);
    // The running registry takes over both edits through this one call, without being rebuilt.
    CProofers::OnRegistryChange();
    EXPECT_EQ(GetMonitorTimeouts().nLongMs, 4000u);
    EXPECT_TRUE(CProofers::DiscoveryEnabled());
    // Changes are logged in hexadecimal: 0xbb8 is the 3000 from SetUp and 0xfa0 is 4000.
    EXPECT_FALSE(m_log.Matching("TAVRINTimeoutLong changed from 0xbb8 to 0xfa0").empty());
}

}  // namespace
