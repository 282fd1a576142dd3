#include "raster/Iprf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/DecimalCommaLocale.h"
#include "common/PackBitsReference.h"
#include "common/ScopedLogCapture.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "wire/IprfDecoder.h"

namespace {

using tavrin_test::Bytes;
using tavrin_test::RandomBytes;
using tavrin_test::ScopedLogCapture;
using Row = std::vector<uint8_t>;

constexpr int ESC = 0x1B;

// The bytes of one Encode call (which must succeed).
Row EncodeBand(CIprf& encoder, const ImageData& band) {
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    EXPECT_TRUE(encoder.Encode(band, bytes, count));
    return Row(bytes, bytes + count);
}

ImageData Band(const uint8_t* data, uint32_t width, uint32_t rows, uint32_t rowStride,
               uint32_t planeStride) {
    return ImageData{data, width, rows, rowStride, planeStride};
}

// Decodes a whole file; every plane row, in file order.
struct Decoded {
    iprf::Result result;
    std::vector<Row> planeRows;
};
Decoded Decode(const Row& file, int32_t bitsPerSample = 0) {
    Decoded out;
    iprf::CIprfDecoder decoder(bitsPerSample);
    out.result = decoder.Decode(file.data(), file.size(),
                                [&](uint32_t, uint32_t, const uint8_t* data, size_t length) {
                                    out.planeRows.emplace_back(data, data + length);
                                });
    return out;
}

// The pattern PackBits codes worst: x y y x y y ... (4 code bytes for every 3 row bytes).
Row WorstPackBitsPattern(size_t n) {
    Row out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = i % 3 == 0 ? 0x55 : 0xAA;
    return out;
}

uint32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CException& e) {
        return e.Code();
    }
    return 0;
}

TEST(IprfTest, HeaderOfOneBitSeparation) {
    CIprf encoder(0x1234, 3, 1, 1, 1200.0, 600.0, ECompressionEngine::Zlib);
    const Row header = EncodeBand(encoder, Band(nullptr, 0x1234, 0, 0, 0));
    // clang-format off
    const Row expected = Bytes({
        ESC, '(', 'h', 4, 0, 3, 0, 0, 0, ';',
        ESC, '(', 'w', 4, 0, 0x34, 0x12, 0, 0, ';',
        ESC, '(', 'y', 10, 0, '6', '0', '0', '.', '0', '0', '0', '0', '0', '0', ';',
        ESC, '(', 'x', 11, 0, '1', '2', '0', '0', '.', '0', '0', '0', '0', '0', '0', ';',
        ESC, '(', 'u', 1, 0, 0, ';',
        ESC, '(', 'b', 1, 0, 1, ';',
        ESC, '(', 's', 1, 0, 'S', ';',
        ESC, '(', 'i', ';'});
    // clang-format on
    EXPECT_EQ(header, expected);
    // A later call adds only rows.
    const Row row(0x1234 / 8 + 1, 0);
    EXPECT_EQ(EncodeBand(encoder, Band(row.data(), 0x1234, 1, 0, 0)),
              Bytes({ESC, '(',  'r', ';',  ESC, '(',  'p', 11,   0, 'S', 0x81,
                     0,   0x81, 0,   0x81, 0,   0x81, 0,   0xBA, 0, ';'}));
}

