// CProfileIds: the identifiers of sealed ICC profiles, read through the sealed-profile
// component ("ProfileVault.ProfileFactory"). One is made per proof request document, also
// for a request without profiles, so a missing component fails every protocol-17 request.
#pragma once

#include <string>

#include "components/ComponentInterfaces.h"
#include "platform/CountedRef.h"
#include "platform/Guid.h"

class CProfileIds {
  public:
    // Makes the component. Throws plat::CComError when it cannot be made; a component
    // without the factory interface is kept as none, which fails the first Read.
    CProfileIds();
    ~CProfileIds();
    CProfileIds(const CProfileIds&) = delete;
    CProfileIds& operator=(const CProfileIds&) = delete;

    // The identifier of the profile at the path, nil when it carries none. Any failure of
    // the component (no factory, an unreadable file, not an ICC profile): Error line "Failed
    // getting profile ID for profile " + path, CException 1023 with the path as parameter 0.
    plat::GUID Read(const std::u16string& in_sPath) const;

  private:
    plat::CCountedRef<IProfileFactory> m_factory;
};
