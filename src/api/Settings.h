// The library's settings: named values under "Software\Osmor\TAVRIN\" in the local-machine
// hive of the settings store, each with a built-in default and a description that is
// written beside it ("<name>_Comment") for an administrator.
//
// A setting's descriptor (CRegistrySetting) holds no value. Each current value is a variable
// owned by the module that uses it, initialised to the setting's default; reading a setting
// takes that variable's value as the default, so a value missing from the store leaves the
// variable as it is. Number variables are atomics (written by the registry monitor, read
// anywhere); text variables are CSettingText, which hands out whole texts only.
//
// On every change under the key the registry monitor (RegistryMonitor.h) calls
// s_CheckRegistryValues, which refreshes "DebugFlags" and "Workflow" itself and then calls
// the change handlers of the modules that cache settings, in a fixed order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

// The settings key, as it is opened and as it appears in messages.
inline constexpr std::u16string_view kSettingsKeyPath = u"Software\\Osmor\\TAVRIN\\";

// Suffix of the value that holds a setting's description.
inline constexpr std::u16string_view kSettingCommentSuffix = u"_Comment";

// The descriptor of one setting: where it lives, its default and its description.
class CRegistrySetting {
  public:
    enum class Kind { Number, Text };

    constexpr CRegistrySetting(std::u16string_view valueName, uint32_t defaultNumber,
                               std::u16string_view description)
        : m_valueName(valueName),
          m_description(description),
          m_kind(Kind::Number),
          m_defaultNumber(defaultNumber) {}
    constexpr CRegistrySetting(std::u16string_view valueName, std::u16string_view defaultText,
                               std::u16string_view description)
        : m_valueName(valueName),
          m_description(description),
          m_kind(Kind::Text),
          m_defaultText(defaultText) {}

    plat::RegHive Hive() const { return m_hive; }
    std::u16string_view KeyPath() const { return m_keyPath; }
    std::u16string_view ValueName() const { return m_valueName; }
    std::u16string_view Description() const { return m_description; }
    Kind GetKind() const { return m_kind; }
    uint32_t DefaultNumber() const { return m_defaultNumber; }
    std::u16string_view DefaultText() const { return m_defaultText; }

    // How stored data is taken, whatever its registry type. A number: exactly 4 bytes,
    // little-endian. A text: UTF-16 up to the first NUL or the end (an odd last byte is
    // dropped), from any data that is not empty. Anything else: nullopt, the default stays.
    // Inline, so that tools reading the store directly take values as the library does.
    static std::optional<uint32_t> NumberOfData(const std::vector<uint8_t>& in_data) {
        if (in_data.size() != 4)
            return std::nullopt;
        return in_data[0] | (in_data[1] << 8) | (in_data[2] << 16) |
               (static_cast<uint32_t>(in_data[3]) << 24);
    }
    static std::optional<std::u16string> TextOfData(const std::vector<uint8_t>& in_data) {
        if (in_data.empty())
            return std::nullopt;
        std::u16string text;
        for (size_t i = 0; i + 1 < in_data.size(); i += 2) {
            const auto c = static_cast<char16_t>(in_data[i] | (in_data[i + 1] << 8));
            if (c == 0)
                break;
            text.push_back(c);
        }
        return text;
    }

    // The stored value as NumberOfData takes it, else `in_nDefault`; also the default when
    // the key cannot be opened.
    uint32_t GetDword(uint32_t in_nDefault) const;
    // The stored value as TextOfData takes it; `in_sDefault` when the key cannot be opened or
    // the value is missing or empty.
    std::u16string GetString(std::u16string_view in_sDefault) const;

    // Writes the description as "<name>_Comment" when that value is missing or empty. Any
    // failure (no write access to the store, for example) is ignored.
    void WriteDescriptionIfMissing() const;

  private:
    // Reads the value `name` of the setting's key.
    bool Query(std::u16string_view name, plat::RegValue& out) const;

    plat::RegHive m_hive = plat::RegHive::LocalMachine;
    std::u16string_view m_keyPath = kSettingsKeyPath;
    std::u16string_view m_valueName;
    std::u16string_view m_description;
    Kind m_kind;
    uint32_t m_defaultNumber = 0;
    std::u16string_view m_defaultText;
};

// Every setting of the library.
inline constexpr CRegistrySetting g_settingDebugFlags{
    u"DebugFlags", uint32_t{0x2f},
    u"Mask the controls logging verbosity. (Default = 0x2f) 1=Error, 2=Warning, 4=Info, "
    u"8=Debug, 16=Verbose, 32=API trace, 64=Trace all functions"};
inline constexpr CRegistrySetting g_settingWorkflow{
    u"Workflow", std::u16string_view(u"Calibrated"),
    u"A case sensitive parameter that must be one of \"NotCalibrated\", \"Calibrated\", or "
    u"\"Certified\". (Default = \"Calibrated\")"};
inline constexpr CRegistrySetting g_settingTimeoutShort{
    u"TAVRINTimeoutShort", uint32_t{10000},
    u"Timeout (in mSec) for short operations (Default = 10000)"};
