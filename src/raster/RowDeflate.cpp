#include "raster/RowDeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the bit writer stores little-endian");

namespace {

// A block covers this much input (plus the tail of its last match), so that the positions of
// the hash table fit 16 bits above a base that moves by the window size.
constexpr uint32_t kBlockBytes = 32768 - 512;
constexpr uint32_t kWindow = 32768;
constexpr uint32_t kMinMatch = 4;
constexpr uint32_t kMaxMatch = 258;
constexpr unsigned kMaxHashBits = 14;
constexpr unsigned kMinHashBits = 8;

constexpr unsigned kLitLenSymbols = 286;
constexpr unsigned kDistSymbols = 30;
constexpr unsigned kPrecodeSymbols = 19;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxPrecodeLength = 7;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kPrecodeOrder[kPrecodeSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length symbol (0..28, add 257) of every match length 0..258.
constexpr std::array<uint8_t, kMaxMatch + 1> kLengthSymbol = [] {
    std::array<uint8_t, kMaxMatch + 1> table{};
    for (unsigned symbol = 0; symbol < 29; ++symbol)
        for (unsigned length = kLengthBase[symbol]; length <= kMaxMatch; ++length)
            table[length] = static_cast<uint8_t>(symbol);
    return table;
}();

// The distance symbol of distances 1..256 (index distance - 1) and of the larger ones
// (index 256 + ((distance - 1) >> 7)).
constexpr std::array<uint8_t, 512> kDistSymbol = [] {
    std::array<uint8_t, 512> table{};
    for (unsigned symbol = 0; symbol < 30; ++symbol) {
        const unsigned last = kDistBase[symbol] + (1u << kDistExtra[symbol]) - 1;
        for (unsigned d = kDistBase[symbol]; d <= last; ++d) {
            if (d <= 256)
                table[d - 1] = static_cast<uint8_t>(symbol);
            else
                table[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(symbol);
        }
    }
    return table;
}();

// Branch-free (the distances of a parse are as good as random).
inline unsigned DistSymbol(uint32_t distance) {
    const uint32_t near = distance - 1;
    const uint32_t far = 256 + (near >> 7);
    const uint32_t isFar = 0u - static_cast<uint32_t>(distance > 256);
    return kDistSymbol[near ^ ((near ^ far) & isFar)];
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// How far the bytes at a and b agree, from `from` up to `limit` (both read in range).
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
    uint32_t length = from;
    while (length + 8 <= limit) {
        const uint64_t diff = Load64(a + length) ^ Load64(b + length);
        if (diff != 0)
            return length + static_cast<uint32_t>(std::countr_zero(diff) >> 3);
        length += 8;
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

// Deflate's bits, least significant first, gathered in a 64-bit word that is stored eight
// bytes at a time: the destination needs 8 bytes of slack beyond what is written.
class CBits {
  public:
    explicit CBits(uint8_t* out) : m_out(out) {}
    // At most 64 - 8 - Pending() bits between flushes.
    void Put(uint32_t value, unsigned count) { Put64(value, count); }
    void Put64(uint64_t value, unsigned count) {
        m_bits |= value << m_count;
        m_count += count;
    }
    void Flush() {
        std::memcpy(m_out, &m_bits, 8);
        m_out += m_count >> 3;
        m_bits >>= m_count & 56;
        m_count &= 7;
    }
    void AlignToByte() {
        m_count = (m_count + 7) & ~7u;
        Flush();
    }
    unsigned Pending() const { return m_count; }
    uint8_t* Out() const { return m_out; }
    void SetOut(uint8_t* out) { m_out = out; }

  private:
    uint8_t* m_out;
    uint64_t m_bits = 0;
    unsigned m_count = 0;
};

// A Huffman code: a (bit-reversed) code and its length per symbol.
struct Code {
    uint16_t codes[288];
    uint8_t lengths[288];
};

// The symbol frequencies of a block.
struct Histogram {
    uint32_t litLen[288];
    uint32_t dist[32];
};

// A token of the parse: bits 0-9 a literal (its byte) or a match's length (256 + length - 2),
// 10-14 the distance symbol (30, a code of no bits, for a literal), 15-27 the distance's extra
// bits.
constexpr unsigned kTokenIndexBits = 10;
constexpr unsigned kTokenIndices = 256 + kMaxMatch - 1;
constexpr uint32_t kTokenLength = 256 - 2;  // plus the length
constexpr uint32_t kLiteralToken = 30u << kTokenIndexBits;
constexpr unsigned kTokenExtraShift = kTokenIndexBits + 5;

constexpr std::array<uint8_t, 256> kReversedByte = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned bit = 0; bit < 8; ++bit)
            table[b] |= static_cast<uint8_t>(((b >> bit) & 1) << (7 - bit));
    return table;
}();

// The low `length` bits of `code` (at most 16) in reverse order.
inline uint32_t ReverseBits(uint32_t code, unsigned length) {
    return ((uint32_t{kReversedByte[code & 0xFF]} << 8) | kReversedByte[(code >> 8) & 0xFF]) >>
           (16 - length);
}

// Canonical codes for the lengths already in out_code.lengths[0..count).
void AssignCodes(Code& out_code, unsigned count) {
    uint16_t perLength[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < count; ++s)
        ++perLength[out_code.lengths[s]];
    perLength[0] = 0;
    uint16_t next[kMaxCodeLength + 1] = {};
    uint32_t code = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = static_cast<uint16_t>(code);
    }
    for (unsigned s = 0; s < count; ++s) {
        const unsigned length = out_code.lengths[s];
        out_code.codes[s] =
            length == 0 ? 0 : static_cast<uint16_t>(ReverseBits(next[length]++, length));
    }
}

// The used symbols as (frequency << 9 | symbol), by ascending frequency. Returns how many.
// A counting sort (frequencies from kBuckets - 1 up share the last bucket, sorted after),
// branch-free over the symbols: which of them are used is as good as random.
unsigned SortByFrequency(const uint32_t* in_pFreq, unsigned in_nSymbols, uint32_t* out_pKeys) {
    constexpr unsigned kBuckets = 128;
    uint16_t start[kBuckets] = {};
    for (unsigned s = 0; s < in_nSymbols; ++s)
        ++start[std::min(in_pFreq[s], kBuckets - 1)];
    const unsigned unused = start[0];
    unsigned sum = 0;
    for (unsigned b = 0; b < kBuckets; ++b) {
        const unsigned n = start[b];
        start[b] = static_cast<uint16_t>(sum);
        sum += n;
    }
    const unsigned last = start[kBuckets - 1];
    uint32_t keys[288];  // the unused symbols first
    for (unsigned s = 0; s < in_nSymbols; ++s) {
        const uint32_t f = in_pFreq[s];
        keys[start[std::min(f, kBuckets - 1)]++] = (f << 9) | s;
    }
    std::sort(keys + last, keys + in_nSymbols);  // the frequent ones, in order
    const unsigned used = in_nSymbols - unused;
    std::memcpy(out_pKeys, keys + unused, used * sizeof(uint32_t));
    return used;
}

// Huffman code lengths (in place) of weights sorted ascending: A[i] := the length of the
// code of the i-th symbol (Moffat and Katajainen's in-place method).
void MinimumRedundancy(uint32_t* a, unsigned n) {
    a[0] += a[1];
    unsigned root = 0;
    unsigned leaf = 2;
    for (unsigned next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = static_cast<int>(n) - 3; next >= 0; --next)
        a[next] = a[a[next]] + 1;
    int available = 1;
    int used = 0;
    uint32_t depth = 0;
    int root2 = static_cast<int>(n) - 2;
    int next = static_cast<int>(n) - 1;
    while (available > 0) {
        while (root2 >= 0 && a[root2] == depth) {
            ++used;
            --root2;
        }
        while (available > used) {
            a[next--] = depth;
            --available;
        }
        available = 2 * used;
        ++depth;
        used = 0;
    }
}

// Code lengths of at most in_nLimit bits for the frequencies in_pFreq[0..in_nSymbols) into
// out_pLengths (0: unused). The code is always complete: a single used symbol (or none)
// gets a partner of length 1.
void BuildLengths(const uint32_t* in_pFreq, unsigned in_nSymbols, unsigned in_nLimit,
                  uint8_t* out_pLengths) {
    uint32_t keys[288];
    uint32_t depth[288];
    const unsigned used = SortByFrequency(in_pFreq, in_nSymbols, keys);
    std::memset(out_pLengths, 0, in_nSymbols);
    if (used <= 1) {
        const unsigned symbol = used == 0 ? 0 : keys[0] & 511;
        out_pLengths[symbol] = 1;
        out_pLengths[symbol == 0 ? 1 : 0] = 1;
        return;
    }
    for (unsigned i = 0; i < used; ++i)
        depth[i] = keys[i] >> 9;
    MinimumRedundancy(depth, used);
    unsigned perLength[33] = {};
    for (unsigned i = 0; i < used; ++i)
        ++perLength[std::min(depth[i], 32u)];
    // Too long codes become codes of the limit; then codes are moved down until the
    // lengths are a complete code again.
    for (unsigned length = in_nLimit + 1; length <= 32; ++length) {
        perLength[in_nLimit] += perLength[length];
        perLength[length] = 0;
    }
    uint32_t kraft = 0;
    for (unsigned length = in_nLimit; length > 0; --length)
        kraft += perLength[length] << (in_nLimit - length);
    while (kraft != (1u << in_nLimit)) {
        --perLength[in_nLimit];
        for (unsigned length = in_nLimit - 1; length > 0; --length) {
            if (perLength[length] != 0) {
                --perLength[length];
                perLength[length + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    unsigned j = used;
    for (unsigned length = 1; length <= in_nLimit; ++length)
        for (unsigned n = perLength[length]; n > 0; --n)
            out_pLengths[keys[--j] & 511] = static_cast<uint8_t>(length);
}

// The fixed codes of deflate.
struct FixedCodes {
    Code litLen;
    Code dist;
    FixedCodes() {
        for (unsigned s = 0; s < 288; ++s)
            litLen.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        AssignCodes(litLen, 288);
        std::fill(dist.lengths, dist.lengths + 30, 5);
        AssignCodes(dist, 30);
    }
};
const FixedCodes& Fixed() {
    static const FixedCodes codes;
    return codes;
}

// The code lengths of a dynamic block, run-length coded with the precode.
struct DynamicHeader {
    Code litLen;
    Code dist;
    Code precode;
    unsigned litLenCount;
    unsigned distCount;
    unsigned precodeCount;
    uint8_t items[kLitLenSymbols + kDistSymbols];  // precode symbols
    uint8_t extras[kLitLenSymbols + kDistSymbols];
    unsigned itemCount;
};

constexpr uint8_t kPrecodeExtra[kPrecodeSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0, 0, 0, 0, 0, 0, 2, 3, 7};

// Builds the codes of a dynamic block and its header; returns the header's bits.
uint64_t BuildDynamic(const Histogram& in_histogram, DynamicHeader& out) {
    BuildLengths(in_histogram.litLen, kLitLenSymbols, kMaxCodeLength, out.litLen.lengths);
    BuildLengths(in_histogram.dist, kDistSymbols, kMaxCodeLength, out.dist.lengths);
    AssignCodes(out.litLen, kLitLenSymbols);
    AssignCodes(out.dist, kDistSymbols);
    out.litLenCount = kLitLenSymbols;
    while (out.litLenCount > 257 && out.litLen.lengths[out.litLenCount - 1] == 0)
        --out.litLenCount;
    out.distCount = kDistSymbols;
    while (out.distCount > 1 && out.dist.lengths[out.distCount - 1] == 0)
        --out.distCount;

    uint8_t all[kLitLenSymbols + kDistSymbols];
    std::memcpy(all, out.litLen.lengths, out.litLenCount);
    std::memcpy(all + out.litLenCount, out.dist.lengths, out.distCount);
    const unsigned total = out.litLenCount + out.distCount;
    uint32_t freq[kPrecodeSymbols] = {};
    unsigned n = 0;
    const auto item = [&](unsigned symbol, unsigned extra) {
        out.items[n] = static_cast<uint8_t>(symbol);
        out.extras[n++] = static_cast<uint8_t>(extra);
        ++freq[symbol];
    };
    for (unsigned i = 0; i < total;) {
        const uint8_t value = all[i];
        unsigned run = 1;
        while (i + run < total && all[i + run] == value)
            ++run;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                const unsigned r = std::min(run, 138u);
                item(18, r - 11);
                run -= r;
            }
            if (run >= 3) {
                item(17, run - 3);
                run = 0;
            }
        } else {
            item(value, 0);
            --run;
            while (run >= 3) {
                const unsigned r = std::min(run, 6u);
                item(16, r - 3);
                run -= r;
            }
        }
        for (; run > 0; --run)
            item(value, 0);
    }
    out.itemCount = n;
    BuildLengths(freq, kPrecodeSymbols, kMaxPrecodeLength, out.precode.lengths);
    AssignCodes(out.precode, kPrecodeSymbols);
    out.precodeCount = kPrecodeSymbols;
    while (out.precodeCount > 4 && out.precode.lengths[kPrecodeOrder[out.precodeCount - 1]] == 0)
        --out.precodeCount;
    uint64_t bits = 5 + 5 + 4 + 3 * out.precodeCount;
    for (unsigned s = 0; s < kPrecodeSymbols; ++s)
        bits += freq[s] * (out.precode.lengths[s] + kPrecodeExtra[s]);
    return bits;
}

void WriteDynamicHeader(CBits& bits, const DynamicHeader& in) {
    bits.Put(in.litLenCount - 257, 5);
    bits.Put(in.distCount - 1, 5);
    bits.Put(in.precodeCount - 4, 4);
    bits.Flush();
    for (unsigned i = 0; i < in.precodeCount; ++i) {
        bits.Put(in.precode.lengths[kPrecodeOrder[i]], 3);
        if (i % 8 == 7)
            bits.Flush();
    }
    bits.Flush();
    for (unsigned i = 0; i < in.itemCount; ++i) {
        const unsigned symbol = in.items[i];
        bits.Put(in.precode.codes[symbol], in.precode.lengths[symbol]);
        bits.Put(in.extras[i], kPrecodeExtra[symbol]);
        bits.Flush();
    }
}

// The bits of the block's symbols (without header) in the given codes.
uint64_t SymbolBits(const Histogram& in_histogram, const Code& in_litLen, const Code& in_dist) {
    uint64_t bits = 0;
    for (unsigned s = 0; s < kLitLenSymbols; ++s)
        bits += uint64_t{in_histogram.litLen[s]} * in_litLen.lengths[s];
    for (unsigned s = 0; s < kDistSymbols; ++s)
        bits += uint64_t{in_histogram.dist[s]} * in_dist.lengths[s];
    return bits;
}

uint64_t ExtraBits(const Histogram& in_histogram) {
    uint64_t bits = 0;
    for (unsigned s = 0; s < 29; ++s)
        bits += uint64_t{in_histogram.litLen[257 + s]} * kLengthExtra[s];
    for (unsigned s = 0; s < kDistSymbols; ++s)
        bits += uint64_t{in_histogram.dist[s]} * kDistExtra[s];
    return bits;
}

// A block's codes for the writer: per token index (literal or match length) the bits with
// the length's extra bits after the code, | their count << 24; per distance symbol its code
// | code length << 16 | code length and extra bits << 24.
struct WriterTable {
    uint32_t index[kTokenIndices];
    uint32_t dist[32];
    WriterTable(const Code& in_litLen, const Code& in_dist) {
        for (unsigned b = 0; b < 256; ++b)
            index[b] = in_litLen.codes[b] | (uint32_t{in_litLen.lengths[b]} << 24);
        for (unsigned length = kMinMatch; length <= kMaxMatch; ++length) {
            const unsigned l = kLengthSymbol[length];
            const unsigned codeLength = in_litLen.lengths[257 + l];
            index[kTokenLength + length] =
                (in_litLen.codes[257 + l] | ((length - kLengthBase[l]) << codeLength)) |
                ((codeLength + kLengthExtra[l]) << 24);
        }
        for (unsigned s = 0; s < kDistSymbols; ++s)
            dist[s] = in_dist.codes[s] | (uint32_t{in_dist.lengths[s]} << 16) |
                      (static_cast<uint32_t>(in_dist.lengths[s] + kDistExtra[s]) << 24);
        dist[30] = dist[31] = 0;
    }
};

// The block's tokens in the given codes, then the end of the block.
void WriteTokens(CBits& io_bits, const uint32_t* in_pTokens, size_t in_nTokens,
                 const Code& in_litLen, const Code& in_dist) {
    const WriterTable table(in_litLen, in_dist);
    CBits bits = io_bits;  // a copy the compiler can keep in registers
    bits.Flush();
    for (size_t i = 0; i < in_nTokens; ++i) {
        const uint32_t token = in_pTokens[i];
        const uint32_t e = table.index[token & ((1u << kTokenIndexBits) - 1)];
        const uint32_t f = table.dist[(token >> kTokenIndexBits) & 31];
        const uint64_t distBits = (f & 0xFFFF) | ((token >> kTokenExtraShift) << ((f >> 16) & 15));
        bits.Put64((e & 0xFFFFFF) | (distBits << (e >> 24)), (e >> 24) + (f >> 24));
        bits.Flush();
    }
    bits.Put(in_litLen.codes[kEndOfBlock], in_litLen.lengths[kEndOfBlock]);
    bits.Flush();
    io_bits = bits;
}

// The hash of four bytes is their top bits after this multiplication.
constexpr uint32_t kHashMultiplier = 0x9E3779B1u;

// The longest match the scan measures; longer ones are measured again by the parse.
constexpr uint32_t kScanMatch = 7;

// The parse's step at a position whose first difference with its candidate is at bit `bit`
// (0..63): a match of 4..kScanMatch bytes, else 1 (a literal).
constexpr std::array<uint8_t, 64> kStepOfBit = [] {
    std::array<uint8_t, 64> table{};
    for (unsigned bit = 0; bit < 64; ++bit)
        table[bit] = static_cast<uint8_t>(bit / 8 >= kMinMatch ? bit / 8 : 1);
    return table;
}();

// Puts the positions in_nFrom..in_nTo - 1 (each with 8 bytes to read) into the hash table
// and keeps, per position (from out_pSteps[0]), how far the parse steps there: the length of
// the match with the bucket's previous position (4..kScanMatch) or 1 (none), and that
// position's distance (1..32768; 1 when out of reach). Without kCheckWindow every earlier
// position is in reach.
// Branch-free: whether a match starts at a position is as good as random.
template <bool kCheckWindow>
void Scan(const uint8_t* in, uint32_t in_nFrom, uint32_t in_nTo, uint32_t in_nBase,
          uint16_t* io_pTable, unsigned in_nHashBits, uint8_t* out_pSteps,
          uint16_t* out_pDistances) {
    const uint8_t* const from = in + in_nFrom;
    const uint32_t count = in_nTo - in_nFrom;
    const uint32_t offset = in_nFrom - in_nBase;  // of the first position in the table
    const unsigned shift = 32 - in_nHashBits;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t bytes = Load64(from + i);
        const uint32_t h = (static_cast<uint32_t>(bytes) * kHashMultiplier) >> shift;
        const uint32_t distance = offset + i - io_pTable[h];
        io_pTable[h] = static_cast<uint16_t>(offset + i);
        // The first differing bit; bit 63 stands for "seven or eight bytes agree".
        const uint64_t diff = (bytes ^ Load64(from + i - distance)) | (1ull << 63);
        uint32_t step = kStepOfBit[std::countr_zero(diff)];
        uint32_t kept = distance;
        if constexpr (kCheckWindow) {
            const bool inReach = distance - 1 < kWindow;
            step = inReach ? step : 1;
            kept = inReach ? distance : 1;
        }
        out_pSteps[i] = static_cast<uint8_t>(step);
        out_pDistances[i] = static_cast<uint16_t>(kept);
    }
}

// The greedy parse of a block from io_nPos (a match wherever one starts, else a literal) into
// out_pTokens, counted in io_histogram; io_nPos := where the block ends (in_nBlockEnd, or the
// end of its last match). Every position's distance is 1..32768 (also at literals). Returns
// the number of tokens. Branch-free but for long matches.
size_t Parse(const uint8_t* in, uint32_t& io_nPos, uint32_t in_nBlockEnd, uint32_t in_nEnd,
             uint32_t in_nIndexBase, const uint8_t* in_pSteps, const uint16_t* in_pDistances,
             uint32_t* out_pTokens, Histogram& io_histogram) {
    uint32_t indexCounts[kTokenIndices] = {};
    uint32_t* const io_pIndexCounts = indexCounts;
    uint32_t pos = io_nPos;
    size_t count = 0;
    while (pos < in_nBlockEnd) {
        const uint32_t i = pos - in_nIndexBase;
        uint32_t step = in_pSteps[i];
        const uint32_t distance = in_pDistances[i];
        if (step == kScanMatch) [[unlikely]]
            step = MatchLength(in + pos, in + pos - distance, kScanMatch,
                               std::min(kMaxMatch, in_nEnd - pos));
        const uint32_t isMatch = 0u - static_cast<uint32_t>(step > 1);
        const unsigned d = DistSymbol(distance);
        const uint32_t match = (kTokenLength + step) | (d << kTokenIndexBits) |
                               ((distance - kDistBase[d]) << kTokenExtraShift);
        const uint32_t literal = in[pos] | kLiteralToken;
        const uint32_t token = literal ^ ((literal ^ match) & isMatch);
        out_pTokens[count++] = token;
        ++io_pIndexCounts[token & ((1u << kTokenIndexBits) - 1)];
        // Not one counter for every literal: that would chain their increments.
        io_histogram.dist[d] += isMatch & 1;
        pos += step;
    }
    // The lengths' counts become their symbols'.
    for (unsigned b = 0; b < 256; ++b)
        io_histogram.litLen[b] += io_pIndexCounts[b];
    for (unsigned length = kMinMatch; length <= kMaxMatch; ++length)
        io_histogram.litLen[257 + kLengthSymbol[length]] += io_pIndexCounts[kTokenLength + length];
    io_nPos = pos;
    return count;
}

}  // namespace

CRowDeflate::CRowDeflate()
    : m_hash(size_t{1} << kMaxHashBits),
      m_steps(kBlockBytes + kMinMatch),
      m_distances(kBlockBytes + kMinMatch),
      m_tokens(kBlockBytes + kMinMatch),
      m_scratch(kBlockBytes + kMaxMatch + 64) {}

uint64_t CRowDeflate::Bound(uint64_t in_nLength) {
    // Every block is at most a stored block (at most 42 bits besides its input: header,
    // padding, length); the zlib header, the last byte and the Adler-32 besides.
    const uint64_t blocks = std::max<uint64_t>(1, (in_nLength + kBlockBytes - 1) / kBlockBytes);
    return in_nLength + 6 * blocks + 2 + 1 + 4;
}

bool CRowDeflate::Compress(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                           uint64_t& io_nLength) {
    if (in_nLength > UINT32_MAX - 2 * kBlockBytes)
        return false;
    const uint32_t end = static_cast<uint32_t>(in_nLength);
    const uint8_t* const in = in_pSource;
    uint8_t* const outEnd = out_pDest + io_nLength;

    // About one bucket per two positions: smaller tables lose matches, larger ones stay in
    // the cache less.
    const unsigned hashBits =
        std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(std::max<uint32_t>(end / 2, 1))),
                             kMinHashBits, kMaxHashBits);
    uint16_t* const table = m_hash.data();
    std::memset(table, 0, sizeof(uint16_t) << hashBits);
    uint32_t base = 0;  // the table holds positions - base

