// Every screening kernel against the rule itself: pixel x of row y of a plane is inked when
// its sample is greater than the tile's threshold at ((y + originY) mod H,
// (x + x0 + originX) mod W); bits MSB-first, pad bits 0.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "ComponentTestSupport.h"
#include "components/ScreenKernels.h"

namespace {

using tavrin_test::TestTile;

struct TileSize {
    uint32_t width;
    uint32_t height;
};

// Widths on and around multiples of 8, 16 and 32 exercise full vectors, leftover pixels and partly
// filled bytes. 1001 and 14401 are each one more than a multiple of 8, so their last byte holds a
// single pixel.
constexpr uint32_t kWidths[] = {1, 7, 8, 9, 15, 16, 17, 31, 33, 1001, 14401};
// Widths 3 and 23 do not divide a vector of 16 or 32 bytes, so the tile phase shifts from one
// vector to the next. The 1 x 1 tile has the same threshold everywhere.
constexpr TileSize kTiles[] = {{1, 1}, {3, 5}, {16, 16}, {23, 23}, {256, 256}};
// The last index makes y + originY exceed 32 bits. With originY 2 the sum is 4294967297, row 2 of
// a tile 5 high; a wrapped sum of 1 would pick row 1.
constexpr uint32_t kRowIndices[] = {0, 1, 4, 25, 4294967295u};
// 4294967291 is 5 below 2 to the power 32, so with originX 5 the first pixel already passes the
// 32-bit limit. On a tile 3 wide that is column 1, where a wrapped sum would give column 0.
constexpr uint32_t kColumnOrigins[] = {0, 3, 4294967291u};
constexpr EScreenKernel kKernels[] = {EScreenKernel::Scalar, EScreenKernel::Sse2,
                                      EScreenKernel::Avx2};

// The rule, written out pixel by pixel.
std::vector<uint8_t> Reference(const TestTile& tile, uint32_t depth, const uint8_t* samples,
                               uint32_t width, uint32_t y, uint32_t x0) {
    // Starting from zero keeps the pad bits clear: a width of 9 takes 2 bytes, and the last 7 bits
    // are never set.
    std::vector<uint8_t> out((width + 7) / 8, 0);
    // Widened to 64 bits before adding, so the sum cannot wrap ahead of the modulo.
    const uint64_t row = (uint64_t{y} + tile.originY) % tile.height;
    for (uint32_t x = 0; x < width; ++x) {
        const uint64_t column = (uint64_t{x} + x0 + tile.originX) % tile.width;
        const uint32_t threshold = tile.thresholds[row * tile.width + column];
        uint32_t sample = samples[x];
        if (depth == 16)
            sample = samples[2 * x] | samples[2 * x + 1] << 8;
        // A sample equal to the threshold stays blank. Pixel 10 sets bit 0x20 of byte 1.
        if (sample > threshold)
            out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return out;
}

class ScreenKernelTest : public ::testing::TestWithParam<std::tuple<TileSize, uint32_t>> {
  protected:
    // The forced kernel outlives a test, so it is released here, also after a failed assertion.
    void TearDown() override { ForceScreenKernelForTesting(std::nullopt); }
};

TEST_P(ScreenKernelTest, EveryKernelFollowsTheRule) {
    const auto [size, depth] = GetParam();
    // Each plane its own thresholds and phase; some phases beyond the tile's size.
    std::vector<TestTile> tiles;
    for (uint32_t plane = 0; plane < 4; ++plane) {
        // The seed differs per plane (8, 15, 22 and 29 at depth 8), so a mix-up of planes shows as
        // wrong bits.
        TestTile tile = tavrin_test::RandomTile(size.width, size.height, depth, 7 * plane + depth);
        // Plane 3 starts more than three tile widths in: on a tile 16 wide the origin is 63, which
        // must act like 15.
        tile.originX = plane * 5 + (plane == 3 ? 3 * size.width : 0);
        tile.originY = plane * 2 + (plane == 2 ? 100000 : 0);
        tiles.push_back(tile);
    }
    // Starts as a failure, so the assertion below passes only if MakeScreenSet reports success.
    plat::HRESULT hr = plat::E_FAIL;
    const auto set = tavrin_test::MakeScreenSet(tavrin_test::ScreenTilesXml(depth, tiles), &hr);
    ASSERT_EQ(hr, plat::S_OK);
    const uint32_t b = depth / 8;
    for (const EScreenKernel kernel : kKernels) {
        // A refused kernel is skipped rather than failed, so the test also runs on processors
        // without it.
        if (!ForceScreenKernelForTesting(kernel)) {
            std::printf("kernel %d not available on this machine\n", static_cast<int>(kernel));
            continue;
        }
        for (const uint32_t width : kWidths) {
            // Exactly as many bytes as the row has (reading further is caught by ASan), and
            // guard bytes after the output.
            const std::vector<uint8_t> samples =
                tavrin_test::TestBytes(size_t{width} * b, width + depth);
            const uint32_t outBytes = (width + 7) / 8;
            for (uint32_t plane = 0; plane < 4; ++plane) {
                const auto screen = tavrin_test::ScreenOf(set.get(), plane);
                for (const uint32_t y : kRowIndices) {
                    for (const uint32_t x0 : kColumnOrigins) {
                        SCOPED_TRACE(testing::Message()
                                     << "kernel " << static_cast<int>(kernel) << " width " << width
                                     << " plane " << plane << " y " << y << " x0 " << x0);
                        // The fill value serves twice: the 8 extra bytes reveal writes past the
                        // row, and the row's own bytes start dirty, so a kernel that only sets
                        // bits or leaves the pad bits alone fails the comparison.
                        std::vector<uint8_t> out(outBytes + 8, 0xA5);
                        const SPlaneRowDescriptor row{width * b, outBytes, depth, width,
                                                      1,         x0,       y,     samples.data()};
                        ASSERT_EQ(screen->ScreenRow(row, outBytes, out.data()), plat::S_OK);
                        const std::vector<uint8_t> expected =
                            Reference(tiles[plane], depth, samples.data(), width, y, x0);
                        // Compares only the bytes of the row; the guard bytes are checked
                        // separately below.
                        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
                        for (size_t i = outBytes; i < out.size(); ++i)
                            ASSERT_EQ(out[i], 0xA5) << "written beyond the row at " << i;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TilesAndDepths, ScreenKernelTest,
                         ::testing::Combine(::testing::ValuesIn(kTiles),
                                            ::testing::Values(8u, 16u)),
                         [](const auto& info) {
                             // Gives readable case names such as 16x16_depth8; the size and depth
                             // together keep them unique, as GoogleTest requires.
                             const TileSize size = std::get<0>(info.param);
                             return std::to_string(size.width) + "x" + std::to_string(size.height) +
                                    "_depth" + std::to_string(std::get<1>(info.param));
                         });

// Samples at both ends of the range: 0 is never inked, the top value always but where the
// threshold is the top value too.
TEST(ScreenKernelEdges, ExtremeSamplesAndThresholds) {
    for (const uint32_t depth : {8u, 16u}) {
        const uint16_t top = depth == 8 ? 255 : 65535;
        TestTile tile;
        tile.width = 4;
        // The height stays at its default of 1, so all rows use these four thresholds.
        tile.thresholds = {0, 1, static_cast<uint16_t>(top - 1), top};
        const auto set = tavrin_test::MakeScreenSet(
            tavrin_test::ScreenTilesXml(depth, {tile, tile, tile, tile}));
        ASSERT_TRUE(set);
        const auto screen = tavrin_test::ScreenOf(set.get(), 0);
        for (const EScreenKernel kernel : kKernels) {
            if (!ForceScreenKernelForTesting(kernel))
                continue;
            constexpr uint32_t kWidth = 64;
            // Values from the upper half matter most: SSE2 and AVX2 compare integers as signed,
            // where 254 in a byte would count as -2 and fall below every small threshold.
            for (const uint32_t value : {0u, 1u, top - 1u, uint32_t{top}}) {
                std::vector<uint8_t> samples(kWidth * depth / 8);
                for (uint32_t x = 0; x < kWidth; ++x) {
                    // At depth 16 the copy takes the first two bytes of the 32-bit value, which
                    // are its low half on a little-endian machine.
                    if (depth == 8)
                        samples[x] = static_cast<uint8_t>(value);
                    else
                        std::memcpy(&samples[2 * x], &value, 2);
                }
                std::vector<uint8_t> out(kWidth / 8);
                const SPlaneRowDescriptor row{
                    kWidth * depth / 8, kWidth / 8, depth, kWidth, 1, 0, 0, samples.data()};
                ASSERT_EQ(screen->ScreenRow(row, kWidth / 8, out.data()), plat::S_OK);
                // Bits of one tile period: thresholds 0, 1, top - 1, top.
                uint8_t nibble = 0;
                // The leftmost pixel takes the highest bit. At depth 8 the value 1 exceeds only
                // threshold 0 and gives 1000, while 254 exceeds 0 and 1 and gives 1100.
                for (uint32_t i = 0; i < 4; ++i)
                    nibble |= static_cast<uint8_t>((value > tile.thresholds[i]) << (3 - i));
                // A byte spans two periods of the 4-pixel tile, so the nibble appears twice: 1100
                // becomes 0xCC.
                for (const uint8_t byte : out)
                    ASSERT_EQ(byte, nibble << 4 | nibble)
                        << "depth " << depth << " value " << value;
            }
        }
        // This test has no fixture, so it releases the forced kernel itself before the next depth.
        ForceScreenKernelForTesting(std::nullopt);
    }
}

}  // namespace
