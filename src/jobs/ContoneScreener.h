// CContoneScreener: turns rows of the host's 8-bit CMYK data into the four 1-bit planes a
// protocol-16 proofer prints, with the proofer's colour table and screen set: each row is
// colour-converted to the screens' input depth, then every plane is screened with its row
// index in the image.
//
// The screener only reads its objects (the components allow any number of threads to use
// them at once); every call brings its own buffers, so rows may be screened on several
// threads with one screener.
#pragma once

#include <cstddef>
#include <cstdint>

#include "components/ComponentInterfaces.h"
#include "jobs/UiRequests16.h"
#include "platform/CountedRef.h"
#include "tavrin/tavrin.h"

class CContoneScreener {
  public:
    // Throws CException 1013 "Failed allocating memory" when a row of that width does not
    // fit the descriptors' 32-bit sizes.
    CContoneScreener(plat::CCountedRef<IColorTable> in_table, const Screens& in_screens,
                     uint32_t in_nWidth);

    // Bytes of one plane row of 1-bit data, and of the four planes of a screened row.
    uint32_t PlaneBytes() const { return m_nPlaneBytes; }
    size_t ScreenedRowBytes() const { return size_t{4} * m_nPlaneBytes; }
    // Bytes of the converted row a call needs as its scratch buffer.
    size_t ConvertedRowBytes() const { return m_nConvertedBytes; }

    // Converts and screens rows in_nFirst .. in_nFirst + in_nCount - 1 of the band (their row
    // indexes in the image from in_nRowIndex on); row i goes to out_pScreened + i x
    // ScreenedRowBytes(), plane k at + k x PlaneBytes(). io_pConverted holds
    // ConvertedRowBytes(). Throws plat::CComError when a component call fails.
    void ScreenRows(const ImageData& in_band, uint32_t in_nFirst, uint32_t in_nCount,
                    uint32_t in_nRowIndex, uint8_t* out_pScreened, uint8_t* io_pConverted) const;

  private:
    plat::CCountedRef<IColorTable> m_table;
    Screens m_screens;
    uint32_t m_nWidth;
    uint32_t m_nSampleBytes;  // b: bytes of one converted sample
    uint32_t m_nPlaneBytes;
    uint32_t m_nConvertedBytes;
};