TEST(IprfTest, HeaderOfEightBitCmykAlsoUnderADecimalCommaLocale) {
    // clang-format off
    const Row expected = Bytes({
        ESC, '(', 'h', 4, 0, 0x10, 0x27, 0, 0, ';',
        ESC, '(', 'w', 4, 0, 0x80, 0x96, 0x98, 0, ';',
        ESC, '(', 'v', 4, 0, 4, 0, 0, 0, ';',
        ESC, '(', 'y', 10, 0, '7', '2', '0', '.', '2', '5', '0', '0', '0', '0', ';',
        ESC, '(', 'x', 11, 0, '1', '2', '0', '0', '.', '0', '0', '0', '0', '0', '0', ';',
        ESC, '(', 'u', 1, 0, 0, ';',
        ESC, '(', 'b', 1, 0, 2, ';',
        ESC, '(', 'f', 1, 0, 1, ';',
        ESC, '(', 's', 4, 0, 'C', 'M', 'Y', 'K', ';',
        ESC, '(', 'i', ';'});
    // clang-format on
    for (bool comma : {false, true}) {
        SCOPED_TRACE(comma ? "decimal comma" : "C locale");
        std::unique_ptr<tavrin_test::ScopedDecimalCommaLocale> locale;
        if (comma) {
            locale = std::make_unique<tavrin_test::ScopedDecimalCommaLocale>();
            if (!locale->active())
                GTEST_SKIP() << locale->why();
        }
        CIprf encoder(10000000, 10000, 8, 4, 1200.0, 720.25, ECompressionEngine::Libdeflate);
        EXPECT_EQ(EncodeBand(encoder, Band(nullptr, 10000000, 0, 0, 0)), expected);
    }
}

TEST(IprfTest, PackBitsExamples) {
    const struct {
        Row row;
        Row code;
    } cases[] = {
        {Bytes({0xAA, 0xAA, 0xAA, 0x01, 0x02, 0x03, 0x03}),
         Bytes({0xFE, 0xAA, 0x01, 0x01, 0x02, 0xFF, 0x03})},
        {Row(200, 0x5C), Bytes({0x81, 0x5C, 0xB9, 0x5C})},
        {Row{}, Row{}},
        {Bytes({7}), Bytes({0, 7})},
    };
    for (const auto& c : cases) {
        Row out(CIprf::PackBitsBound(c.row.size()));
        uint64_t length = 0;
        ASSERT_TRUE(CIprf::PackBits(c.row.data(), c.row.size(), out.data(), out.size(), length));
        out.resize(length);
        EXPECT_EQ(out, c.code);
    }
}

// The fast scan codes exactly as the rules say, at every record-size boundary.
TEST(IprfTest, PackBitsFollowsTheRulesAtEveryBoundary) {
    std::mt19937 random(12);
    const int lengths[] = {1,   1,   1,   2,   2,   3,   15,  16,  17,
                           126, 127, 128, 129, 130, 255, 256, 257, 300};
    for (int sample = 0; sample < 3000; ++sample) {
        Row row;
        const int pieces = 1 + static_cast<int>(random() % 12);
        for (int p = 0; p < pieces; ++p) {
            const int length = lengths[random() % std::size(lengths)];
            if (random() % 2) {
                row.insert(row.end(), length, static_cast<uint8_t>(random() % 3));
            } else {
                for (int i = 0; i < length; ++i)
                    row.push_back(static_cast<uint8_t>(random() % (sample % 2 ? 3 : 256)));
            }
        }
        Row out(CIprf::PackBitsBound(row.size()));
        uint64_t length = 0;
        ASSERT_TRUE(CIprf::PackBits(row.data(), row.size(), out.data(), out.size(), length));
        out.resize(length);
        ASSERT_EQ(out, tavrin_test::ReferencePackBits(row)) << "sample " << sample;
    }
}

TEST(IprfTest, PackBitsIsGivenItsDestinationSize) {
    ScopedLogCapture log;
    const Row row = WorstPackBitsPattern(3000);
    const Row code = tavrin_test::ReferencePackBits(row);
    ASSERT_EQ(code.size(), 4000u);
    Row out(code.size() + 16, 0xEE);
    uint64_t length = 0;
    EXPECT_FALSE(CIprf::PackBits(row.data(), row.size(), out.data(), code.size() - 1, length));
    EXPECT_TRUE(log.Contains("Failed in packbits", LOG_LEVEL_ERROR));
    EXPECT_EQ(out[code.size() - 1], 0xEE);
    EXPECT_TRUE(CIprf::PackBits(row.data(), row.size(), out.data(), code.size(), length));
    EXPECT_EQ(length, code.size());
}

