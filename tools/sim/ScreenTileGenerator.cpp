/*
 * Turns a tile configuration into the threshold screens of a ScreenTiles element.
 * ParseScreenTileConfig checks the attributes and fills in defaults; TileThresholds ranks the
 * cells of the tile and scales the ranks to the sample depth; WriteScreenTiles packs the result as
 * Base64 and repeats it for four planes that differ only in origin. The rank functions number each
 * cell once, from 0 to cells - 1, and the scaling relies on that.
 */
#include "ScreenTileGenerator.h"

#include <algorithm>
#include <numeric>
#include <sstream>

#include "ConfigError.h"
#include "platform/Text.h"

namespace sim {
namespace {

// Ranks 0 .. n*n-1 of the Bayer matrix of size n (a power of two).
std::vector<uint32_t> BayerRanks(int n) {
    // Starts from the 1 x 1 matrix and doubles it until it reaches n, so n must be a power of two
    // or the result would be larger than the tile.
    std::vector<uint32_t> ranks{0};
    for (int size = 1; size < n; size *= 2) {
        std::vector<uint32_t> next(static_cast<size_t>(4 * size * size));
        const int twice = 2 * size;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Each old rank becomes four, one per quadrant, so neighbouring ranks land far
                // apart. Rank 0 alone gives the rows 0 2 and 3 1; the next doubling makes the
                // first row 0 8 2 10.
                const uint32_t r = 4 * ranks[static_cast<size_t>(y * size + x)];
                next[static_cast<size_t>(y * twice + x)] = r;
                next[static_cast<size_t>(y * twice + x + size)] = r + 2;
                next[static_cast<size_t>((y + size) * twice + x)] = r + 3;
                next[static_cast<size_t>((y + size) * twice + x + size)] = r + 1;
            }
        }
        ranks = std::move(next);
    }
    return ranks;
}

// Ranks of a round dot: cells nearer the centre ink first (ties in reading order).
std::vector<uint32_t> ClusterRanks(int n) {
    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
    std::vector<double> distance(cells);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // The half added to x and y measures from the middle of the cell, which keeps the dot
            // centred: for n = 4 the offsets are -0.375, -0.125, 0.125 and 0.375.
            const double u = (x + 0.5) / n - 0.5, v = (y + 0.5) / n - 0.5;
            distance[static_cast<size_t>(y * n + x)] = u * u + v * v;
        }
    }
    std::vector<size_t> order(cells);
    std::iota(order.begin(), order.end(), size_t{0});
    // The sort has to be stable, as cells at equal distance would otherwise come in an unspecified
    // order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return distance[a] < distance[b]; });
    std::vector<uint32_t> ranks(cells);
    // order lists cells by rank; this inverts it to give the rank of each cell. For n = 4 the
    // cells 5, 6, 9 and 10 get ranks 0 to 3.
    for (size_t r = 0; r < cells; ++r)
        ranks[order[r]] = static_cast<uint32_t>(r);
    return ranks;
}

bool IsPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

std::array<std::array<int, 2>, 4> ParsePhases(const plat::XmlElement& element,
                                              const std::string& text) {
    std::array<std::array<int, 2>, 4> phases{};
    std::istringstream in(text);
    std::string pair;
    size_t plane = 0;
    for (; in >> pair; ++plane) {
        const size_t comma = pair.find(',');
        const std::string yText = comma == std::string::npos ? "" : pair.substr(comma + 1);
        const auto x = plat::ParseUInt(plat::Utf8ToUtf16(pair.substr(0, comma)));
        const auto y = plat::ParseUInt(plat::Utf8ToUtf16(yText));
        // Testing the plane here stops a fifth pair before it is written past the array.
        if (plane >= phases.size() || !x || !y || *x > 65535 || *y > 65535)
            throw ConfigError(Describe(element) +
                              ": phases must be four pairs \"x,y\" of numbers 0 to 65535");
        phases[plane] = {static_cast<int>(*x), static_cast<int>(*y)};
    }
    // Catches fewer than four pairs, including an empty text, for which the loop never runs.
    if (plane != phases.size())
        throw ConfigError(Describe(element) + ": phases must be four pairs \"x,y\"");
    return phases;
}

}  // namespace

