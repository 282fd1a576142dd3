/*
 * Reads an image scanline by scanline into one buffer. A file that cannot be opened and a row that
 * fails to decode both give an empty result, so no partial image is returned.
 */
#include "common/TiffPixels.h"

#include <tiffio.h>

namespace tavrin_test {

std::vector<uint8_t> TiffPixels(const std::string& path) {
    std::vector<uint8_t> pixels;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return pixels;
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tiff)));
    for (uint32_t r = 0; r < height; ++r) {
        if (TIFFReadScanline(tiff, row.data(), r, 0) < 0) {
            pixels.clear();
            break;
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    TIFFClose(tiff);
    return pixels;
}

}  // namespace tavrin_test
