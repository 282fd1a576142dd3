// The library's own file and version: its path, the four-part product version and the
// product texts of its version resource.
#pragma once

#include <cstdint>
#include <string>

#include "platform/VersionResource.h"

// Reads a module's path, product version and product texts. The module is always this
// library (its version resource is compiled in). Failures are reported as diagnostic records
// and absorbed: the object then keeps what was read up to that point.
class CLumarVersionInfo {
  public:
    // This library, texts of the given language and code page (the library asks for 0x409,
    // 0x4B0).
    CLumarVersionInfo(uint16_t language, uint16_t codePage);
    // A given module path and version resource (tests, tools).
    CLumarVersionInfo(std::u16string moduleName, const plat::VersionResource& resource,
                      uint16_t language, uint16_t codePage);
    virtual ~CLumarVersionInfo() = default;

    std::u16string GetModuleName() const { return m_sModuleName; }
    std::u16string GetProductText() const { return m_sProductText; }
    bool IsTranslationFound() const { return m_bTranslationFound; }
    // "major.minor.build.revision"
    std::u16string GetVersionText() const;
    // Product text, " v" and the version text.
    std::u16string GetFullVersionText() const;

  private:
    void SetModuleName();
    void SetVersionInfo(const plat::VersionResource& resource);

    bool m_bTranslationFound = false;
    uint16_t m_nLanguage;
    uint16_t m_nCodePage;
    std::u16string m_sModuleName;
    std::u16string m_sProductText;
    int32_t m_nMajor = 0;
    int32_t m_nMinor = 0;
    int32_t m_nBuild = 0;
    int32_t m_nRevision = 0;
};

// Full path of this library's file; raises the COM error of the system when it cannot be
// found.
std::u16string GetCurrentModuleFullPath();
