// CComponentCatalog: the outside components the library creates by identifier, and what
// each identifier makes. At start the catalog holds the library's own stand-ins for
// "HalftoneEngine.FactoryBuilder", "ColorEngine.ColorFactory" and
// "ProfileVault.ProfileFactory"; tests replace or remove them.
#pragma once

#include <functional>
#include <string_view>

#include "components/ComponentInterfaces.h"

class CComponentCatalog {
  public:
    using Creator = std::function<plat::HRESULT(plat::CCountedRef<IComponent>&)>;

    // Makes the component registered under the identifier (compared without regard to case).
    // REGDB_E_CLASSNOTREG when none is; otherwise what the component's creator returns.
    static plat::HRESULT CreateInstance(std::u16string_view in_sId,
                                        plat::CCountedRef<IComponent>& out_component);

    // Registers a creator under an identifier, replacing the one it had.
    static void Register(std::u16string_view in_sId, Creator in_creator);
    static void Unregister(std::u16string_view in_sId);
    // The three stand-ins again, and nothing else.
    static void RestoreDefaults();
};
