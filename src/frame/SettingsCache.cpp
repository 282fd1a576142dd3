/*
 * Answers reads of cached settings from memory once Refresh has run, and from the store before
 * that, through one cache object created on first use.
 */
#include "frame/SettingsCache.h"

#include "platform/NoDestructor.h"

uint32_t CCachedNumber::Get() const {
    const uint32_t nValue = m_nValue.load();
    // A value read from the store here is not kept; the variable changes in Refresh.
    return m_bRefreshed.load() ? nValue : m_setting.GetDword(nValue);
}

bool CCachedNumber::Refresh() {
    const bool bChanged = TAVRIN_UpdateRegDword(m_setting, m_nValue);
    m_bRefreshed.store(true);
    return bChanged;
}

std::u16string CCachedText::Get() const {
    std::u16string sValue = m_value.Get();
    return m_bRefreshed.load() ? sValue : m_setting.GetString(sValue);
}

bool CCachedText::Refresh() {
    const bool bChanged = TAVRIN_UpdateRegDword(m_setting, m_value);
    m_bRefreshed.store(true);
    return bChanged;
}

CSettingsCache& SettingsCache() {
    static plat::NoDestructor<CSettingsCache> s_cache;
    return *s_cache;
}