struct RoundTripCase {
    const char* name;
    uint32_t width;
    int32_t bits;
    uint32_t planes;
    uint32_t height;
    uint32_t bandRows;  // rows handed in per call (surplus rows included)
    int pattern;        // 0 random, 1 worst PackBits pattern, 2 flat
    bool expectLong;    // some plane record uses the long form
};

Row Pattern(int pattern, size_t n, uint32_t seed) {
    if (pattern == 1)
        return WorstPackBitsPattern(n);
    if (pattern == 2)
        return Row(n, static_cast<uint8_t>(seed));
    return RandomBytes(n, seed);
}

// Every case is encoded band by band (planar layout) and read back by the strict decoder.
TEST(IprfTest, RoundTripsThroughTheDecoder) {
    const RoundTripCase cases[] = {
        {"1-bit width 1", 1, 1, 1, 3, 2, 0, false},
        {"1-bit width 5", 5, 1, 1, 4, 3, 0, false},
        {"8-bit width 1", 1, 8, 4, 3, 1, 0, false},
        {"8-bit width 2", 2, 8, 4, 3, 2, 0, false},
        {"8-bit width 3", 3, 8, 1, 5, 2, 0, false},
        {"8-bit width 4", 4, 8, 4, 2, 2, 2, false},
        {"8-bit width 5", 5, 8, 4, 2, 2, 0, false},
        {"16-bit width 1", 1, 16, 4, 2, 1, 0, false},
        {"24-bit width 2", 2, 24, 1, 2, 1, 0, false},
        {"32-bit width 3", 3, 32, 4, 2, 2, 0, false},
        {"2-bit width 5", 5, 2, 1, 2, 2, 0, false},
        {"worst pattern 2-bit", 393216, 2, 1, 2, 1, 1, true},
        {"worst pattern 16-bit", 393216, 16, 1, 1, 1, 1, true},
        {"worst pattern 24-bit", 393216, 24, 1, 1, 1, 1, true},
        {"worst pattern 32-bit", 393216, 32, 1, 1, 1, 1, true},
        {"incompressible 8-bit", 70000, 8, 4, 2, 1, 0, true},
        {"incompressible 16-bit", 35000, 16, 1, 2, 2, 0, true},
        {"surplus rows", 64, 8, 4, 3, 2, 0, false},
        {"surplus rows 1-bit", 64, 1, 1, 5, 4, 2, false},
        {"height 0", 16, 8, 4, 0, 2, 0, false},
        {"width 0", 0, 8, 4, 2, 2, 0, false},
    };
    for (const auto& c : cases) {
        for (ECompressionEngine engine :
             {ECompressionEngine::Zlib, ECompressionEngine::Libdeflate, ECompressionEngine::Row}) {
            SCOPED_TRACE(c.name + std::string(" engine ") +
                         std::to_string(static_cast<uint32_t>(engine)));
            const uint64_t planeBytes = iprf::PlaneRowBytes(c.width, c.bits);
            const uint32_t rowStride = static_cast<uint32_t>(planeBytes * c.planes);
            CIprf encoder(c.width, c.height, c.bits, c.planes, 1440.0, 720.0, engine);
            Row file;
            std::vector<Row> expected;
            // Bands until the image is complete, then one more (which adds nothing).
            uint32_t seed = 1;
            for (uint32_t sent = 0; sent == 0 || sent < c.height + c.bandRows; sent += c.bandRows) {
                Row band;
                for (uint32_t r = 0; r < c.bandRows; ++r) {
                    for (uint32_t k = 0; k < c.planes; ++k) {
                        const Row plane = Pattern(c.pattern, planeBytes, seed++);
                        band.insert(band.end(), plane.begin(), plane.end());
                        if (sent + r < c.height)
                            expected.push_back(plane);
                    }
                }
                const Row bytes =
                    EncodeBand(encoder, Band(band.data(), c.width, c.bandRows, rowStride,
                                             static_cast<uint32_t>(planeBytes)));
                if (sent > 0 && sent >= c.height) {
                    EXPECT_TRUE(bytes.empty());
                }
                file.insert(file.end(), bytes.begin(), bytes.end());
            }
            const Decoded decoded = Decode(file, c.bits);
            ASSERT_TRUE(decoded.result.ok()) << iprf::Describe(*decoded.result.violation);
            const iprf::Summary& s = decoded.result.summary;
            EXPECT_EQ(s.header.values.width, c.width);
            EXPECT_EQ(s.header.values.height, c.height);
            EXPECT_EQ(s.header.values.planes, c.planes);
            EXPECT_EQ(s.rows, c.height);
            EXPECT_EQ(s.header.compression, c.bits == 8 ? 2 : 1);
            EXPECT_TRUE(decoded.planeRows == expected);
            uint64_t longRecords = 0;
            for (const auto& plane : s.planes)
                longRecords += plane.longRecords;
            EXPECT_EQ(longRecords > 0, c.expectLong);
            EXPECT_EQ(encoder.RowsWritten(), c.height);
            EXPECT_TRUE(encoder.EndWritten());
        }
    }
}

