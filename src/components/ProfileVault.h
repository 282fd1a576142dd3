// The sealed-profile component: CProfileFactory (what "ProfileVault.ProfileFactory" makes)
// opens ICC profiles with LittleCMS (in a context of its own) and hands out CSealedProfile,
// the identifier of the profile's header.
#pragma once

#include <memory>

#include "components/CountedComponent.h"

class CLcmsContext;

class CSealedProfile final : public CCountedComponent<ISealedProfile> {
  public:
    plat::HRESULT GetProfileId(plat::GUID* out_pId) override;
    plat::HRESULT HasProfileId(int32_t* out_pnHasId) override;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    explicit CSealedProfile(const plat::GUID& in_id) : m_id(in_id) {}

    const plat::GUID m_id;
};

class CProfileFactory final : public CCountedComponent<IProfileFactory> {
  public:
    plat::HRESULT OpenProfile(std::u16string_view in_sPath,
                              plat::CCountedRef<ISealedProfile>& out_profile) override;

    // The largest profile file OpenProfile reads.
    static constexpr size_t kMaxProfileBytes = 256u << 20;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    // Throws std::bad_alloc when no LittleCMS context can be made.
    CProfileFactory();

    const std::shared_ptr<CLcmsContext> m_context;
};
