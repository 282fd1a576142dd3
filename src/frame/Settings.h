// The library's settings: named values under "Software\Osmor\TAVRIN\" in the local-machine
// hive of the settings store, each with a built-in default and a description that is
// written beside it ("<name>_Comment") for an administrator. The table of settings is part of
// the public header (TAVRIN_SETTINGS), so that tools read the store as the library does.
//
// A setting's descriptor (CRegistrySetting) holds no value. Each current value is a variable
// initialised to the setting's default: a module's own (DebugXml, the discovery settings) or
// one of the settings cache (SettingsCache.h), which every module reads (the time-outs, the
// proof job settings). Reading a setting takes that variable's value as the default, so a value
// missing from the store leaves the variable as it is. Number variables are atomics (written
// by the registry monitor, read anywhere); text variables are CSettingText, which hands out
// whole texts only.
//
// On every change under the key the registry monitor (RegistryMonitor.h) calls
// s_CheckRegistryValues, which refreshes "DebugFlags" and "Workflow" itself and then calls
// the change handlers that the modules caching settings registered while they run.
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
#include "tavrin/tavrin.h"

// The settings key, as it is opened and as it appears in messages.
inline constexpr std::u16string_view kSettingsKeyPath = u"" TAVRIN_SETTINGS_KEY;

// Suffix of the value that holds a setting's description.
inline constexpr std::u16string_view kSettingCommentSuffix = u"_Comment";

// The descriptor of one setting: where it lives, its default and its description.
class CRegistrySetting {
  public:
    enum class Kind { Number, Text };

    constexpr CRegistrySetting(std::u16string_view valueName, uint32_t defaultNumber,
                               std::u16string_view description, plat::RegValueLimits limits = {})
        : m_valueName(valueName),
          m_description(description),
          m_kind(Kind::Number),
          m_defaultNumber(defaultNumber),
          m_limits(limits) {}
    constexpr CRegistrySetting(std::u16string_view valueName, std::u16string_view defaultText,
                               std::u16string_view description, plat::RegValueLimits limits = {})
        : m_valueName(valueName),
          m_description(description),
          m_kind(Kind::Text),
          m_defaultText(defaultText),
          m_limits(limits) {}

    plat::RegHive Hive() const { return m_hive; }
    std::u16string_view KeyPath() const { return m_keyPath; }
    std::u16string_view ValueName() const { return m_valueName; }
    std::u16string_view Description() const { return m_description; }
    Kind GetKind() const { return m_kind; }
    uint32_t DefaultNumber() const { return m_defaultNumber; }
    std::u16string_view DefaultText() const { return m_defaultText; }
    const plat::RegValueLimits& Limits() const { return m_limits; }

    // The stored value as plat::NumberOfRegData takes it, else `in_nDefault`; also the default
    // when the key cannot be opened. A stored value the setting does not take (not four bytes,
    // or outside its limits) gives the default too, and a Warning that names the value and
    // the default, once for as long as the store keeps that value.
    uint32_t GetDword(uint32_t in_nDefault) const;
    // The stored value as plat::TextOfRegData takes it; `in_sDefault` when the key cannot be
    // opened or the value is missing or empty, or, with the Warning above, when the text is
    // not one the setting takes.
    std::u16string GetString(std::u16string_view in_sDefault) const;

    // Writes the description as "<name>_Comment" when that value is missing or empty. Any
    // failure (no write access to the store, for example) is ignored.
    void WriteDescriptionIfMissing() const;

  private:
    // Reads the value `name` of the setting's key.
    bool Query(std::u16string_view name, plat::RegValue& out) const;
    // The Warning for a stored value the setting does not take ("<why>" says what is wrong
    // with it, `in_sUsed` is the value used instead); once per stored value.
    void LogRefused(const plat::RegValue& in_value, std::u16string_view in_sWhy,
                    const std::u16string& in_sUsed) const;

