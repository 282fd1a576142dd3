// CLcmsContext: a private LittleCMS context. Nothing the process sets up in LittleCMS's global
// context (plugins, error handler) reaches it, and its errors go to the diagnostic facility
// only. Profiles and transforms made in it are held by the owners below; each keeps the
// context alive as long as it lives.
#pragma once

#include <lcms2.h>

#include <memory>

class CLcmsContext {
  public:
    // A new context. Throws std::bad_alloc when LittleCMS cannot make one.
    static std::shared_ptr<CLcmsContext> Create();
    // Takes over a context made by cmsCreateContext.
    explicit CLcmsContext(cmsContext in_context) : m_context(in_context) {}
    ~CLcmsContext();
    CLcmsContext(const CLcmsContext&) = delete;
    CLcmsContext& operator=(const CLcmsContext&) = delete;

    cmsContext Get() const { return m_context; }

  private:
    cmsContext m_context;
};

// An open profile of a context.
class CLcmsProfile {
  public:
    CLcmsProfile() = default;
    CLcmsProfile(std::shared_ptr<CLcmsContext> in_context, cmsHPROFILE in_hProfile)
        : m_context(std::move(in_context)), m_hProfile(in_hProfile) {}
    ~CLcmsProfile() { Reset(); }
    CLcmsProfile(CLcmsProfile&& in_other) noexcept;
    CLcmsProfile& operator=(CLcmsProfile&& in_other) noexcept;

    // Opens a profile from memory (LittleCMS keeps a copy of the bytes); empty when LittleCMS
    // refuses it.
    static CLcmsProfile FromMemory(const std::shared_ptr<CLcmsContext>& in_context,
                                   const void* in_pBytes, uint32_t in_nSize);

    cmsHPROFILE Get() const { return m_hProfile; }
    explicit operator bool() const { return m_hProfile != nullptr; }
    void Reset();

  private:
    std::shared_ptr<CLcmsContext> m_context;
    cmsHPROFILE m_hProfile = nullptr;
};

// A transform of a context.
class CLcmsTransform {
  public:
    CLcmsTransform(std::shared_ptr<CLcmsContext> in_context, cmsHTRANSFORM in_hTransform)
        : m_context(std::move(in_context)), m_hTransform(in_hTransform) {}
    ~CLcmsTransform();
    CLcmsTransform(const CLcmsTransform&) = delete;
    CLcmsTransform& operator=(const CLcmsTransform&) = delete;

    cmsHTRANSFORM Get() const { return m_hTransform; }

  private:
    std::shared_ptr<CLcmsContext> m_context;
    cmsHTRANSFORM m_hTransform;
};
