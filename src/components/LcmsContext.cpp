/*
 * Ties the lifetime of LittleCMS contexts, profiles and transforms to C++ owners. Create makes a
 * context whose errors go to the diagnostic log, and profiles and transforms hold a shared
 * reference to it. Each handle is therefore closed before its owner lets go of the context.
 */
#include "components/LcmsContext.h"

#include <new>
#include <string_view>
#include <utility>

#include "support/DBUG_Functions.h"

namespace {

void OnLcmsError(cmsContext, cmsUInt32Number in_nCode, const char* in_pText) {
    DBUG_RECORD(DBUG_LEVEL_ERROR, u"LittleCMS error ", in_nCode, u": ",
                std::string_view(in_pText ? in_pText : ""));
}

}  // namespace

std::shared_ptr<CLcmsContext> CLcmsContext::Create() {
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (!context) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"LittleCMS cannot make a context");
        throw std::bad_alloc();
    }
    cmsSetLogErrorHandlerTHR(context, OnLcmsError);
    try {
        return std::make_shared<CLcmsContext>(context);
    } catch (...) {
        // No CLcmsContext owns the raw context if make_shared fails, so it must be deleted here.
        cmsDeleteContext(context);
        throw;
    }
}

CLcmsContext::~CLcmsContext() {
    cmsDeleteContext(m_context);
}

CLcmsProfile::CLcmsProfile(CLcmsProfile&& in_other) noexcept
    : m_context(std::move(in_other.m_context)),
      m_hProfile(std::exchange(in_other.m_hProfile, nullptr)) {}

CLcmsProfile& CLcmsProfile::operator=(CLcmsProfile&& in_other) noexcept {
    // Without this test a self-move would close the profile and leave the object empty.
    if (this != &in_other) {
        Reset();
        m_hProfile = std::exchange(in_other.m_hProfile, nullptr);
        m_context = std::move(in_other.m_context);
    }
    return *this;
}

CLcmsProfile CLcmsProfile::FromMemory(const std::shared_ptr<CLcmsContext>& in_context,
                                      const void* in_pBytes, uint32_t in_nSize) {
    cmsHPROFILE profile = cmsOpenProfileFromMemTHR(in_context->Get(), in_pBytes, in_nSize);
    if (!profile)
        return {};
    return CLcmsProfile(in_context, profile);
}

// Closes the profile while the context is still held, because this may be the last reference to
// it. Calling it again does nothing.
void CLcmsProfile::Reset() {
    if (m_hProfile)
        cmsCloseProfile(m_hProfile);
    m_hProfile = nullptr;
    m_context.reset();
}

// The body runs before m_context is destroyed, so the context outlives the transform.
CLcmsTransform::~CLcmsTransform() {
    if (m_hTransform)
        cmsDeleteTransform(m_hTransform);
}
