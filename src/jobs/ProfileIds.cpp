/*
 * Asks the sealed-profile component for profile identifiers through one factory, obtained at
 * construction and reused by each Read.
 */
#include "jobs/ProfileIds.h"

#include "components/ComponentCatalog.h"
#include "frame/Exception.h"
#include "frame/Logging.h"
#include "platform/Errors.h"

CProfileIds::CProfileIds() {
    plat::CCountedRef<IComponent> component;
    const plat::HRESULT hr = CComponentCatalog::CreateInstance(kProfileVaultId, component);
    if (plat::Failed(hr))
        throw plat::CComError(hr);
    // A component without the factory interface fails the first profile.
    m_factory = QueryComponent<IProfileFactory>(component);
}

CProfileIds::~CProfileIds() = default;

plat::GUID CProfileIds::Read(const std::u16string& in_sPath) const {
    plat::CCountedRef<ISealedProfile> profile;
    plat::GUID id{};
    int32_t nHasId = 0;
    // The order matters: each test guards the calls after it, and a success code that comes with a
    // null profile counts as failure too.
    if (!m_factory || plat::Failed(m_factory->OpenProfile(in_sPath, profile)) || !profile ||
        plat::Failed(profile->GetProfileId(&id)) || plat::Failed(profile->HasProfileId(&nHasId))) {
        LOG_ERROR(u"Failed getting profile ID for profile ", in_sPath);
        throw TAVRIN_EXCEPTION(ERR_PROFILE_ID).SetParam(0, in_sPath);
    }
    // The flag decides, not the id: with nHasId 0 whatever GetProfileId stored is discarded.
    return nHasId != 0 ? id : plat::GUID{};
}