ScreenTileConfig ParseScreenTileConfig(const plat::XmlElement& element) {
    CheckAttributes(element, {u"set", u"depth", u"size", u"phases"});
    CheckChildren(element, {});
    ScreenTileConfig config;
    config.set = TextAttribute(element, u"set").value_or(config.set);
    if (config.set != "bayer" && config.set != "cluster")
        throw ConfigError(Describe(element) + ": set must be \"bayer\" or \"cluster\"");
    config.depth = static_cast<int>(IntAttribute(element, u"depth", 8, 16).value_or(8));
    // Values from 9 to 15 lie between the two bounds passed above, so they are refused here.
    if (config.depth != 8 && config.depth != 16)
        throw ConfigError(Describe(element) + ": depth must be 8 or 16");
    config.size = static_cast<int>(IntAttribute(element, u"size", 2, 256).value_or(16));
    if (config.set == "bayer" && !IsPowerOfTwo(config.size))
        throw ConfigError(Describe(element) + ": a bayer tile's size is a power of two");
    // The default phases follow the size actually chosen: size 32 gives offsets of 16, where the
    // struct's own default of 8 suits size 16 only.
    const int half = config.size / 2;
    config.phases = {{{0, 0}, {half, 0}, {0, half}, {half, half}}};
    if (const auto phases = TextAttribute(element, u"phases"))
        config.phases = ParsePhases(element, *phases);
    return config;
}

std::vector<uint16_t> TileThresholds(const ScreenTileConfig& config) {
    const std::vector<uint32_t> ranks =
        config.set == "bayer" ? BayerRanks(config.size) : ClusterRanks(config.size);
    // The 64-bit type keeps the product below from overflowing: 65536 cells at depth 16 come close
    // to the 32-bit limit.
    const uint64_t top = config.depth == 8 ? 255 : 65535;
    const uint64_t cells = ranks.size();
    std::vector<uint16_t> thresholds(ranks.size());
    // Rank r gets the smallest threshold below which r + 1 of the cells' share of the range
    // lies: a flat tone s then inks exactly floor(s x cells / top) cells.
    for (size_t i = 0; i < ranks.size(); ++i)
        thresholds[i] = static_cast<uint16_t>(((ranks[i] + 1) * top + cells - 1) / cells - 1);
    return thresholds;
}

void WriteScreenTiles(const ScreenTileConfig& config, plat::XmlElement element) {
    element.SetAttribute(u"format", u"threshold");
    element.SetAttribute(u"version", u"1");
    element.SetAttribute(u"inputDepth", static_cast<int32_t>(config.depth));
    std::vector<uint8_t> bytes;
    // At depth 8 the thresholds end at 254, so one byte holds each; at depth 16 the low byte goes
    // first.
    for (const uint16_t t : TileThresholds(config)) {
        bytes.push_back(static_cast<uint8_t>(t & 0xFF));
        if (config.depth == 16)
            bytes.push_back(static_cast<uint8_t>(t >> 8));
    }
    const std::u16string thresholds = plat::Utf8ToUtf16(EncodeBase64(bytes));
    // Screens are appended, so the element should hold none before the call.
    for (int32_t plane = 0; plane < 4; ++plane) {
        plat::XmlElement screen = element.AppendChild(u"Screen");
        screen.SetAttribute(u"plane", plane);
        screen.SetAttribute(u"width", static_cast<int32_t>(config.size));
        screen.SetAttribute(u"height", static_cast<int32_t>(config.size));
        screen.SetAttribute(u"originX", static_cast<int32_t>(config.phases[plane][0]));
        screen.SetAttribute(u"originY", static_cast<int32_t>(config.phases[plane][1]));
        screen.SetAttribute(u"thresholds", thresholds);
    }
}

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may hold one or two bytes; the missing ones count as zero bits.
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (n > 1)
            group |= uint32_t{bytes[i + 1]} << 8;
        if (n > 2)
            group |= bytes[i + 2];
        // n bytes need n + 1 digits and the rest is padding: the single byte 0x4D gives "TQ==".
        for (size_t k = 0; k < 4; ++k)
            text.push_back(k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=');
    }
    return text;
}

}  // namespace sim
