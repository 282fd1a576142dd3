// The pixels of a TIFF file as the tests compare them, and planar rows laid out as a TIFF
// with interleaved samples holds them.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin_test {

// Every row of the file's first image, one after the other as the file holds them.
inline std::vector<uint8_t> TiffPixels(const std::string& in_sPath) {
    std::vector<uint8_t> pixels;
    TIFF* tiff = TIFFOpen(in_sPath.c_str(), "r");
    if (!tiff) {
        ADD_FAILURE() << "cannot open " << in_sPath;
        return pixels;
    }
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tiff)));
    for (uint32_t r = 0; r < height; ++r) {
        TIFFReadScanline(tiff, row.data(), r, 0);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    TIFFClose(tiff);
    return pixels;
}

// Rows of planes (row r, plane k at (r x planes + k) x width), 8 bits a sample, interleaved
// pixel by pixel.
inline std::vector<uint8_t> Interleaved(const std::vector<uint8_t>& in_image, uint32_t in_nWidth,
                                        uint32_t in_nPlanes) {
    std::vector<uint8_t> pixels(in_image.size());
    const size_t nRows = in_image.size() / (size_t{in_nPlanes} * in_nWidth);
    for (size_t r = 0; r < nRows; ++r)
        for (size_t k = 0; k < in_nPlanes; ++k)
            for (size_t x = 0; x < in_nWidth; ++x)
                pixels[(r * in_nWidth + x) * in_nPlanes + k] =
                    in_image[(r * in_nPlanes + k) * in_nWidth + x];
    return pixels;
}

}  // namespace tavrin_test