    CBits bits(out_pDest);
    bits.Put(0x78, 8);  // deflate, 32 KiB window
    bits.Put(0x01, 8);  // fastest level, no dictionary (0x7801 is a multiple of 31)

    Histogram histogram;
    DynamicHeader header;
    // Positions from which eight bytes can be read.
    const uint32_t fastEnd = end >= 8 ? end - 7 : 0;
    uint32_t pos = 0;
    uint32_t scanStart = 0;
    do {
        if (scanStart - base >= kWindow) {
            // Every position still in reach stays; the others become 0 (too far).
            for (size_t i = 0; i < (size_t{1} << hashBits); ++i)
                table[i] = static_cast<uint16_t>(std::max<uint32_t>(table[i], kWindow) - kWindow);
            base += kWindow;
        }
        const uint32_t blockStart = pos;
        const uint32_t blockEnd =
            end - scanStart <= kBlockBytes + kMinMatch ? end : scanStart + kBlockBytes;

        // Every position of the block goes into the hash table; its candidate (the last
        // earlier position of the same hash) and how far they agree are kept for the parse.
        const uint32_t scanEnd = std::min(blockEnd, fastEnd);
        uint8_t* const steps = m_steps.data();
        uint16_t* const distances = m_distances.data();
        // The last positions (fewer than 8 bytes left) are literals.
        const uint32_t tail = std::max(scanEnd, scanStart) - scanStart;
        std::fill(steps + tail, steps + (blockEnd - scanStart), uint8_t{1});
        std::fill(distances + tail, distances + (blockEnd - scanStart), uint16_t{1});
        if (scanStart < scanEnd) {
            // Position 0 is in every bucket already (an empty table holds 0): a literal.
            const uint32_t first = scanStart == 0 ? 1 : scanStart;
            if (scanStart == 0) {
                steps[0] = 1;
                distances[0] = 1;
            }
            uint8_t* const firstStep = steps + (first - scanStart);
            uint16_t* const firstDistance = distances + (first - scanStart);
            if (end <= kWindow)
                Scan<false>(in, first, scanEnd, base, table, hashBits, firstStep, firstDistance);
            else
                Scan<true>(in, first, scanEnd, base, table, hashBits, firstStep, firstDistance);
        }

        std::memset(&histogram, 0, sizeof histogram);
        uint32_t* const tokens = m_tokens.data();
        const size_t count =
            Parse(in, pos, blockEnd, end, scanStart, steps, distances, tokens, histogram);
        scanStart = blockEnd;
        histogram.litLen[kEndOfBlock] = 1;
        const bool last = pos == end;

        // The smallest of the three kinds of block.
        const uint64_t extra = ExtraBits(histogram);
        const uint64_t headerBits = BuildDynamic(histogram, header);
        const uint64_t dynamicBits =
            3 + headerBits + SymbolBits(histogram, header.litLen, header.dist) + extra;
        const uint64_t fixedBits = 3 + SymbolBits(histogram, Fixed().litLen, Fixed().dist) + extra;
        const uint64_t storedBits =
            ((bits.Pending() + 3 + 7) & ~7u) - bits.Pending() + 32 + 8 * uint64_t{pos - blockStart};
        const uint64_t blockBits = std::min({dynamicBits, fixedBits, storedBits});
        uint64_t totalBits = bits.Pending() + blockBits;
        if (last)
            totalBits = ((totalBits + 7) & ~uint64_t{7}) + 32;
        const uint64_t bytes = (totalBits + 7) / 8;

        // Straight into the destination when it has room for the writer's slack, else
        // through the scratch buffer.
        uint8_t* const target = bits.Out();
        if (bytes > static_cast<uint64_t>(outEnd - target))
            return false;
        const bool direct = bytes + 8 <= static_cast<uint64_t>(outEnd - target);
        if (!direct)
            bits.SetOut(m_scratch.data());

        bits.Put(last ? 1 : 0, 1);
        if (blockBits == storedBits) {
            const uint32_t length = pos - blockStart;
            bits.Put(0, 2);
            bits.AlignToByte();
            bits.Put(length | ((length ^ 0xFFFFu) << 16), 32);
            bits.Flush();
            std::memcpy(bits.Out(), in + blockStart, length);
            bits.SetOut(bits.Out() + length);
        } else if (blockBits == fixedBits) {
            bits.Put(1, 2);
            WriteTokens(bits, tokens, count, Fixed().litLen, Fixed().dist);
        } else {
            bits.Put(2, 2);
            WriteDynamicHeader(bits, header);
            WriteTokens(bits, tokens, count, header.litLen, header.dist);
        }
        if (last) {
            bits.AlignToByte();
            const uint32_t adler = libdeflate_adler32(1, in, static_cast<size_t>(in_nLength));
            bits.Put(__builtin_bswap32(adler), 32);
            bits.Flush();
        }
        if (!direct) {
            const size_t written = static_cast<size_t>(bits.Out() - m_scratch.data());
            std::memcpy(target, m_scratch.data(), written);
            bits.SetOut(target + written);
        }
    } while (pos < end);
    io_nLength = static_cast<uint64_t>(bits.Out() - out_pDest);
    return true;
}
