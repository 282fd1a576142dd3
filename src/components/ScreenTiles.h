// CScreenTiles: a "ScreenTiles" element (format "threshold", version 1) read into four
// threshold tiles, one per plane (C, M, Y, K). README.md specifies the element.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {
class XmlElement;
}

// One plane's tile: width x height thresholds, row-major, and the tile's phase.
struct SThresholdTile {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint32_t nOriginX = 0;
    uint32_t nOriginY = 0;
    std::vector<uint16_t> thresholds;  // 0 to 255 for depth 8, 0 to 65535 for depth 16
};

class CScreenTiles {
  public:
    enum class EReadResult {
        Ok,
        Structural,  // not a set of tiles this reader takes: no screen set
        Malformed,   // a number that is no number or out of its range
    };

    static constexpr uint32_t kMaxSide = 4096;
    static constexpr uint32_t kMaxCells = 1048576;
    static constexpr uint32_t kPlanes = 4;

    // Reads the element; the first fault in document order decides the result, and
    // out_sReason tells it.
    static EReadResult Read(const plat::XmlElement& in_element, CScreenTiles& out_tiles,
                            std::u16string& out_sReason);

    uint32_t InputDepth() const { return m_nInputDepth; }
    const SThresholdTile& Tile(uint32_t in_nPlane) const { return m_tiles[in_nPlane]; }

  private:
    uint32_t m_nInputDepth = 0;
    std::array<SThresholdTile, kPlanes> m_tiles;
};
