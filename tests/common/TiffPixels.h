// The pixels of a TIFF file as the tests compare them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin_test {

// Every row of the first image, one after another as the file holds them (scanline bytes);
// empty when the file cannot be read.
std::vector<uint8_t> TiffPixels(const std::string& path);

}  // namespace tavrin_test
