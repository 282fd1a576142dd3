// The colour-correction component: CColorFactory (what "ColorEngine.ColorFactory" makes)
// loads colour tables (ICC device links, README.md) into CColorData and makes CColorTable
// from them. Each factory has its own LittleCMS context.
#pragma once

#include <memory>
#include <vector>

#include "components/CountedComponent.h"

class CLcmsContext;

// A loaded and checked device link: CMYK to CMYK, an AToB0 lut of 4 inputs and 4 outputs.
class CColorData final : public CCountedComponent<IColorData> {
  public:
    const std::shared_ptr<CLcmsContext>& Context() const { return m_context; }
    // The link's bytes, exactly as long as its header says.
    const std::shared_ptr<const std::vector<uint8_t>>& Link() const { return m_link; }

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    CColorData(std::shared_ptr<CLcmsContext> in_context,
               std::shared_ptr<const std::vector<uint8_t>> in_link)
        : m_context(std::move(in_context)), m_link(std::move(in_link)) {}

    const std::shared_ptr<CLcmsContext> m_context;
    const std::shared_ptr<const std::vector<uint8_t>> m_link;
};

class CColorFactory final : public CCountedComponent<IColorFactory> {
  public:
    plat::HRESULT Load(IByteStream* in_pStream, plat::CCountedRef<IColorData>& out_data) override;
    plat::HRESULT CreateColorTable(IColorData* in_pData, int32_t in_nIntent, int32_t in_nOptions,
                                   plat::CCountedRef<IColorTable>& out_table) override;

    // The largest colour table Load takes.
    static constexpr uint32_t kMaxTableBytes = 64u << 20;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    // Throws std::bad_alloc when no LittleCMS context can be made.
    CColorFactory();

    const std::shared_ptr<CLcmsContext> m_context;
};
