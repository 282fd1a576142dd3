// The IPRF encoder on arbitrary geometry and rows, read back by the strict decoder. The
// first bytes choose depth, planes, layout, engine, width, height and how the rows are
// handed over in bands; the rest fills the image (as raw bytes or as runs). Every file
// must decode to exactly the rows handed in; PackBits must code as the plain rules do and
// the zlib engine exactly as compress2.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/common/PackBitsReference.h"
#include "FuzzSupport.h"
#include "raster/Iprf.h"
#include "wire/IprfDecoder.h"

namespace {

using Row = std::vector<uint8_t>;

constexpr int32_t kDepths[] = {1, 8, 1, 8, 2, 4, 16, 24, 32, 3, 12};
// The image's raster bytes at most, so that every input stays quick.
constexpr uint64_t kMaxImageBytes = 1 << 16;

// Fills `out` from the input: raw bytes, or (value, run length) pairs; cycles when it ends.
// Block copies keep this quick under coverage instrumentation.
void Fill(Row& out, const uint8_t* data, size_t size, bool runs) {
    if (size == 0 || out.empty()) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    uint8_t* o = out.data();
    uint8_t* const end = o + out.size();
    if (!runs || size < 2) {
        while (o < end) {
            const size_t n = std::min<size_t>(size, static_cast<size_t>(end - o));
            std::memcpy(o, data, n);
            o += n;
        }
        return;
    }
    for (size_t i = 0; o < end; i += 2) {
        const size_t n =
            std::min<size_t>(1 + data[(i + 1) % size] % 200, static_cast<size_t>(end - o));
        std::memset(o, data[i % size], n);
        o += n;
    }
}

// Pixel-interleaved copy of planar 4-plane rows.
__attribute__((no_sanitize("coverage"))) void Interleave(const Row& planar, Row& out,
                                                         uint64_t rowBytes, uint32_t width) {
    for (uint64_t row = 0; row + rowBytes <= planar.size() && rowBytes > 0; row += rowBytes)
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t x = 0; x < width; ++x)
                out[row + 4 * x + k] = planar[row + width * k + x];
}

void CheckPackBits(const Row& row) {
    Row fast(CIprf::PackBitsBound(row.size()));
    uint64_t length = 0;
    FUZZ_CHECK(CIprf::PackBits(row.data(), row.size(), fast.data(), fast.size(), length));
    fast.resize(length);
    FUZZ_CHECK(fast == tavrin_test::ReferencePackBits(row));
}

void CheckZlibEngine(const Row& row) {
    CZlibDeflateEngine engine;
    Row ours(engine.Bound(row.size()));
    uint64_t length = ours.size();
    FUZZ_CHECK(engine.Compress(row.data(), row.size(), ours.data(), length));
    ours.resize(length);
    Row theirs(compressBound(row.size()));
    uLongf theirLength = theirs.size();
    FUZZ_CHECK(compress2(theirs.data(), &theirLength, row.data(), row.size(), 1) == Z_OK);
    theirs.resize(theirLength);
    FUZZ_CHECK(ours == theirs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6)
        return 0;
    const int32_t bits = kDepths[data[0] % std::size(kDepths)];
    const uint32_t planes = data[1] & 1 ? 4 : 1;
    const bool interleaved = (data[1] & 2) != 0 && planes == 4 && bits == 8;
    const ECompressionEngine engine = data[1] & 16  ? ECompressionEngine::Row
                                      : data[1] & 4 ? ECompressionEngine::Libdeflate
                                                    : ECompressionEngine::Zlib;
    const bool runs = (data[1] & 8) != 0;
    const uint32_t width = static_cast<uint32_t>(data[2] | (data[3] << 8)) % 5000;
    const uint64_t planeBytes = iprf::PlaneRowBytes(width, bits);
    uint32_t height = data[4] % 40;
    if (planeBytes * planes * height > kMaxImageBytes)
        height = static_cast<uint32_t>(kMaxImageBytes / (planeBytes * planes));
    const uint32_t band = 1 + data[5] % 8;
    const uint8_t* pixels = data + 6;
    const size_t pixelBytes = size - 6;

    // Planar rows, plus one band of surplus rows.
    const uint64_t rowBytes = planeBytes * planes;
    Row image(rowBytes * (height + 2 * band));
    Fill(image, pixels, pixelBytes, runs);
    Row input = image;
    if (interleaved)
        Interleave(image, input, rowBytes, width);

    CIprf encoder(width, height, bits, planes, 600.0 + data[0], 300.0, engine);
    Row file;
    for (uint32_t sent = 0; sent < height + band; sent += band) {
        const ImageData piece{input.data() + rowBytes * sent, width, band,
                              static_cast<uint32_t>(rowBytes),
                              interleaved ? 1u : static_cast<uint32_t>(planeBytes)};
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        FUZZ_CHECK(encoder.Encode(piece, bytes, count));
        if (sent >= height && sent > 0)
            FUZZ_CHECK(count == 0);
        file.insert(file.end(), bytes, bytes + count);
    }
    FUZZ_CHECK(encoder.RowsWritten() == height && encoder.EndWritten());

    iprf::CIprfDecoder decoder(bits);
    uint64_t planeRows = 0;
    const iprf::Result result = decoder.Decode(
        file.data(), file.size(), [&](uint32_t row, uint32_t plane, const uint8_t* p, size_t n) {
            FUZZ_CHECK(n == planeBytes);
            FUZZ_CHECK(std::equal(p, p + n, image.data() + rowBytes * row + planeBytes * plane));
            ++planeRows;
        });
    FUZZ_CHECK(result.ok());
    FUZZ_CHECK(planeRows == uint64_t{height} * planes);

    if (height > 0) {
        const Row first(image.begin(), image.begin() + static_cast<ptrdiff_t>(planeBytes));
        if (bits == 8)
            CheckZlibEngine(first);
        else
            CheckPackBits(first);
    }
    return 0;
}