    plat::RegHive m_hive = plat::RegHive::LocalMachine;
    std::u16string_view m_keyPath = kSettingsKeyPath;
    std::u16string_view m_valueName;
    std::u16string_view m_description;
    Kind m_kind;
    uint32_t m_defaultNumber = 0;
    std::u16string_view m_defaultText;
    plat::RegValueLimits m_limits;
};

// Every setting of the library: g_settingDebugFlags, g_settingWorkflow, g_settingTimeoutShort,
// ... (g_setting + the tag of TAVRIN_SETTINGS).
#define TAVRIN_SETTING_DEFAULT_NUMBER(value) static_cast<uint32_t>(value)
#define TAVRIN_SETTING_DEFAULT_TEXT(value) std::u16string_view(u"" value)
#define TAVRIN_DEFINE_SETTING_LIMITS(tag, lowest, highest, texts) \
    inline constexpr plat::RegValueLimits g_settingLimits##tag{lowest, highest, u"" texts};
TAVRIN_SETTING_LIMITS(TAVRIN_DEFINE_SETTING_LIMITS)
#undef TAVRIN_DEFINE_SETTING_LIMITS
#define TAVRIN_DEFINE_SETTING(tag, name, kind, value, description) \
    inline constexpr CRegistrySetting g_setting##tag{              \
        u"" name, TAVRIN_SETTING_DEFAULT_##kind(value), u"" description, g_settingLimits##tag};
TAVRIN_SETTINGS(TAVRIN_DEFINE_SETTING)
#undef TAVRIN_DEFINE_SETTING

// The table above, in its order.
constexpr auto AllSettings() {
#define TAVRIN_SETTING_ADDRESS(tag, ...) &g_setting##tag,
    return std::array{TAVRIN_SETTINGS(TAVRIN_SETTING_ADDRESS)};
#undef TAVRIN_SETTING_ADDRESS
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

// Modules that cache settings join the refresh while they run: a handler is registered with
// a rank and unregistered with the id RegisterRegistryChangeHandler returned (a module that
// lives as long as the library never unregisters). s_CheckRegistryValues calls the handlers
// after "DebugFlags" and "Workflow", lower ranks first (a module below another takes a lower
// rank, so a handler may rely on the refreshed settings of the modules below it), handlers of
// one rank in the order of registration. A handler runs on the registry monitor thread with no
// library lock held; an exception it throws ends the monitor thread (after its error line).
using RegistryChangeHandlerId = uint64_t;
RegistryChangeHandlerId RegisterRegistryChangeHandler(int in_nRank,
                                                      std::function<void()> in_handler);
// Removes a handler: no refresh that starts afterwards runs it. One already running may
// still finish it (nothing waits for it, since a handler's change lines may reach the host's
// logging callback), so a handler touches only state that outlives its registration.
void UnregisterRegistryChangeHandler(RegistryChangeHandlerId in_id);

// A change handler registered for the holder's lifetime.
class CRegistryChangeRegistration {
  public:
    CRegistryChangeRegistration(int in_nRank, std::function<void()> in_handler)
        : m_id(RegisterRegistryChangeHandler(in_nRank, std::move(in_handler))) {}
    CRegistryChangeRegistration(const CRegistryChangeRegistration&) = delete;
    CRegistryChangeRegistration& operator=(const CRegistryChangeRegistration&) = delete;
    ~CRegistryChangeRegistration() { UnregisterRegistryChangeHandler(m_id); }

  private:
    RegistryChangeHandlerId m_id;
};

// Refreshes every setting: "DebugFlags" into the logging flags, "Workflow" into the workflow
// text, then runs the registered handlers.
void s_CheckRegistryValues();

// Load steps 2 and 3: the logging flags from "DebugFlags" (built-in default 0x2f) and the
// workflow from "Workflow" (default "Calibrated"), without change lines.
void ReadLoadTimeSettings();

// The current "Workflow" text (case as stored; Calibrated until the store says otherwise).
std::u16string GetWorkflowSetting();
