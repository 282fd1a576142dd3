#include "raster/RowDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "../../bench/PhotoBand.h"
#include "common/Bytes.h"

namespace {

using tavrin_test::RandomBytes;
using Row = std::vector<uint8_t>;

struct Sample {
    std::string name;
    Row row;
};

// Inputs of every kind a raster row can be, and the edges of the compressor: the tail
// shorter than a match, matches up to 258 bytes, blocks, the 32 KiB window.
std::vector<Sample> Samples() {
    std::vector<Sample> samples;
    for (size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u})
        samples.push_back(
            {"random " + std::to_string(n), RandomBytes(n, static_cast<uint32_t>(n))});
    for (size_t n : {4u, 12u, 258u, 263u, 4800u, 70000u})
        samples.push_back({"flat " + std::to_string(n), Row(n, 0xA5)});
    Row alternating(5000);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? 0x00 : 0xFF;
    samples.push_back({"alternating", alternating});
    samples.push_back({"random 4800", RandomBytes(4800, 1)});
    samples.push_back({"random 70000", RandomBytes(70000, 2)});
    // Photograph-like plane rows: many short matches.
    const uint32_t width = 4800;
    const Row band = bench_support::PhotoBand(width, 2, 1800);
    for (size_t r = 0; r < 8; ++r)
        samples.push_back({"photo plane row " + std::to_string(r),
                           Row(band.begin() + width * r, band.begin() + width * (r + 1))});
    // The photograph as one long row (blocks, rebasing of the hash table).
    samples.push_back({"photo 300 KB", bench_support::PhotoBand(width, 16, 600)});
    samples.back().row.resize(300000);
    // A random stretch that comes again just beyond the window and just within it.
    for (size_t distance : {32768u, 32769u, 40000u}) {
        Row row = RandomBytes(distance, 3);
        row.resize(distance + 20000);
        std::copy(row.begin(), row.begin() + 20000, row.begin() + distance);
        samples.push_back({"repeat at " + std::to_string(distance), row});
    }
    // 16-bit samples: a smooth high byte and a noisy low byte.
    Row sixteen(2 * 9000);
    std::mt19937 random(4);
    for (size_t i = 0; i < sixteen.size() / 2; ++i) {
        const uint32_t value = 20000 + 3 * i + random() % 64;
        sixteen[2 * i] = static_cast<uint8_t>(value >> 8);
        sixteen[2 * i + 1] = static_cast<uint8_t>(value);
    }
    samples.push_back({"16-bit samples", sixteen});
    return samples;
}

constexpr size_t kGuard = 64;

// Compresses into a buffer of `capacity` bytes followed by guard bytes that must stay.
bool CompressInto(CRowDeflate& deflate, const Row& row, uint64_t capacity, Row& out) {
    Row buffer(capacity + kGuard, 0xEE);
    uint64_t length = capacity;
    const bool ok = deflate.Compress(row.data(), row.size(), buffer.data(), length);
    EXPECT_EQ(Row(buffer.begin() + static_cast<ptrdiff_t>(capacity), buffer.end()),
              Row(kGuard, 0xEE))
        << "wrote beyond the buffer";
    if (ok)
        out.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(length));
    return ok;
}

TEST(RowDeflateTest, StreamsInflateToTheInputAndCarryItsChecksum) {
    CRowDeflate deflate;
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        const Row& row = sample.row;
        Row stream;
        ASSERT_TRUE(CompressInto(deflate, row, CRowDeflate::Bound(row.size()), stream));
        ASSERT_GE(stream.size(), 6u);
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], 0x01);
        const uint32_t adler = static_cast<uint32_t>(adler32(1, row.data(), row.size()));
        const uint32_t trailer = (uint32_t{stream[stream.size() - 4]} << 24) |
                                 (uint32_t{stream[stream.size() - 3]} << 16) |
                                 (uint32_t{stream[stream.size() - 2]} << 8) | stream.back();
        EXPECT_EQ(trailer, adler);
        Row back(row.size() + 1);
        uLongf length = back.size();
        ASSERT_EQ(uncompress(back.data(), &length, stream.data(), stream.size()), Z_OK);
        back.resize(length);
        EXPECT_EQ(back, row);
    }
}

// Exactly the stream's length is enough (the last block goes through the scratch buffer);
// one byte less fails without writing beyond the buffer.
TEST(RowDeflateTest, TheStreamFitsItsOwnLengthAndNoLess) {
    CRowDeflate deflate;
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        Row stream;
        ASSERT_TRUE(
            CompressInto(deflate, sample.row, CRowDeflate::Bound(sample.row.size()), stream));
        Row exact;
        ASSERT_TRUE(CompressInto(deflate, sample.row, stream.size(), exact));
        EXPECT_EQ(exact, stream);
        Row none;
        EXPECT_FALSE(CompressInto(deflate, sample.row, stream.size() - 1, none));
    }
}

// Incompressible input stays within the bound (stored blocks), and comparable input
// compresses about as well as zlib's fastest level.
TEST(RowDeflateTest, CompressesLikeTheFastestZlibLevel) {
    CRowDeflate deflate;
    const Row noise = RandomBytes(100000, 9);
    Row stream;
    ASSERT_TRUE(CompressInto(deflate, noise, CRowDeflate::Bound(noise.size()), stream));
    EXPECT_LE(stream.size(), noise.size() + noise.size() / 1000 + 16);

    const uint32_t width = 4800;
    const Row band = bench_support::PhotoBand(width, 4, 1800);
    size_t ours = 0;
    size_t zlib = 0;
    for (size_t r = 0; r < band.size() / width; ++r) {
        const Row row(band.begin() + width * r, band.begin() + width * (r + 1));
        ASSERT_TRUE(CompressInto(deflate, row, CRowDeflate::Bound(width), stream));
        ours += stream.size();
        Row theirs(compressBound(width));
        uLongf length = theirs.size();
        ASSERT_EQ(compress2(theirs.data(), &length, row.data(), width, 1), Z_OK);
        zlib += length;
    }
    EXPECT_LT(ours, zlib + zlib / 20);
}

}  // namespace
