/*
 * Builds the screens for four planes from an XML tile description. A builder makes the factory,
 * and the factory parses the tiles, makes one CHalftoneScreen per plane and wraps them in a
 * CScreenSet. Output references are cleared first, so a failed call never leaves an older object
 * in them.
 */
#include "components/ScreenFactory.h"

#include <new>

#include "components/HalftoneScreen.h"
#include "components/ScreenTiles.h"
#include "support/DBUG_Functions.h"

plat::HRESULT CScreenSet::GetScreen(uint32_t in_nIndex, plat::CCountedRef<IScreen>& out_screen) {
    if (in_nIndex >= m_screens.size()) {
        out_screen.reset();
        return plat::E_INVALIDARG;
    }
    // The caller gets its own counted reference, so the screen may outlive the set.
    out_screen = m_screens[in_nIndex];
    return plat::S_OK;
}

plat::HRESULT CScreenFactory::CreateScreenSet(const plat::XmlElement& in_tiles,
                                              plat::CCountedRef<IScreenSet>& out_set) {
    out_set.reset();
    try {
        CScreenTiles tiles;
        std::u16string reason;
        switch (CScreenTiles::Read(in_tiles, tiles, reason)) {
            case CScreenTiles::EReadResult::Ok:
                break;
            case CScreenTiles::EReadResult::Structural:
                DBUG_RECORD(DBUG_LEVEL_ERROR, u"Screen tiles refused: ", reason);
                // S_FALSE is a success code in the HRESULT scheme, yet out_set is empty here.
                // Callers must compare with S_OK or test the reference.
                return plat::S_FALSE;
            case CScreenTiles::EReadResult::Malformed:
                DBUG_RECORD(DBUG_LEVEL_ERROR, u"Screen tiles refused: ", reason);
                return plat::E_INVALIDARG;
        }
        std::array<plat::CCountedRef<IScreen>, 4> screens;
        for (uint32_t plane = 0; plane < screens.size(); ++plane) {
            screens[plane] = MakeComponent<CHalftoneScreen>(tiles.Tile(plane), tiles.InputDepth());
            // Screens already made are released with the local array, so a partly filled set is
            // never handed out.
            if (!screens[plane])
                return plat::E_OUTOFMEMORY;
        }
        out_set = MakeComponent<CScreenSet>(std::move(screens));
    } catch (const std::bad_alloc&) {
        out_set.reset();
    }
    if (!out_set) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"Out of memory for the screen set");
        return plat::E_OUTOFMEMORY;
    }
    return plat::S_OK;
}

plat::HRESULT CScreenFactoryBuilder::CreateFactory(int32_t in_nKind,
                                                   plat::CCountedRef<IScreenFactory>& out_factory) {
    out_factory.reset();
    // Kind 0 is the only one accepted.
    if (in_nKind != 0)
        return plat::E_INVALIDARG;
    out_factory = MakeComponent<CScreenFactory>();
    return out_factory ? plat::S_OK : plat::E_OUTOFMEMORY;
}