TEST(IprfTest, HeightZeroEndsTheFileInTheFirstCall) {
    CIprf encoder(8, 0, 1, 1, 300.0, 300.0);
    const Row row(1, 0xF0);
    const Row first = EncodeBand(encoder, Band(row.data(), 8, 1, 1, 1));
    ASSERT_GE(first.size(), 8u);
    EXPECT_EQ(Row(first.end() - 8, first.end()), Bytes({ESC, '(', 'i', ';', ESC, '(', 'z', ';'}));
    EXPECT_TRUE(EncodeBand(encoder, Band(row.data(), 8, 1, 1, 1)).empty());
    EXPECT_TRUE(Decode(first).result.ok());
}

// Pixel-interleaved CMYK (plane stride 1) gives the same file as the same pixels in planes.
TEST(IprfTest, InterleavedAndPlanarGiveIdenticalBytes) {
    for (uint32_t width : {2u, 3u, 7u, 1000u}) {
        SCOPED_TRACE(width);
        const uint32_t rows = 3;
        const Row planar = RandomBytes(4 * width * rows, width);
        Row interleaved(planar.size());
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t k = 0; k < 4; ++k)
                for (uint32_t x = 0; x < width; ++x)
                    interleaved[4 * width * r + 4 * x + k] = planar[4 * width * r + width * k + x];
        CIprf a(width, rows, 8, 4, 600.0, 600.0, ECompressionEngine::Zlib);
        CIprf b(width, rows, 8, 4, 600.0, 600.0, ECompressionEngine::Zlib);
        const Row fromPlanar = EncodeBand(a, Band(planar.data(), width, rows, 4 * width, width));
        const Row fromInterleaved =
            EncodeBand(b, Band(interleaved.data(), width, rows, 4 * width, 1));
        EXPECT_EQ(fromPlanar, fromInterleaved);
        const Decoded decoded = Decode(fromPlanar);
        ASSERT_TRUE(decoded.result.ok());
        ASSERT_EQ(decoded.planeRows.size(), 4u * rows);
        EXPECT_EQ(decoded.planeRows[5],
                  Row(planar.begin() + 5 * width, planar.begin() + 6 * width));
    }
}

