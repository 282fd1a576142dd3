/*
 * Keeps one shared table from identifiers to creator functions and makes components through it.
 * Creating, registering, removing and restoring all work on the SCatalog that Catalog returns and
 * hold its lock while they touch the entries. Creators themselves are called without the lock.
 */
#include "components/ComponentCatalog.h"

#include <mutex>
#include <string>
#include <vector>

#include "components/ColorFactory.h"
#include "components/ProfileVault.h"
#include "components/ScreenFactory.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"

namespace {

struct SEntry {
    std::u16string sId;
    CComponentCatalog::Creator creator;
};

// An empty reference from MakeComponent is reported as E_OUTOFMEMORY.
template <class Component>
CComponentCatalog::Creator CreatorOf() {
    return [](plat::CCountedRef<IComponent>& out_component) {
        out_component = MakeComponent<Component>();
        return out_component ? plat::S_OK : plat::E_OUTOFMEMORY;
    };
}

std::vector<SEntry> DefaultEntries() {
    return {{std::u16string(kHalftoneEngineId), CreatorOf<CScreenFactoryBuilder>()},
            {std::u16string(kColorEngineId), CreatorOf<CColorFactory>()},
            {std::u16string(kProfileVaultId), CreatorOf<CProfileFactory>()}};
}

struct SCatalog {
    std::mutex lock;
    std::vector<SEntry> entries = DefaultEntries();
};

// Built on the first call, default entries included; the language lets only one thread construct a
// local static.
SCatalog& Catalog() {
    static plat::NoDestructor<SCatalog> s_catalog;
    return *s_catalog;
}

// The caller must hold the catalog's lock and keep it while using the iterator, since adding or
// erasing an entry can invalidate it.
std::vector<SEntry>::iterator Find(std::vector<SEntry>& entries, std::u16string_view id) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (plat::EqualsNoCase(it->sId, id))
            return it;
    }
    return entries.end();
}

}  // namespace

plat::HRESULT CComponentCatalog::CreateInstance(std::u16string_view in_sId,
                                                plat::CCountedRef<IComponent>& out_component) {
    // Cleared first, so an unknown identifier leaves no old component behind.
    out_component.reset();
    Creator creator;
    {
        SCatalog& catalog = Catalog();
        std::lock_guard<std::mutex> guard(catalog.lock);
        const auto it = Find(catalog.entries, in_sId);
        if (it == catalog.entries.end())
            return plat::REGDB_E_CLASSNOTREG;
        // Copied, because the entry may be replaced or erased as soon as the lock is left.
        creator = it->creator;
    }
    // The creator runs outside the lock: it may take its time or use the catalog itself.
    try {
        return creator(out_component);
    } catch (const std::bad_alloc&) {
        // Drops whatever the creator had stored before it ran out of memory.
        out_component.reset();
        return plat::E_OUTOFMEMORY;
    }
}

void CComponentCatalog::Register(std::u16string_view in_sId, Creator in_creator) {
    SCatalog& catalog = Catalog();
    std::lock_guard<std::mutex> guard(catalog.lock);
    const auto it = Find(catalog.entries, in_sId);
    // Replacing keeps the entry's first spelling of the identifier, so no two entries differ only
    // in case.
    if (it != catalog.entries.end())
        it->creator = std::move(in_creator);
    else
        catalog.entries.push_back({std::u16string(in_sId), std::move(in_creator)});
}

void CComponentCatalog::Unregister(std::u16string_view in_sId) {
    SCatalog& catalog = Catalog();
    std::lock_guard<std::mutex> guard(catalog.lock);
    const auto it = Find(catalog.entries, in_sId);
    // An identifier that is not registered is ignored.
    if (it != catalog.entries.end())
        catalog.entries.erase(it);
}

void CComponentCatalog::RestoreDefaults() {
    // Declared before the guard and so destroyed after it: the old creators, swapped in here, are
    // released once the lock is free, and their destructors may use the catalog.
    std::vector<SEntry> defaults = DefaultEntries();
    SCatalog& catalog = Catalog();
    std::lock_guard<std::mutex> guard(catalog.lock);
    catalog.entries.swap(defaults);
}
