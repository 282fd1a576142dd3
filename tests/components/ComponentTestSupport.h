// What the component tests share: ICC profiles made with LittleCMS, "ScreenTiles" elements
// written from tiles, and the components made through the catalog.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ComponentClients.h"

namespace tavrin_test {

// ---- ICC profiles --------------------------------------------------------------------------

// The bytes of a profile (closes it). `seal`: with its MD5 profile identifier.
std::vector<uint8_t> SaveProfile(cmsHPROFILE profile, bool seal = false);
// A CMYK device link of four tone curves of these gammas (1.0: the identity).
std::vector<uint8_t> CurvesLink(double gamma = 1.0);
// A CMYK device link with a 17-point CLUT of a smooth mixing function (no two channels alike).
std::vector<uint8_t> ClutLink(uint32_t gridPoints = 17);
std::vector<uint8_t> SrgbDisplayProfile();
std::vector<uint8_t> AbstractLabProfile();
// An output-class CMYK profile (PCS Lab, AToB0 and BToA0 luts).
std::vector<uint8_t> CmykOutputProfile();

// ---- Screen tiles --------------------------------------------------------------------------

struct TestTile {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t originX = 0;
    uint32_t originY = 0;
    std::vector<uint16_t> thresholds;  // width x height, row-major
};

// Thresholds of a tile drawn from a fixed pseudo-random sequence.
TestTile RandomTile(uint32_t width, uint32_t height, uint32_t depth, uint32_t seed);
// The "ScreenTiles" document of four tiles (planes 0 to 3).
std::string ScreenTilesXml(uint32_t depth, const std::vector<TestTile>& tiles);

// Pseudo-random bytes of a fixed sequence; `smooth`: slow ramps instead (neighbours alike).
std::vector<uint8_t> TestBytes(size_t n, uint32_t seed, bool smooth = false);

}  // namespace tavrin_test