// The plane rows of a band compressed by several threads give the bytes of one thread, in
// bands of several rows and in groups of one row (very wide rows), for both engines and both
// layouts.
TEST(IprfTest, ParallelEncodingGivesTheSequentialBytes) {
    struct Case {
        uint32_t width;
        uint32_t rows;
        uint32_t bandRows;
    } cases[] = {{1000, 37, 16}, {3, 9, 9}, {700000, 3, 3}};
    for (const Case& c : cases) {
        const Row planar = RandomBytes(size_t{4} * c.width * c.rows, c.width);
        Row interleaved(planar.size());
        for (size_t r = 0; r < c.rows; ++r)
            for (size_t k = 0; k < 4; ++k)
                for (size_t x = 0; x < c.width; ++x)
                    interleaved[4 * c.width * r + 4 * x + k] =
                        planar[4 * c.width * r + c.width * k + x] & 0xF0;  // some matches
        for (ECompressionEngine engine :
             {ECompressionEngine::Zlib, ECompressionEngine::Libdeflate, ECompressionEngine::Row}) {
            if (c.width > 100000 && engine == ECompressionEngine::Zlib)
                continue;  // (slow; the grouping does not depend on the engine)
            for (const bool isInterleaved : {false, true}) {
                SCOPED_TRACE(std::to_string(c.width) +
                             (isInterleaved ? " interleaved" : " planar"));
                const Row& pixels = isInterleaved ? interleaved : planar;
                std::vector<Row> files;
                for (const unsigned threads : {1u, 4u, 0u}) {
                    CIprf encoder(c.width, c.rows, 8, 4, 600.0, 600.0, engine);
                    encoder.SetEncoderThreads(threads);
                    Row file;
                    for (uint32_t r = 0; r < c.rows; r += c.bandRows) {
                        const uint32_t n = std::min(c.bandRows, c.rows - r);
                        const Row bytes = EncodeBand(
                            encoder, Band(pixels.data() + size_t{4} * c.width * r, c.width, n,
                                          4 * c.width, isInterleaved ? 1 : c.width));
                        file.insert(file.end(), bytes.begin(), bytes.end());
                    }
                    files.push_back(std::move(file));
                }
                EXPECT_TRUE(files[1] == files[0]);
                EXPECT_TRUE(files[2] == files[0]);
                EXPECT_TRUE(Decode(files[0]).result.ok());
            }
        }
    }
}

// A 1-plane encoder reads its row in place whatever the plane stride.
TEST(IprfTest, OnePlaneRowsAreReadInPlace) {
    for (int bits : {8, 1}) {
        for (uint32_t planeStride : {0u, 1u, 3u}) {
            SCOPED_TRACE(planeStride);
            const Row row = RandomBytes(40, planeStride);
            CIprf encoder(bits == 8 ? 40 : 320, 1, bits, 1, 600.0, 600.0);
            const Decoded decoded = Decode(
                EncodeBand(encoder, Band(row.data(), bits == 8 ? 40 : 320, 1, 40, planeStride)));
            ASSERT_TRUE(decoded.result.ok());
            EXPECT_EQ(decoded.planeRows, std::vector<Row>{row});
        }
    }
}

TEST(IprfTest, OneBitRowThatNeedsTheLongFormFailsAndLeavesTheEncoderAsItWas) {
    ScopedLogCapture log;
    const uint32_t width = 393216;  // 49152 bytes: 65536 code bytes
    CIprf encoder(width, 2, 1, 1, 1200.0, 1200.0);
    const Row worst = WorstPackBitsPattern(width / 8);
    const Row flat(width / 8, 0);
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    EXPECT_FALSE(encoder.Encode(Band(worst.data(), width, 1, 0, 0), bytes, count));
    EXPECT_TRUE(log.Contains("Encoded raster row is too large format as iprf", LOG_LEVEL_ERROR));
    EXPECT_EQ(encoder.RowsWritten(), 0u);

    // Random rows code to more than 65535 bytes as well.
    const Row random = RandomBytes(70000, 3);
    CIprf wide(70000 * 8, 1, 1, 1, 1200.0, 1200.0);
    EXPECT_FALSE(wide.Encode(Band(random.data(), 70000 * 8, 1, 0, 0), bytes, count));

    // The failed call's bytes (its header included) are not part of the file.
    Row file = EncodeBand(encoder, Band(flat.data(), width, 1, 0, 0));
    const Row rest = EncodeBand(encoder, Band(flat.data(), width, 1, 0, 0));
    file.insert(file.end(), rest.begin(), rest.end());
    const Decoded decoded = Decode(file);
    ASSERT_TRUE(decoded.result.ok()) << iprf::Describe(*decoded.result.violation);
    EXPECT_EQ(decoded.planeRows, (std::vector<Row>{flat, flat}));
}

