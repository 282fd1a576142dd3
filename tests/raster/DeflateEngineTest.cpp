/*
 * Compresses sample rows with the zlib, libdeflate and row engines and checks the results with
 * zlib itself. The zlib engine must match compress2 at level 1 byte for byte, while the other two
 * may choose their own encoding as long as the header is right and the stream inflates to the same
 * row. An engine object is reused from row to row, so state left over from an earlier row or a
 * failed call would surface. The last test covers how the registry setting selects an engine.
 */
#include "raster/DeflateEngine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/TempRegistry.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Registry.h"

namespace {

using Row = std::vector<uint8_t>;

// Rows of the sizes and kinds an encoder meets: tiny, flat, smooth, random, larger than
// zlib's internal buffers.
std::vector<Row> SampleRows() {
    std::vector<Row> rows;
    std::mt19937 random(5);
    // Size 0 gives an empty vector, whose data() may be null, so the engines have to cope with
    // that as well.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 100u, 4096u, 70000u, 300000u}) {
        Row flat(n, 0x80);
        Row noise(n);
        Row smooth(n);
        for (size_t i = 0; i < n; ++i) {
            noise[i] = static_cast<uint8_t>(random());
            // Runs of 37 bytes share a base value that rises by 3, with 0 to 3 of noise on top:
            // byte 74 lies between 6 and 9.
            smooth[i] = static_cast<uint8_t>((i / 37) * 3 + (random() % 4));
        }
        rows.push_back(flat);
        rows.push_back(noise);
        rows.push_back(smooth);
    }
    return rows;
}

Row Compress(CDeflateEngine& engine, const Row& row) {
    Row out(engine.Bound(row.size()));
    // Goes in as the room in the buffer and comes back as the size of the stream, to which the
    // buffer is then cut.
    uint64_t length = out.size();
    EXPECT_TRUE(engine.Compress(row.data(), row.size(), out.data(), length));
    out.resize(length);
    return out;
}

Row Inflate(const Row& stream, size_t expected) {
    // The spare byte lets a stream that inflates to one byte too many show up as a wrong row, and
    // gives an empty row a buffer that isn't empty.
    Row out(expected + 1);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
    out.resize(length);
    return out;
}

TEST(DeflateEngineTest, ZlibEngineWritesWhatCompress2Writes) {
    CZlibDeflateEngine engine;
    for (const Row& row : SampleRows()) {
        SCOPED_TRACE(row.size());
        Row expected(compressBound(row.size()));
        uLongf length = expected.size();
        ASSERT_EQ(compress2(expected.data(), &length, row.data(), row.size(), 1), Z_OK);
        expected.resize(length);
        EXPECT_EQ(Compress(engine, row), expected);  // the same stream, reset after each row
    }
}

TEST(DeflateEngineTest, FastEnginesWriteLevelOneZlibStreams) {
    for (ECompressionEngine kind : {ECompressionEngine::Libdeflate, ECompressionEngine::Row}) {
        const auto engine = CDeflateEngine::Create(kind);
        for (const Row& row : SampleRows()) {
            SCOPED_TRACE(std::to_string(static_cast<uint32_t>(kind)) + ": " +
                         std::to_string(row.size()));
            const Row stream = Compress(*engine, row);
            // A zlib stream has two header bytes and a four-byte checksum, so fewer than 6 can't
            // be valid. Stopping here also protects the two index accesses below.
            ASSERT_GE(stream.size(), 6u);
            EXPECT_LE(stream.size(), engine->Bound(row.size()));
            EXPECT_EQ(stream[0], 0x78);
            EXPECT_EQ(stream[1], 0x01);
            EXPECT_EQ(Inflate(stream, row.size()), row);
        }
    }
}

// Flat rows take their own path: every length around the 258-byte match, every code length
// of the literal.
TEST(DeflateEngineTest, FastEnginesWriteFlatRowsThatInflate) {
    for (ECompressionEngine kind : {ECompressionEngine::Libdeflate, ECompressionEngine::Row}) {
        const auto engine = CDeflateEngine::Create(kind);
        // A match needs a literal before it, so 259 is one literal and one full match, and 517 one
        // literal and two. From 260, 261 and 262 there remain 1, 2 and 3 bytes, and deflate's
        // shortest match is 3.
        for (size_t n : {15u, 16u, 17u, 18u, 19u, 258u, 259u, 260u, 261u, 262u, 516u, 517u, 4800u,
                         65521u, 65522u, 300001u}) {
            // Deflate's fixed code spends 8 bits on literals up to 143 and 9 bits from 144 on, so
            // the values sit on both sides of that step.
            for (int value : {0, 143, 144, 255}) {
                SCOPED_TRACE(std::to_string(static_cast<uint32_t>(kind)) + ": " +
                             std::to_string(n) + " x " + std::to_string(value));
                const Row row(n, static_cast<uint8_t>(value));
                const Row stream = Compress(*engine, row);
                ASSERT_GE(stream.size(), 6u);
                EXPECT_EQ(stream[0], 0x78);
                EXPECT_EQ(stream[1], 0x01);
                EXPECT_EQ(Inflate(stream, row.size()), row);
                // The limit grows by one byte per 100 of input: 4800 equal bytes must take fewer
                // than 16 + 48 = 64.
                if (n >= 16) {
                    EXPECT_LT(stream.size(), 16 + n / 100);  // one run, not byte by byte
                }
            }
        }
    }
}

TEST(DeflateEngineTest, AStreamThatDoesNotFitFails) {
    for (ECompressionEngine kind :
         {ECompressionEngine::Zlib, ECompressionEngine::Libdeflate, ECompressionEngine::Row}) {
        const auto engine = CDeflateEngine::Create(kind);
        Row row(1000, 7);
        // One differing byte keeps the row from being flat, so the failure is not tested on the
        // flat path.
        row[500] = 8;
        const Row stream = Compress(*engine, row);
        // Exactly one byte less than the stream needs, the tightest case that still has to fail.
        Row out(stream.size() - 1);
        uint64_t length = out.size();
        EXPECT_FALSE(engine->Compress(row.data(), row.size(), out.data(), length));
        // The engine still works after the failure.
        EXPECT_EQ(Compress(*engine, row), stream);
    }
}

TEST(DeflateEngineTest, TheSettingChoosesTheEngine) {
    tavrin_test::TempRegistry registry;
    // Read before this test creates the key, so it shows the default.
    EXPECT_EQ(CompressionEngineSetting(), ECompressionEngine::Row);
    plat::CRegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    // 7 stands for no engine and must fall back to the same one as the default.
    const struct {
        uint32_t value;
        ECompressionEngine engine;
    } cases[] = {{0, ECompressionEngine::Zlib},
                 {1, ECompressionEngine::Libdeflate},
                 {2, ECompressionEngine::Row},
                 {7, ECompressionEngine::Row}};
    for (const auto& c : cases) {
        ASSERT_EQ(key.SetDword(u"CompressionEngine", c.value), plat::ERROR_SUCCESS);
        EXPECT_EQ(CompressionEngineSetting(), c.engine) << c.value;
    }
    WriteSettingDescriptions();
    plat::RegValue comment;
    // Just the presence of the description beside the setting is checked, so its wording can
    // change freely.
    ASSERT_EQ(key.QueryValue(u"CompressionEngine_Comment", comment), plat::ERROR_SUCCESS);
}

}  // namespace
