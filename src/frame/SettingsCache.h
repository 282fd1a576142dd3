// The settings cache: the settings more than one module reads (the time-outs, the proof job
// settings), kept in the frame so that every module reads them here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "frame/Settings.h"

// A value of the settings cache. Until its first Refresh a read takes the stored value (with
// the current one as the default), so a module used without the one that refreshes the cache
// (a unit test, a tool) still follows the store; from then on the value kept.
class CCachedNumber {
  public:
    explicit CCachedNumber(const CRegistrySetting& in_setting)
        : m_setting(in_setting), m_nValue(in_setting.DefaultNumber()) {}
    CCachedNumber(const CCachedNumber&) = delete;
    CCachedNumber& operator=(const CCachedNumber&) = delete;

    uint32_t Get() const;
    // TAVRIN_UpdateRegDword into the value; true when it changed.
    bool Refresh();

  private:
    const CRegistrySetting& m_setting;
    std::atomic<uint32_t> m_nValue;
    std::atomic<bool> m_bRefreshed{false};
};

class CCachedText {
  public:
    explicit CCachedText(const CRegistrySetting& in_setting)
        : m_setting(in_setting), m_value(in_setting.DefaultText()) {}
    CCachedText(const CCachedText&) = delete;
    CCachedText& operator=(const CCachedText&) = delete;

    std::u16string Get() const;
    bool Refresh();

  private:
    const CRegistrySetting& m_setting;
    CSettingText m_value;
    std::atomic<bool> m_bRefreshed{false};
};

// The settings cache: the settings more than one module reads, kept here so that every module
// reads them from the frame. The module that first needs them refreshes them, once when it
// starts and then from its change handler, in its own order of settings (the proofer
// registry, whose monitors and jobs use them).
struct CSettingsCache {
    CCachedNumber timeoutShort{g_settingTimeoutShort};  // "TAVRINTimeoutShort", milliseconds
    CCachedNumber timeoutLong{g_settingTimeoutLong};    // "TAVRINTimeoutLong", milliseconds
    CCachedNumber retryDelay{g_settingRetryDelay};      // "RetryDelay", milliseconds
    CCachedNumber numberRetries{g_settingNumberRetries};
    CCachedText tiffFileName{g_settingTiffFileName};
};
// Never destroyed: the registry monitor and detached threads may use it during exit.
CSettingsCache& SettingsCache();
