// CColorTable: a device link applied with LittleCMS to rows of the host's CMYK data. One
// transform per input layout (planar, chunky) and output depth, shared by every thread: the
// planar ones made with the table, the chunky ones on first use.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "components/CountedComponent.h"

class CLcmsContext;
class CLcmsTransform;

class CColorTable final : public CCountedComponent<IColorTable> {
  public:
    // Makes the table and its transforms of planar input; E_FAIL when LittleCMS cannot make them.
    static plat::HRESULT Create(std::shared_ptr<CLcmsContext> in_context,
                                std::shared_ptr<const std::vector<uint8_t>> in_link,
                                plat::CCountedRef<IColorTable>& out_table);

    plat::HRESULT ConvertRow(const SColorRowDescriptor& in_row, uint32_t in_nOutSize,
                             uint8_t* out_pRow) override;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    CColorTable(std::shared_ptr<CLcmsContext> in_context,
                std::shared_ptr<const std::vector<uint8_t>> in_link);
    ~CColorTable() override;

    // The transform for chunky or planar input and 8- or 16-bit output; null when LittleCMS
    // cannot make it.
    void* Transform(bool in_bChunky, bool in_b16Bit);

    const std::shared_ptr<CLcmsContext> m_context;
    const std::shared_ptr<const std::vector<uint8_t>> m_link;
    std::mutex m_createLock;  // making a transform
    std::array<std::atomic<CLcmsTransform*>, 4> m_transforms{};
    std::array<std::unique_ptr<CLcmsTransform>, 4> m_owned;  // written under m_createLock
};
