/*
 * Turns rows of a CMYK band into 1-bit planes. The constructor fixes the row sizes and refuses a
 * width whose converted row exceeds 32 bits, and ScreenRows relies on that check in its own
 * arithmetic. Each row goes through the colour table into a scratch buffer, which is overwritten
 * by the next row, and from there plane by plane through the screens.
 */
#include "jobs/ContoneScreener.h"

#include <utility>

#include "frame/Exception.h"
#include "frame/Logging.h"

CContoneScreener::CContoneScreener(plat::CCountedRef<IColorTable> in_table,
                                   const Screens& in_screens, uint32_t in_nWidth)
    : m_table(std::move(in_table)),
      m_screens(in_screens),
      m_nWidth(in_nWidth),
      m_nSampleBytes((in_screens.nDepth + 7) / 8),
      m_nPlaneBytes(static_cast<uint32_t>((uint64_t{in_nWidth} + 7) / 8)),
      m_nConvertedBytes(0) {
    // Four planes of samples, computed in 64 bits: a width of 600,000,000 with 2-byte samples
    // gives 4,800,000,000, which is refused instead of wrapping.
    const uint64_t nConverted = uint64_t{4} * in_nWidth * m_nSampleBytes;
    if (nConverted > UINT32_MAX) {
        LOG_ERROR(u"Failed allocating memory");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
    m_nConvertedBytes = static_cast<uint32_t>(nConverted);
}

void CContoneScreener::ScreenRows(const ImageData& in_band, uint32_t in_nFirst, uint32_t in_nCount,
                                  uint32_t in_nRowIndex, uint8_t* out_pScreened,
                                  uint8_t* io_pConverted) const {
    // Cannot overflow: the constructor made sure that four times this fits 32 bits.
    const uint32_t nOutPlane = m_nWidth * m_nSampleBytes;
    SColorRowDescriptor color{m_nWidth,
                              1,
                              4,
                              4,
                              in_band.nPlaneStride,
                              in_band.nPlaneStride,
                              nOutPlane,
                              m_nConvertedBytes,
                              m_nSampleBytes <= 1 ? kColorFormat8 : kColorFormat16,
                              nullptr};
    SPlaneRowDescriptor plane{nOutPlane, m_nPlaneBytes, m_screens.nDepth, m_nWidth, 1, 0,
                              0,         nullptr};
    for (uint32_t i = 0; i < in_nCount; ++i) {
        const uint64_t nRow = uint64_t{in_nFirst} + i;
        color.pInput = in_band.pData + static_cast<size_t>(nRow * in_band.nRowStride);
        plat::HRESULT hr = m_table->ConvertRow(color, m_nConvertedBytes, io_pConverted);
        if (!plat::Succeeded(hr))
            throw plat::CComError(hr);
        uint8_t* pOut = out_pScreened + i * ScreenedRowBytes();
        // The index in the image, not in the band, so an image screened in several bands keeps
        // continuous row numbers.
        plane.nRowIndex = in_nRowIndex + i;
        for (uint32_t k = 0; k < 4; ++k) {
            plane.pInput = io_pConverted + size_t{k} * nOutPlane;
            hr = m_screens.planes[k]->ScreenRow(plane, m_nPlaneBytes,
                                                pOut + size_t{k} * m_nPlaneBytes);
            if (!plat::Succeeded(hr))
                throw plat::CComError(hr);
        }
    }
}
