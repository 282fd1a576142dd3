/*
 * Checks how stored settings reach the library's variables and what is logged on the way. A test
 * writes values into a temporary store through a key, then reads them directly, through a cached
 * value or through a refresh with s_CheckRegistryValues. Tests that follow the library's own
 * variables across a refresh call ReadLoadTimeSettings first, because those variables outlive a
 * single test and a logged change needs a known old value. The monitor tests leave the refresh to
 * a background thread and wait for its armed event before writing.
 */
#include "frame/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Bytes.h"
#include "common/ScopedLogCapture.h"
#include "common/TempRegistry.h"
#include "frame/Logging.h"
#include "frame/RegistryMonitor.h"
#include "frame/SettingsCache.h"
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/Text.h"

namespace {

using namespace plat;
using tavrin_test::ScopedLogCapture;
using tavrin_test::TempRegistry;

// Upper limit for one wait on the monitor's armed event. A wait ends as soon as the event is set,
// so a passing test does not spend this time.
constexpr uint32_t kWaitMs = 5000;

using tavrin_test::Bytes;
using tavrin_test::Utf16Bytes;

// The size is compared first: for a text shorter than the ending, the subtraction would wrap
// around and compare would throw std::out_of_range.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lines of the change log (information level) only.
std::vector<std::string> ChangeLines(const ScopedLogCapture& log) {
    return log.Texts(" changed from ", LOG_LEVEL_INFO);
}

// Removes the change handlers a test installed, however the test ends.
struct HandlerGuard {
    // The handlers capture locals of the test by reference, so a guard must be declared after
    // those locals: it is then destroyed first, and no handler outlives what it writes to.
    std::vector<RegistryChangeHandlerId> ids;
    ~HandlerGuard() {
        for (const RegistryChangeHandlerId id : ids)
            UnregisterRegistryChangeHandler(id);
    }
};

// The ranks of the library's two handlers: the socket module below the proofer registry.
constexpr int kSocketRank = 1;
// The lower rank runs first, whatever the order of registration.
constexpr int kProoferRegistryRank = 2;

// Gives each test its own store in which the settings key exists but holds no values, so a setting
// reads as its default until the test stores something.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(m_key.Create(RegHive::LocalMachine, kSettingsKeyPath), 0u); }
    // Writes the bytes as they are, so a test can pair a type with data that does not fit it. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    void Set(std::u16string_view name, uint32_t type, const std::vector<uint8_t>& data) {
        ASSERT_EQ(m_key.SetValue(name, type, data.data(), data.size()), ERROR_SUCCESS);
    }
    // Reads a description through a temporary setting instead of m_key. The fallback "<missing>"
    // makes an absent description differ from a real one in the comparison.
    std::u16string Comment(std::u16string_view name) {
        return CRegistrySetting(std::u16string(name) + u"_Comment", std::u16string_view(), u"")
            .GetString(u"<missing>");
    }

    // Declared before m_key, so the store is in place before the key is created and is destroyed
    // after it.
    TempRegistry m_registry;
    CRegKey m_key;
};

// Does not use the fixture, because its SetUp would create the key. The variables start with
// values of their own (77 is not RetryDelay's default of 30000), so an update that wrote the
// default into them would show.
TEST(SettingsWithoutKeyTest, DefaultsWhenTheKeyIsMissing) {
    TempRegistry registry;
    EXPECT_EQ(g_settingTimeoutShort.GetDword(1234), 1234u);
    EXPECT_EQ(g_settingWorkflow.GetString(u"Certified"), u"Certified");
    ScopedLogCapture log;
    uint32_t number = 77;
    std::u16string text = u"kept";
    EXPECT_FALSE(TAVRIN_UpdateRegDword(g_settingRetryDelay, number));
    // The type of the second argument selects the overload: text here, a number in the line
    // before.
    EXPECT_FALSE(TAVRIN_UpdateRegDword(g_settingTiffFileName, text));
    EXPECT_EQ(number, 77u);
    EXPECT_EQ(text, u"kept");
    EXPECT_TRUE(ChangeLines(log).empty());
}