inline constexpr CRegistrySetting g_settingTimeoutLong{
    u"TAVRINTimeoutLong", uint32_t{60000},
    u"Timeout (in mSec) for long operations (Default = 60000)"};
inline constexpr CRegistrySetting g_settingDiscoveryWaitTimeout{
    u"DiscoveryWaitTimeoutMsecs", uint32_t{30000},
    u"Wait period (in mSec) for initial discovery of proofers (Default = 30000)"};
inline constexpr CRegistrySetting g_settingRetryDelay{
    u"RetryDelay", uint32_t{30000},
    u"Delay (in mSec) between proof request retries (Default = 30000)"};
inline constexpr CRegistrySetting g_settingNumberRetries{
    u"NumberRetries", uint32_t{4},
    u"Number of times to retry a proof request when denied due to proofer too busy "
    u"(Default = 4)"};
inline constexpr CRegistrySetting g_settingDiscoveryDisabled{
    u"DiscoveryDisabled", uint32_t{1},
    u"0=Network discovery of proofers is performed, 1=Discovery disabled (Default = 1)"};
inline constexpr CRegistrySetting g_settingControllerBlacklist{
    u"ControllerBlacklist", std::u16string_view(u""),
    u"A case-sensitive list of controllers to ignore during discovery. Separate multiple "
    u"entries with commas, semi-colons, or colons. (Default = \"\")"};
inline constexpr CRegistrySetting g_settingTiffFileName{
    u"TiffFileName", std::u16string_view(u""), u"File name to store image file to for debugging"};
inline constexpr CRegistrySetting g_settingDebugXml{
    u"DebugXml", uint32_t{0},
    u"0=Xml logging disabled, 1=Log all XML messages to the DebugXmlTraffic subfolder. "
    u"(Default = 0)"};
inline constexpr CRegistrySetting g_settingLogDiscovery{
    u"LogDiscovery", uint32_t{0},
    u"0=Discovery logging disabled, 1=Discovery logging enabled. (Default = 0)"};
inline constexpr CRegistrySetting g_settingCompressionEngine{
    u"CompressionEngine", uint32_t{1},
    u"0=Compress continuous-tone raster data with zlib, 1=Compress it with libdeflate (faster, "
    u"same data format). (Default = 1)"};

// The table above, in its order (constexpr: the command-line tool lists it without the
// library).
constexpr std::array<const CRegistrySetting*, 13> AllSettings() {
    return {&g_settingDebugFlags,
            &g_settingWorkflow,
            &g_settingTimeoutShort,
            &g_settingTimeoutLong,
            &g_settingDiscoveryWaitTimeout,
            &g_settingRetryDelay,
            &g_settingNumberRetries,
            &g_settingDiscoveryDisabled,
            &g_settingControllerBlacklist,
            &g_settingTiffFileName,
            &g_settingDebugXml,
            &g_settingLogDiscovery,
            &g_settingCompressionEngine};
}

// Writes every setting's description that is missing (a load step, run before the others;
// a second load leaves the descriptions as they are).
void WriteSettingDescriptions();

// A text setting's current value: replaced as a whole under a small lock, so a reader
// always gets a complete old or new text.
class CSettingText {
  public:
    explicit CSettingText(std::u16string_view initial) : m_text(initial) {}
    CSettingText(const CSettingText&) = delete;
    CSettingText& operator=(const CSettingText&) = delete;

    std::u16string Get() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }
    void Set(std::u16string text) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_text = std::move(text);
    }

  private:
    mutable std::mutex m_lock;
    std::u16string m_text;
};

// Re-reads a setting into its variable, with the variable's value as the default. When the
// value differs (numbers by value, texts exactly) logs at information level, whatever the
// logging flags, "<name> changed from 0x<old> to 0x<new>" or "<name> changed from '<old>' to
// '<new>'", stores the new value and returns true.
bool TAVRIN_UpdateRegDword(const CRegistrySetting& in_setting, uint32_t& io_nValue);
bool TAVRIN_UpdateRegDword(const CRegistrySetting& in_setting, std::atomic<uint32_t>& io_nValue);
bool TAVRIN_UpdateRegDword(const CRegistrySetting& in_setting, std::u16string& io_sValue);
bool TAVRIN_UpdateRegDword(const CRegistrySetting& in_setting, CSettingText& io_value);

// Modules that cache settings join the refresh here; s_CheckRegistryValues calls them in
// this order after "DebugFlags" and "Workflow". An empty function removes a handler. A
// handler runs on the registry monitor thread with no library lock held; an exception it
// throws ends the monitor thread (after its error line).
enum class RegistryChangeSlot { SocketModule, ProoferRegistry };
void RegisterRegistryChangeHandler(RegistryChangeSlot slot, std::function<void()> handler);

// Refreshes every setting: "DebugFlags" into the logging flags, "Workflow" into the workflow
// text, then the socket module's and the proofer registry's handlers.
void s_CheckRegistryValues();

// Load steps 2 and 3: the logging flags from "DebugFlags" (built-in default 0x2f) and the
// workflow from "Workflow" (default "Calibrated"), without change lines.
void ReadLoadTimeSettings();

// The current "Workflow" text (case as stored; Calibrated until the store says otherwise).
std::u16string GetWorkflowSetting();
