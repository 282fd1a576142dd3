// The screening component: CScreenFactoryBuilder (what "HalftoneEngine.FactoryBuilder"
// makes) -> CScreenFactory -> CScreenSet (four CHalftoneScreen, one per plane).
#pragma once

#include <array>

#include "components/CountedComponent.h"

// Holds the four screens, indexed by plane, for as long as the set lives. The array is const, so
// GetScreen returns the same object for the same index each time.
class CScreenSet final : public CCountedComponent<IScreenSet> {
  public:
    plat::HRESULT GetScreen(uint32_t in_nIndex, plat::CCountedRef<IScreen>& out_screen) override;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    // Taken by value so that the factory can move its array in without touching the reference
    // counts.
    explicit CScreenSet(std::array<plat::CCountedRef<IScreen>, 4> in_screens)
        : m_screens(std::move(in_screens)) {}

    const std::array<plat::CCountedRef<IScreen>, 4> m_screens;
};

// Keeps no state of its own, so each CreateScreenSet call depends only on the tiles passed in.
class CScreenFactory final : public CCountedComponent<IScreenFactory> {
  public:
    plat::HRESULT CreateScreenSet(const plat::XmlElement& in_tiles,
                                  plat::CCountedRef<IScreenSet>& out_set) override;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    CScreenFactory() = default;
};

class CScreenFactoryBuilder final : public CCountedComponent<IFactoryBuilder> {
  public:
    plat::HRESULT CreateFactory(int32_t in_nKind,
                                plat::CCountedRef<IScreenFactory>& out_factory) override;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    // Private, so that objects come from MakeComponent and start with exactly one counted
    // reference.
    CScreenFactoryBuilder() = default;
};
