// The row compressor on arbitrary input: raw bytes, runs, or the bytes tiled to a long row
// (blocks, the 32 KiB window). Every stream must inflate (zlib) to exactly the input, carry
// its Adler-32, stay within the bound, fit a buffer of exactly its length and fail, without
// writing beyond it, in one byte less.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "raster/RowDeflate.h"

namespace {

using Row = std::vector<uint8_t>;

constexpr size_t kGuard = 16;
constexpr size_t kMaxTiled = 100000;

// The input as the first byte says: 0 the bytes, 1 (value, run length) pairs, 2 and 3 the
// bytes repeated to a row of up to kMaxTiled bytes (the second byte: its length in KiB).
Row MakeRow(const uint8_t* data, size_t size) {
    const uint8_t mode = data[0] & 3;
    const uint8_t* payload = data + 2;
    const size_t n = size - 2;
    if (mode == 0 || n == 0)
        return Row(payload, payload + n);
    Row row;
    if (mode == 1) {
        for (size_t i = 0; i + 1 < n; i += 2)
            row.insert(row.end(), 1 + payload[i + 1] % 64 * (payload[i + 1] >> 6 ? 5 : 1),
                       payload[i]);
        return row;
    }
    row.resize(std::min<size_t>(size_t{data[1]} * 1024 + data[1], kMaxTiled));
    for (size_t at = 0; at < row.size(); at += n)
        std::memcpy(row.data() + at, payload, std::min(n, row.size() - at));
    return row;
}

// Compresses into `capacity` bytes followed by guard bytes that must stay.
bool CompressInto(CRowDeflate& deflate, const Row& row, size_t capacity, Row& out) {
    Row buffer(capacity + kGuard, 0xEE);
    uint64_t length = capacity;
    const bool ok = deflate.Compress(row.data(), row.size(), buffer.data(), length);
    FUZZ_CHECK(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(capacity), buffer.end(),
                           [](uint8_t b) { return b == 0xEE; }));
    if (ok)
        out.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(length));
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static CRowDeflate deflate;  // reused, as an engine is for every row
    const Row row = MakeRow(data, size);
    const uint64_t bound = CRowDeflate::Bound(row.size());
    Row stream;
    FUZZ_CHECK(CompressInto(deflate, row, bound, stream));
    FUZZ_CHECK(stream.size() >= 6 && stream.size() <= bound);
    FUZZ_CHECK(stream[0] == 0x78 && stream[1] == 0x01);
    const uint32_t adler = static_cast<uint32_t>(adler32(1, row.data(), row.size()));
    const size_t n = stream.size();
    FUZZ_CHECK(((uint32_t{stream[n - 4]} << 24) | (uint32_t{stream[n - 3]} << 16) |
                (uint32_t{stream[n - 2]} << 8) | stream[n - 1]) == adler);

    Row back(row.size() + 1);
    uLongf length = back.size();
    FUZZ_CHECK(uncompress(back.data(), &length, stream.data(), stream.size()) == Z_OK);
    FUZZ_CHECK(length == row.size() && std::equal(row.begin(), row.end(), back.begin()));

    Row exact;
    FUZZ_CHECK(CompressInto(deflate, row, n, exact) && exact == stream);
    Row none;
    FUZZ_CHECK(!CompressInto(deflate, row, n - 1, none));
    return 0;
}
