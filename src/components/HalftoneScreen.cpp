/*
 * Screens one plane row by row, turning 8- or 16-bit samples into one bit per pixel by comparing
 * them with a repeating threshold tile. The constructor copies the tile into widened rows of the
 * matching sample size, and only one of the two tables is filled. ScreenRow checks the descriptor,
 * takes the active kernel and hands both to Screen, which feeds the kernel one segment at a time.
 * Nothing changes after construction, so rows may be screened in any order.
 */
#include "components/HalftoneScreen.h"

#include "components/ScreenKernels.h"

namespace {

template <class Threshold>
std::vector<Threshold> ExtendedRows(const SThresholdTile& in_tile, size_t in_nStride) {
    std::vector<Threshold> rows(in_nStride * in_tile.nHeight);
    for (uint32_t y = 0; y < in_tile.nHeight; ++y) {
        const uint16_t* source = in_tile.thresholds.data() + size_t{y} * in_tile.nWidth;
        Threshold* row = rows.data() + y * in_nStride;
        // The modulo repeats the row as often as the stride needs, so tiles narrower than kSegment
        // work too: a width of 100 gives 356 entries, the last being source[55].
        for (size_t x = 0; x < in_nStride; ++x)
            row[x] = static_cast<Threshold>(source[x % in_tile.nWidth]);
    }
    return rows;
}

}  // namespace

// Both tile dimensions must be nonzero, since they serve as divisors here. Any depth other than 8
// takes the 16-bit table.
CHalftoneScreen::CHalftoneScreen(const SThresholdTile& in_tile, uint32_t in_nDepth)
    : m_nDepth(in_nDepth),
      m_nWidth(in_tile.nWidth),
      m_nHeight(in_tile.nHeight),
      m_nOriginX(in_tile.nOriginX % in_tile.nWidth),
      m_nOriginY(in_tile.nOriginY % in_tile.nHeight),
      m_nRowStride(size_t{in_tile.nWidth} + kSegment),
      m_nSegmentStep(kSegment % in_tile.nWidth) {
    if (in_nDepth == 8)
        m_rows8 = ExtendedRows<uint8_t>(in_tile, m_nRowStride);
    else
        m_rows16 = ExtendedRows<uint16_t>(in_tile, m_nRowStride);
}

plat::HRESULT CHalftoneScreen::GetInputDepth(int32_t* out_pnDepth) {
    if (!out_pnDepth)
        return plat::E_INVALIDARG;
    *out_pnDepth = static_cast<int32_t>(m_nDepth);
    return plat::S_OK;
}

plat::HRESULT CHalftoneScreen::ScreenRow(const SPlaneRowDescriptor& in_row, uint32_t in_nOutSize,
                                         uint8_t* out_pRow) {
    // Sizes are computed in 64 bits so that a huge width cannot wrap past the checks. Ten pixels
    // at depth 16 need 20 input bytes and 2 output bytes.
    const uint64_t inBytes = uint64_t{in_row.nWidth} * (m_nDepth / 8);
    const uint64_t outBytes = (uint64_t{in_row.nWidth} + 7) / 8;
    if (!out_pRow || !in_row.pInput || in_row.nRows != 1 || in_row.nWidth == 0 ||
        in_row.nInputDepth != m_nDepth || in_row.nInBytes < inBytes ||
        in_row.nOutBytes < outBytes || in_nOutSize < outBytes)
        return plat::E_INVALIDARG;
    const SScreenKernel& kernel = ActiveScreenKernel();
    if (m_nDepth == 8)
        Screen(m_rows8, kernel.pScreen8, in_row, out_pRow);
    else
        Screen(m_rows16, kernel.pScreen16, in_row, out_pRow);
    return plat::S_OK;
}

template <class Threshold, class Kernel>
void CHalftoneScreen::Screen(const std::vector<Threshold>& in_rows, Kernel in_kernel,
                             const SPlaneRowDescriptor& in_row, uint8_t* out_pRow) const {
    const size_t tileRow = (uint64_t{in_row.nRowIndex} + m_nOriginY) % m_nHeight;
    const Threshold* thresholds = in_rows.data() + tileRow * m_nRowStride;
    uint32_t phase =
        static_cast<uint32_t>((uint64_t{in_row.nColumnOrigin} + m_nOriginX) % m_nWidth);
    const size_t width = in_row.nWidth;
    // kSegment is a multiple of 8, so each segment starts on a whole output byte and x / 8 is
    // exact.
    for (size_t x = 0; x < width; x += kSegment) {
        const size_t n = width - x < kSegment ? width - x : kSegment;
        in_kernel(in_row.pInput + x * sizeof(Threshold), thresholds + phase, n, out_pRow + x / 8);
        phase += m_nSegmentStep;
        // Phase and step are both below the width, so one subtraction is enough. With width 100
        // the step is 56, and phase 70 moves to 126, then 26.
        if (phase >= m_nWidth)
            phase -= m_nWidth;
    }
}
