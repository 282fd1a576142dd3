// Screen tiles a protocol-16 proofer's UI service sends: the "ScreenTiles" element, format
// "threshold" version 1, written from the format's description (src/components/README.md),
// never with the library's reader.
//
// Two tile sets: "bayer" (ordered dispersed dither, size a power of two) and "cluster"
// (round dots growing from the cell's centre). Each plane gets the same tile with its own
// phase.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Xml.h"

namespace sim {

struct ScreenTileConfig {
    std::string set = "cluster";  // "bayer" or "cluster"
    int depth = 8;                // 8 or 16
    int size = 16;                // tile width and height, 2 to 256 (bayer: a power of two)
    // originX, originY of planes 0 to 3 (C, M, Y, K); default: the dots of each plane moved
    // by half a cell from the previous one's.
    std::array<std::array<int, 2>, 4> phases{{{0, 0}, {8, 0}, {0, 8}, {8, 8}}};
};

// <ScreenTiles set="bayer|cluster" depth="8|16" size="16" phases="x,y x,y x,y x,y"/>
// (attributes optional). Throws ConfigError.
ScreenTileConfig ParseScreenTileConfig(const plat::XmlElement& element);

// The tile's size x size thresholds, row-major: 0 to 254 (depth 8) or 0 to 65534 (depth 16),
// so that a full-ink sample inks every pixel and a sample of 0 none.
std::vector<uint16_t> TileThresholds(const ScreenTileConfig& config);

// Gives an element named "ScreenTiles" (a new one or the one a UI answer holds) the format's
// attributes and its four "Screen" children.
void WriteScreenTiles(const ScreenTileConfig& config, plat::XmlElement element);

// Standard Base64 with "=" padding, no line breaks.
std::string EncodeBase64(const std::vector<uint8_t>& bytes);

}  // namespace sim
