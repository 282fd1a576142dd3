// CHalftoneScreen: one plane's threshold screen. Pixel x of row y is inked when its sample is
// greater than the tile's threshold at ((y + originY) mod H, (x + x0 + originX) mod W).
#pragma once

#include <vector>

#include "components/CountedComponent.h"
#include "components/ScreenTiles.h"

class CHalftoneScreen final : public CCountedComponent<IScreen> {
  public:
    plat::HRESULT GetInputDepth(int32_t* out_pnDepth) override;
    plat::HRESULT ScreenRow(const SPlaneRowDescriptor& in_row, uint32_t in_nOutSize,
                            uint8_t* out_pRow) override;

    // Pixels screened against one contiguous stretch of thresholds.
    static constexpr uint32_t kSegment = 256;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    // Throws std::bad_alloc.
    CHalftoneScreen(const SThresholdTile& in_tile, uint32_t in_nDepth);

    template <class Threshold, class Kernel>
    void Screen(const std::vector<Threshold>& in_rows, Kernel in_kernel,
                const SPlaneRowDescriptor& in_row, uint8_t* out_pRow) const;

    const uint32_t m_nDepth;
    const uint32_t m_nWidth;
    const uint32_t m_nHeight;
    const uint32_t m_nOriginX;
    const uint32_t m_nOriginY;
    // Each tile row is stored followed by its first kSegment thresholds again (cyclically), so
    // that a segment starting anywhere in the row reads one contiguous stretch.
    const size_t m_nRowStride;
    // kSegment mod width: how far the tile phase moves from one segment to the next.
    const uint32_t m_nSegmentStep;
    std::vector<uint8_t> m_rows8;
    std::vector<uint16_t> m_rows16;
};