// A call's bytes stay as they are through the next call, failed ones included, so that they
// may be taken over while the next band is encoded.
TEST(IprfTest, ReturnedBytesLastUntilTheCallAfterTheNextSuccessfulOne) {
    ScopedLogCapture log;
    const uint32_t width = 393216;
    CIprf encoder(width, 3, 1, 1, 1200.0, 1200.0);
    const Row worst = WorstPackBitsPattern(width / 8);  // fails: it needs the long form
    Row flat(width / 8, 0);
    const uint8_t* first = nullptr;
    size_t firstCount = 0;
    ASSERT_TRUE(encoder.Encode(Band(flat.data(), width, 1, 0, 0), first, firstCount));
    const Row firstBytes(first, first + firstCount);
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    EXPECT_FALSE(encoder.Encode(Band(worst.data(), width, 1, 0, 0), bytes, count));
    flat[7] = 0x80;  // other bytes than the first call's
    const uint8_t* second = nullptr;
    size_t secondCount = 0;
    ASSERT_TRUE(encoder.Encode(Band(flat.data(), width, 1, 0, 0), second, secondCount));
    EXPECT_EQ(Row(first, first + firstCount), firstBytes);
    const Row secondBytes(second, second + secondCount);
    ASSERT_TRUE(encoder.Encode(Band(flat.data(), width, 1, 0, 0), bytes, count));
    EXPECT_EQ(Row(second, second + secondCount), secondBytes);

    Row file = firstBytes;
    file.insert(file.end(), secondBytes.begin(), secondBytes.end());
    file.insert(file.end(), bytes, bytes + count);
    EXPECT_TRUE(Decode(file).result.ok());
}

TEST(IprfTest, InvalidConstructionAndBands) {
    ScopedLogCapture log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(CodeOf([] { CIprf(8, 1, 0, 1, 600.0, 600.0); }), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CodeOf([] { CIprf(8, 1, -8, 1, 600.0, 600.0); }), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CodeOf([] { CIprf(8, 1, 8, 2, 600.0, 600.0); }), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CodeOf([] { CIprf(8, 1, 8, 0, 600.0, 600.0); }), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CodeOf([&] { CIprf(8, 1, 8, 4, nan, 600.0); }), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CodeOf([&] { CIprf(8, 1, 1, 1, 600.0, -inf); }), ERR_INVALID_ARGUMENT);
    // Plane rows too large for the format are refused before anything is allocated.
    EXPECT_EQ(CodeOf([] { CIprf(0xFFFFFFFFu, 1, 32, 1, 600.0, 600.0); }), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(CodeOf([] { CIprf(0xFFFFFFFFu, 1, 8, 4, 600.0, 600.0); }), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(CodeOf([] { CIprf(0x60000000u, 1, 1, 1, 600.0, 600.0); }), ERR_OUT_OF_MEMORY);
    EXPECT_TRUE(log.Contains("Failed allocating memory", LOG_LEVEL_ERROR));

    CIprf encoder(10, 4, 8, 4, 600.0, 600.0);
    const Row data(400, 1);
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    log.Clear();
    EXPECT_EQ(CodeOf([&] { encoder.Encode(Band(data.data(), 11, 1, 40, 10), bytes, count); }),
              ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.Contains("Invalid buffer width (11) does not match proof image width (10)",
                             LOG_LEVEL_ERROR));
    for (uint32_t planeStride : {0u, 2u, 3u, 9u}) {
        SCOPED_TRACE(planeStride);
        EXPECT_EQ(CodeOf([&] {
                      encoder.Encode(Band(data.data(), 10, 1, 40, planeStride), bytes, count);
                  }),
                  ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(log.Contains("Invalid plane stride", LOG_LEVEL_ERROR));
    EXPECT_EQ(CodeOf([&] { encoder.Encode(Band(nullptr, 10, 1, 40, 10), bytes, count); }),
              ERR_INVALID_ARGUMENT);
    // None of these wrote anything: the next band starts the file.
    const Row file = EncodeBand(encoder, Band(data.data(), 10, 4, 40, 10));
    const Decoded decoded = Decode(file);
    ASSERT_TRUE(decoded.result.ok()) << iprf::Describe(*decoded.result.violation);
    EXPECT_EQ(decoded.planeRows.size(), 16u);
}

}  // namespace
