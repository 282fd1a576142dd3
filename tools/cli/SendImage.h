// The images tavrin send sends: an 8-bit CMYK TIFF file read band by band, or a generated
// test chart, both handed out as planar bands (and the size of a TIFF sent as a whole file); and
// the ordered dither that turns one plane of a band into the 1-bit rows of a halftone separation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// A CMYK image, 8 bits per sample, read a band of rows at a time.
class CImageSource {
  public:
    virtual ~CImageSource() = default;

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    // A name for the proof ("chart.tif", "Test chart 1200x800").
    const std::string& Name() const { return m_name; }

    // Fills `band` with rows [first, first + count): row r's plane k (C, M, Y, K) at
    // band[r * 4 * width + k * width], width bytes. Rows may be read again, in any order.
    // Throws std::runtime_error when the image cannot be read.
    virtual void ReadRows(uint32_t first, uint32_t count, uint8_t* band) = 0;

  protected:
    CImageSource(uint32_t width, uint32_t height, std::string name)
        : m_width(width), m_height(height), m_name(std::move(name)) {}

  private:
    uint32_t m_width;
    uint32_t m_height;
    std::string m_name;
};

// Opens an 8-bit CMYK TIFF (separated photometric, four samples, strips, contiguous or
// separate planes). Throws std::runtime_error naming the file and what is wrong with it.
std::unique_ptr<CImageSource> OpenTiffImage(const std::string& path);

// The width and height of any TIFF file; none for a file that is no readable TIFF.
std::optional<std::pair<uint32_t, uint32_t>> TiffImageSize(const std::string& path);

// A test chart of that size: bars of each ink and of mixes, ramps from 0 to full ink, a
// checkerboard, the same wherever it is cut into bands.
std::unique_ptr<CImageSource> MakeTestChart(uint32_t width, uint32_t height);

// Dithers plane `plane` of a planar band (as ReadRows fills it) with an 8 x 8 ordered dither
// into 1-bit rows of (width + 7) / 8 bytes, most significant bit first, 1 = ink. `firstRow`
// is the band's first image row (the dither's phase).
void DitherPlane(const uint8_t* band, uint32_t width, uint32_t rows, uint32_t firstRow,
                 uint32_t plane, uint8_t* out);

// Bytes of one 1-bit row.
inline uint32_t OneBitRowBytes(uint32_t width) {
    return (width + 7) / 8;
}

}  // namespace cli