TEST_F(SettingsTest, NumberIsTakenOnlyFromExactlyFourBytes) {
    // The stored type plays no part, only the size does. Four bytes are read with the lowest
    // first, so 1, 2, 3, 4 gives 0x04030201. The text "a" with its NUL is two UTF-16 units, thus
    // four bytes, and reads as 0x61; "7f" with its NUL has six bytes and is refused. The explicit
    // lengths keep the NUL, which a plain literal would lose.
    const struct {
        uint32_t type;
        std::vector<uint8_t> data;
        uint32_t expected;
    } cases[] = {
        {REG_DWORD, Bytes({0x7f, 0, 0, 0}), 0x7f},
        {REG_BINARY, Bytes({1, 2, 3, 4}), 0x04030201},
        {REG_SZ, Utf16Bytes(std::u16string(u"a\0", 2)), 0x61},  // 4 bytes with its NUL
        {REG_SZ, Utf16Bytes(std::u16string(u"7f\0", 3)), 0xdead},
        {REG_DWORD, Bytes({1, 2, 3}), 0xdead},
        {REG_BINARY, Bytes({1, 2, 3, 4, 5, 6, 7, 8}), 0xdead},
        {REG_DWORD, {}, 0xdead},
    };
    // A setting without limits: how stored data becomes a number, nothing else.
    const CRegistrySetting setting(u"DebugFlags", uint32_t{0}, u"");
    // Each round overwrites the same value, so nothing needs deleting in between. The fallback
    // 0xdead matches none of the accepted numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.data.size());
        Set(u"DebugFlags", c.type, c.data);
        EXPECT_EQ(setting.GetDword(0xdead), c.expected);
    }
}

TEST_F(SettingsTest, TextEndsAtTheFirstNulWhateverTheType) {
    // The last two cases mark the border between empty and absent: data that begins with a NUL is
    // a valid empty text, while a value with no data at all gives the caller's default.
    const struct {
        uint32_t type;
        std::vector<uint8_t> data;
        std::u16string expected;
    } cases[] = {
        {REG_SZ, Utf16Bytes(std::u16string(u"Certified\0", 10)), u"Certified"},
        {REG_SZ, Utf16Bytes(u"NoNul"), u"NoNul"},
        {REG_SZ, Utf16Bytes(std::u16string(u"ab\0cd\0", 6)), u"ab"},
        {REG_BINARY, Utf16Bytes(u"xy"), u"xy"},
        {REG_DWORD, Bytes({0x41, 0, 0x42, 0}), u"AB"},
        {REG_SZ, Bytes({0x41, 0, 0x42}), u"A"},  // an odd last byte is dropped
        {REG_SZ, Bytes({0, 0, 0x41, 0}), u""},   // data, but an empty text
        {REG_SZ, {}, u"default"},
    };
    const CRegistrySetting setting(u"Workflow", std::u16string_view(), u"");
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.expected));
        Set(u"Workflow", c.type, c.data);
        EXPECT_EQ(setting.GetString(u"default"), c.expected);
    }
}

