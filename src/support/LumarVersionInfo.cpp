/*
 * Gathers a module's path, four-part version and product text and joins them into display strings.
 * Both constructors end in SetVersionInfo, which copies the numbers and picks the product text by
 * language and code page; the text getters only format what was stored then.
 */
#include "support/LumarVersionInfo.h"

#include "platform/Module.h"
#include "platform/Text.h"
#include "support/DBUG_Functions.h"

CLumarVersionInfo::CLumarVersionInfo(uint16_t language, uint16_t codePage)
    : m_nLanguage(language), m_nCodePage(codePage) {
    DBUG_TRACE_GUARD(guard);
    try {
        SetModuleName();
        SetVersionInfo(plat::GetLibraryVersionResource());
    } catch (const plat::CComError& e) {
        DBUG_REPORT_COM_ERROR(guard, e);
    }
}

CLumarVersionInfo::CLumarVersionInfo(std::u16string moduleName,
                                     const plat::VersionResource& resource, uint16_t language,
                                     uint16_t codePage)
    : m_nLanguage(language), m_nCodePage(codePage), m_sModuleName(std::move(moduleName)) {
    SetVersionInfo(resource);
}

void CLumarVersionInfo::SetModuleName() {
    m_sModuleName = GetCurrentModuleFullPath();
}

void CLumarVersionInfo::SetVersionInfo(const plat::VersionResource& resource) {
    // Stored before the translation search, so the numbers are kept even when no translation
    // matches.
    m_nMajor = resource.productVersion[0];
    m_nMinor = resource.productVersion[1];
    m_nBuild = resource.productVersion[2];
    m_nRevision = resource.productVersion[3];
    for (const plat::VersionTranslation& t : resource.translations) {
        if (t.language != m_nLanguage || t.codePage != m_nCodePage)
            continue;
        m_bTranslationFound = true;
        // An absent product name leaves the text empty, comments or not.
        if (resource.productName.empty())
            return;
        std::u16string text = resource.productName;
        if (!resource.comments.empty())
            text.append(u" ").append(resource.comments);
        m_sProductText = std::move(text);
        return;
    }
}

std::u16string CLumarVersionInfo::GetVersionText() const {
    plat::WLine text;
    text << m_nMajor << u'.' << m_nMinor << u'.' << m_nBuild << u'.' << m_nRevision;
    return text.take();
}

std::u16string CLumarVersionInfo::GetFullVersionText() const {
    return m_sProductText + u" v" + GetVersionText();
}

std::u16string GetCurrentModuleFullPath() {
    try {
        return plat::GetCurrentModuleFullPath();
    } catch (const plat::CComError& e) {
        DBUG_ISSUE_COM_ERROR(e.Error());
    }
}