TEST_F(SettingsTest, DescriptionsAreWrittenOnlyWhereMissing) {
    // The key holds no values yet, so this first call has to write a description for each setting
    // in AllSettings().
    WriteSettingDescriptions();
    for (const CRegistrySetting* setting : AllSettings())
        EXPECT_EQ(Comment(setting->ValueName()), setting->Description());
    EXPECT_EQ(Comment(u"Workflow"),
              u"Workflow of every proof, one of \"NotCalibrated\", \"Calibrated\" or "
              u"\"Certified\" (case-sensitive; Default = \"Calibrated\")");
    EXPECT_EQ(Comment(u"DebugFlags"),
              u"Mask that controls logging verbosity (Default = 0x2f): 1=Error, 2=Warning, "
              u"4=Info, 8=Debug, 16=Verbose, 32=API trace, 64=Trace all functions");
    RegValue stored;
    ASSERT_EQ(m_key.QueryValue(u"RetryDelay_Comment", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored.type, REG_SZ);
    // The stored size counts UTF-16 units of two bytes each and includes the closing NUL.
    EXPECT_EQ(stored.data.size(), (g_settingRetryDelay.Description().size() + 1) * 2);

    // A second load keeps an administrator's text and fills in only what is gone.
    ASSERT_EQ(m_key.SetString(u"RetryDelay_Comment", u"edited"), ERROR_SUCCESS);
    ASSERT_EQ(m_key.DeleteValue(u"NumberRetries_Comment"), ERROR_SUCCESS);
    // An empty description counts as missing and is written again, unlike the edited one.
    ASSERT_EQ(m_key.SetString(u"DebugXml_Comment", u""), ERROR_SUCCESS);
    WriteSettingDescriptions();
    EXPECT_EQ(Comment(u"RetryDelay"), u"edited");
    EXPECT_EQ(Comment(u"NumberRetries"), g_settingNumberRetries.Description());
    EXPECT_EQ(Comment(u"DebugXml"), g_settingDebugXml.Description());
}

TEST_F(SettingsTest, ChangedSettingsAreLoggedWhateverTheFlags) {
    // Nothing is stored yet, so this sets the defaults, among them the flags 0x2f and the workflow
    // "Calibrated" that the change lines below name as old values.
    ReadLoadTimeSettings();
    ASSERT_EQ(GetLoggingFlags(), 0x2fu);
    ScopedLogCapture log(0x2f);
    // By the mask's description, 0x7f adds 16 (Verbose) and 64 (Trace all functions) to 0x2f.
    ASSERT_EQ(m_key.SetDword(u"DebugFlags", 0x7f), ERROR_SUCCESS);
    s_CheckRegistryValues();
    EXPECT_EQ(GetLoggingFlags(), 0x7fu);
    const auto lines = ChangeLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(EndsWith(lines[0], " TAVRIN_UpdateRegDword: DebugFlags changed from 0x2f to 0x7f"))
        << lines[0];
    // The trace of internal functions is on at once: the next setting read is traced.
    EXPECT_TRUE(log.Contains("TAVRIN_UpdateRegDword", LOG_LEVEL_TRACE));

    // The value has to go before the flags are cleared, or the next refresh would set 0x7f again.
    // With the flags at 0, the Workflow line shows that changes are logged even when logging is
    // switched off.
    ASSERT_EQ(m_key.DeleteValue(u"DebugFlags"), ERROR_SUCCESS);
    SetLoggingFlags(0);
    log.Clear();
    ASSERT_EQ(m_key.SetString(u"Workflow", u"Certified"), ERROR_SUCCESS);
    s_CheckRegistryValues();
    EXPECT_EQ(GetWorkflowSetting(), u"Certified");
    EXPECT_EQ(GetLoggingFlags(), 0u);  // a deleted value leaves the variable as it is
    const auto textLines = ChangeLines(log);
    ASSERT_EQ(textLines.size(), 1u);
    EXPECT_TRUE(EndsWith(
        textLines[0], " TAVRIN_UpdateRegDword: Workflow changed from 'Calibrated' to 'Certified'"))
        << textLines[0];
}

// A stored value outside a setting's limits, or of the wrong kind, leaves the setting as it
// is, with one Warning naming the value and the one used instead, for as long as the store
// keeps that value.
TEST_F(SettingsTest, RefusedValuesAreLoggedOnceAndLeaveTheSetting) {
    // The setting is held by reference, so it must outlive the table; the cases use the library's
    // global settings. The store function runs twice per case, before and after the value is
    // deleted.
    struct Case {
        const CRegistrySetting& setting;
        std::function<void(CRegKey&)> store;
        std::string warning;
    };
    // Covers an unknown word, a known word in the wrong case, text where a number belongs, a
    // number below the minimum (0 with a range from 1) and one above the maximum (7 with a range
    // to 2). A warning may be just the start of the message, since it is searched for as a
    // substring.
    const Case cases[] = {
        {g_settingWorkflow, [](CRegKey& k) { k.SetString(u"Workflow", u"Bogus"); },
         "Setting \"Workflow\": the stored value \"Bogus\" is not one of \"NotCalibrated\", "
         "\"Calibrated\", \"Certified\"; \"Calibrated\" is used instead"},
        {g_settingWorkflow, [](CRegKey& k) { k.SetString(u"Workflow", u"certified"); },
         "Setting \"Workflow\": the stored value \"certified\" is not one of"},
        {g_settingTimeoutShort, [](CRegKey& k) { k.SetString(u"TAVRINTimeoutShort", u"fast"); },
         "Setting \"TAVRINTimeoutShort\": the stored value \"fast\" is not a number; 10000 "
         "(0x2710) is used instead"},
        {g_settingTimeoutShort, [](CRegKey& k) { k.SetDword(u"TAVRINTimeoutShort", 0); },
         "Setting \"TAVRINTimeoutShort\": the stored value 0 (0x0) is outside 1 to 86400000; "
         "10000 (0x2710) is used instead"},
        {g_settingDebugXml, [](CRegKey& k) { k.SetDword(u"DebugXml", 7); },
         "Setting \"DebugXml\": the stored value 7 (0x7) is outside 0 to 2; 0 (0x0) is used "
         "instead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        ScopedLogCapture log(LOG_FLAG_WARNING);
        c.store(m_key);
        // Both variables start at the setting's defaults, the values the warnings say are used
        // instead, and must still hold them after the refused reads.
        uint32_t number = c.setting.DefaultNumber();
        std::u16string text(c.setting.DefaultText());
        // Picks the overload that fits the setting's kind. The result is false both for a refused
        // value and for an absent one.
        const auto read = [&] {
            if (c.setting.GetKind() == CRegistrySetting::Kind::Number)
                EXPECT_FALSE(TAVRIN_UpdateRegDword(c.setting, number));
            else
                EXPECT_FALSE(TAVRIN_UpdateRegDword(c.setting, text));
        };
        read();
        read();  // the same value again: no second line
        EXPECT_EQ(number, c.setting.DefaultNumber());
        EXPECT_EQ(text, c.setting.DefaultText());
        const auto warnings = log.Texts("Setting \"", LOG_LEVEL_WARNING);
        // Has to be an ASSERT: the next line uses warnings[0].
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        // Once the value is gone, the same mistake is reported again.
        ASSERT_EQ(m_key.DeleteValue(c.setting.ValueName()), ERROR_SUCCESS);
        // This read must come between the delete and the second store. Without it the reader would
        // never see the value gone, and the same stored value would stay reported.
        read();
        c.store(m_key);
        read();
        // The log is not cleared in between, so the two lines are the earlier one and the new one.
        EXPECT_EQ(log.Texts("Setting \"", LOG_LEVEL_WARNING).size(), 2u);
        // Leaves the store without the value and lets a read notice it, so the next case, which
        // may use the same setting, starts fresh.
        ASSERT_EQ(m_key.DeleteValue(c.setting.ValueName()), ERROR_SUCCESS);
        read();
    }
}

TEST_F(SettingsTest, RefreshAfterUnrelatedValueLogsNothingAndRunsHandlersInOrder) {
    ReadLoadTimeSettings();
    ScopedLogCapture log(0x2f);
    std::vector<std::string> calls;
    HandlerGuard guard;
    // The higher rank is registered first on purpose: the expected order can then come only from
    // the ranks.
    guard.ids.push_back(
        RegisterRegistryChangeHandler(kProoferRegistryRank, [&] { calls.push_back("proofers"); }));
    guard.ids.push_back(RegisterRegistryChangeHandler(kSocketRank, [&] {
        // The library's own settings are already refreshed when the modules run.
        calls.push_back("socket " + Utf16ToUtf8(GetWorkflowSetting()));
    }));
    ASSERT_EQ(m_key.SetDword(u"Unrelated", 1), ERROR_SUCCESS);
    // A key below the settings key with a value named like a setting. The refresh must not take it
    // for the setting itself.
    CRegKey sub;
    ASSERT_EQ(sub.Create(RegHive::LocalMachine, u"Software\\Osmor\\TAVRIN\\Sub"), ERROR_SUCCESS);
    ASSERT_EQ(sub.SetString(u"Workflow", u"Certified"), ERROR_SUCCESS);  // not the setting
    s_CheckRegistryValues();
    EXPECT_TRUE(ChangeLines(log).empty());
    // The handlers run although no setting changed; a refresh does not filter for them.
    EXPECT_EQ(calls, (std::vector<std::string>{"socket Calibrated", "proofers"}));

    ASSERT_EQ(m_key.SetString(u"Workflow", u"NotCalibrated"), ERROR_SUCCESS);
    // Drops the first refresh's calls, so the comparison covers the second refresh alone.
    calls.clear();
    s_CheckRegistryValues();
    EXPECT_EQ(calls, (std::vector<std::string>{"socket NotCalibrated", "proofers"}));
}

TEST_F(SettingsTest, HandlersLeaveTheRefreshWhenUnregistered) {
    std::vector<std::string> calls;
    HandlerGuard guard;
    const RegistryChangeHandlerId first =
        RegisterRegistryChangeHandler(kSocketRank, [&] { calls.push_back("first"); });
    guard.ids.push_back(
        RegisterRegistryChangeHandler(kSocketRank, [&] { calls.push_back("second"); }));
    {
        // The registration object removes its handler at the end of the block, so "held" takes
        // part in the first refresh and not in the second.
        const CRegistryChangeRegistration held(kSocketRank, [&] { calls.push_back("held"); });
        s_CheckRegistryValues();
    }
    // This id is not in the guard, because the test removes the handler itself.
    UnregisterRegistryChangeHandler(first);
    s_CheckRegistryValues();
    // One rank runs in the order of registration.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "held", "second"}));
}

TEST_F(SettingsTest, CachedValuesFollowTheStoreUntilRefreshedThenKeepTheirValue) {
    // Until its first Refresh a cached value looks into the store on each Get: first the default
    // 30000, then 77 once that is stored.
    CCachedNumber number(g_settingRetryDelay);
    CCachedText text(g_settingTiffFileName);
    EXPECT_EQ(number.Get(), 30000u);
    ASSERT_EQ(m_key.SetDword(u"RetryDelay", 77), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetString(u"TiffFileName", u"/tmp/a.tif"), ERROR_SUCCESS);
    EXPECT_EQ(number.Get(), 77u);
    EXPECT_EQ(text.Get(), u"/tmp/a.tif");

    ScopedLogCapture log(0x2f);
    // The earlier Get calls did not take the values over, so Refresh still finds a change in both
    // and logs a line for each.
    EXPECT_TRUE(number.Refresh());
    EXPECT_TRUE(text.Refresh());
    EXPECT_EQ(ChangeLines(log).size(), 2u);
    ASSERT_EQ(m_key.SetDword(u"RetryDelay", 5), ERROR_SUCCESS);
    ASSERT_EQ(m_key.DeleteValue(u"TiffFileName"), ERROR_SUCCESS);
    EXPECT_EQ(number.Get(), 77u);  // kept until the next refresh
    EXPECT_EQ(text.Get(), u"/tmp/a.tif");
    EXPECT_TRUE(number.Refresh());
    EXPECT_FALSE(text.Refresh());  // a deleted value leaves the text as it is
    EXPECT_EQ(number.Get(), 5u);
    EXPECT_EQ(text.Get(), u"/tmp/a.tif");
}

TEST(TextSettingTest, ReadersAlwaysGetAWholeText) {
    CSettingText value(u"");
    // The two texts differ in letter and in length, so a mix of one text's size with the other's
    // content matches neither.
    const std::u16string a(1000, u'a');
    const std::u16string b(2000, u'b');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            value.Set(i % 2 ? a : b);
        done = true;
    });
    // Torn texts are counted instead of asserted in the loop: leaving the test before the join
    // would destroy a running std::thread, which ends the process.
    int torn = 0;
    while (!done.load()) {
        const std::u16string seen = value.Get();
        // An empty text is accepted because it is the initial value, seen until the writer's first
        // Set.
        if (!seen.empty() && seen != a && seen != b)
            ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

class RegistryMonitorTest : public SettingsTest {
  protected:
    // The base creates the key first; the load-time read then puts the variables at their
    // defaults, so the monitor's changes are logged from 0x2f and 'Calibrated'.
    void SetUp() override {
        SettingsTest::SetUp();
        ReadLoadTimeSettings();
        // A notification left over from an earlier test of this process is not ours.
        WaitForSingleObject(RegistryMonitorArmedEventForTesting(), 0);
    }
    // Runs even when an ASSERT ends the test early, so the thread is stopped before the fixture's
    // key and store are destroyed. After a complete test it is a second stop, which must therefore
    // be harmless.
    void TearDown() override { StopRegistryMonitor(); }
};

TEST_F(RegistryMonitorTest, PicksUpAChangeAndStopsPromptly) {
    ScopedLogCapture log(0x2f);
    CreateRegistryMonitorEvents();
    StartRegistryMonitor();
    // The write must wait until the thread is watching the key; a change made earlier might bring
    // no notification.
    ASSERT_EQ(WaitForSingleObject(RegistryMonitorArmedEventForTesting(), kWaitMs), WAIT_OBJECT_0);
    ASSERT_EQ(m_key.SetDword(u"DebugFlags", 0x7f), ERROR_SUCCESS);
    ASSERT_TRUE(log.WaitFor("DebugFlags changed from 0x2f to 0x7f"));
    // Re-armed after the refresh: a second change is seen as well.
    ASSERT_EQ(WaitForSingleObject(RegistryMonitorArmedEventForTesting(), kWaitMs), WAIT_OBJECT_0);
    ASSERT_EQ(m_key.SetString(u"Workflow", u"Certified"), ERROR_SUCCESS);
    ASSERT_TRUE(log.WaitFor("Workflow changed from 'Calibrated' to 'Certified'"));
    // Waits until the second refresh is over and the thread watches again, so the stop meets it in
    // its idle state.
    ASSERT_EQ(WaitForSingleObject(RegistryMonitorArmedEventForTesting(), kWaitMs), WAIT_OBJECT_0);

    StopRegistryMonitor();
    // Flags 0x7f include Debug and Verbose: the thread said goodbye before the stop returned.
    EXPECT_TRUE(log.Contains("Received signal to shutdown", LOG_LEVEL_DEBUG));
    EXPECT_FALSE(log.Contains("failed to exit"));
    // The stop leaves the flags at 0 although the store still holds 0x7f.
    EXPECT_EQ(GetLoggingFlags(), 0u);
}

TEST_F(RegistryMonitorTest, EndsAtOnceWhenTheKeyIsMissing) {
    // Takes the place of the fixture's store while it exists. The settings key was created in the
    // other store, so the monitor's attempt to open it fails here.
    TempRegistry empty;  // a second, empty store
    ScopedLogCapture log(0x2f);
    CreateRegistryMonitorEvents();
    StartRegistryMonitor();
    ASSERT_TRUE(log.WaitFor("Can't open registry key=Software\\Osmor\\TAVRIN\\"));
    // The thread has already given up by itself, and the stop must still return without reporting
    // that it failed to exit.
    StopRegistryMonitor();
    EXPECT_FALSE(log.Contains("failed to exit"));
    EXPECT_TRUE(log.Contains("Caught _com_error exception", LOG_LEVEL_ERROR));
}

}  // namespace
