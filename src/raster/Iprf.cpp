/*
 * Encodes raster rows into an IPRF byte stream, each call handing back the next piece of the file.
 * Encode puts the header on the first call, then a row mark and one record per plane for each row,
 * and the end mark once the full height is reached. Plane rows are compressed by a deflate engine
 * or by PackBits, as the bit depth decides at construction. With several threads, a worker pool
 * makes the deflate codes in groups and the calling thread then writes the records in row order. A
 * failed call rolls back the state that calls share.
 */
#include "raster/Iprf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/Logging.h"
#include "frame/Settings.h"
#include "support/WorkerPool.h"
#include "wire/IprfFormat.h"

namespace {

constexpr size_t kInitialOutputCapacity = 1048576;
// The codes of this many bytes of plane rows are compressed at a time by the worker pool.
constexpr uint64_t kParallelCodeBytes = uint64_t{8} << 20;
// Marks a plane row whose compression failed. It cannot be a real length, since the constructor
// keeps the code buffer within kLargestCode.
constexpr uint64_t kNoCode = UINT64_MAX;
// A plane record's code must leave room for the long form's length field (code + 1).
constexpr uint64_t kLargestCode = iprf::kLongRecordLimit - 1;
// Sizes beyond this are refused before anything is allocated (they cannot be addressed).
constexpr uint64_t kLargestSize = uint64_t{1} << 62;

[[noreturn]] void ThrowOutOfMemory() {
    LOG_ERROR("Failed allocating memory");
    throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
}

// The bytes are left uninitialised, so callers must write before they read. A refused size and a
// failed allocation end in the same exception.
std::unique_ptr<uint8_t[]> Allocate(uint64_t in_nSize) {
    if (in_nSize > kLargestSize || in_nSize > SIZE_MAX)
        ThrowOutOfMemory();
    try {
        return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(in_nSize));
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

[[noreturn]] void ThrowInvalid(const plat::WLine& in_text) {
    LOG_ERROR(in_text.str());
    throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, in_text.str());
}

// ---- PackBits ------------------------------------------------------------------------------
//
// The rules of the format give this shape to the code: the row falls into maximal runs of
// equal bytes; each run of two or more becomes repeat records of up to 128 copies (a single
// byte left over after 128-copy records counts as a lone byte); the lone bytes between runs
// become literal records of up to 128 bytes. The scan finds run boundaries 16 bytes at a time.

// The first position p >= from (p + 1 < end) with row[p] == row[p + 1], else end.
inline const uint8_t* FindPair(const uint8_t* from, const uint8_t* end) {
    const uint8_t* p = from;
#if defined(__SSE2__)
    // Seventeen, not sixteen: the second load starts at p + 1 and so reads up to p[16].
    while (end - p >= 17) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        // Bit i is set when p[i] equals p[i + 1], so the lowest set bit is the start of the first
        // pair.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    for (; end - p >= 2; ++p) {
        if (p[0] == p[1])
            return p;
    }
    return end;
}

// The first position p >= from with row[p] != value, else end.
inline const uint8_t* FindRunEnd(const uint8_t* from, const uint8_t* end, uint8_t value) {
    const uint8_t* p = from;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    while (end - p >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The comparison sets a bit for each equal byte; flipping the sixteen bits leaves those
        // that differ, the lowest being the end of the run.
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, v))) ^ 0xFFFFu;
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && *p == value)
        ++p;
    return p;
}

// The number of row bytes a code stands for, or -1 when a record runs past its end or uses
// the control byte 128.
int64_t PackBitsCodeLength(const uint8_t* code, uint64_t length) {
    uint64_t total = 0;
    uint64_t i = 0;
    while (i < length) {
        const uint8_t control = code[i];
        if (control < 128) {
            // Control 2 stands for 3 literal bytes and takes 4 bytes of code. Control 254, in the
            // branch below, stands for 257 - 254 = 3 copies and takes 2.
            total += uint64_t{control} + 1;
            i += uint64_t{control} + 2;
        } else if (control > 128) {
            total += 257 - uint64_t{control};
            i += 2;
        } else {
            return -1;
        }
    }
    // A last record that claims more bytes than the code holds carries i past length, which is how
    // a cut-off code is noticed.
    return i == length ? static_cast<int64_t>(total) : -1;
}

}  // namespace

// The worst row repeats a lone byte followed by a pair: three row bytes become a two-byte literal
// record and a two-byte repeat record, four in all, hence the extra third. The constant covers
// very short rows, such as a single byte that takes two.
uint64_t CIprf::PackBitsBound(uint64_t in_nLength) {
    return in_nLength + in_nLength / 3 + 3;
}

// Goes through the row once, putting literal and repeat records by turns: A A A B C becomes 254 A,
// then 1 B C. An empty row gives length 0 and succeeds. On failure out_nLength is still set, to
// the bytes put before room ran out.
bool CIprf::PackBits(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                     uint64_t in_nDestSize, uint64_t& out_nLength) {
    const uint8_t* p = in_pSource;
    const uint8_t* const end = in_pSource + in_nLength;
    uint8_t* out = out_pDest;
    uint8_t* const outEnd = out_pDest + in_nDestSize;
    bool fits = true;
    while (p < end) {
        // Lone bytes up to the next run: literal records.
        const uint8_t* const run = FindPair(p, end);
        while (p < run) {
            const size_t n = std::min<size_t>(static_cast<size_t>(run - p), 128);
            // The control byte needs room too, hence n + 1.
            if (static_cast<size_t>(outEnd - out) < n + 1) {
                fits = false;
                break;
            }
            *out++ = static_cast<uint8_t>(n - 1);
            std::memcpy(out, p, n);
            out += n;
            p += n;
        }
        if (!fits || p == end)
            break;
        // A run of two or more: repeat records; one byte left over joins the next literal.
        const uint8_t value = *p;
        // FindPair has already shown p[0] and p[1] to be equal, so the search starts behind them.
        const uint8_t* const runEnd = FindRunEnd(p + 2, end, value);
        size_t left = static_cast<size_t>(runEnd - p);
        // 130 copies give records of 128 and 2; 129 give one of 128 and leave a single byte. One
        // copy has no repeat record, as its control would be 256 and not fit in a byte.
        while (left >= 2) {
            if (outEnd - out < 2) {
                fits = false;
                break;
            }
            const size_t n = std::min<size_t>(left, 128);
            *out++ = static_cast<uint8_t>(257 - n);
            *out++ = value;
            left -= n;
        }
        if (!fits)
            break;
        // Steps back over the byte left over, if there is one. It differs from the byte after it,
        // so the next FindPair passes it and it opens a literal record.
        p = runEnd - left;
    }
    out_nLength = static_cast<uint64_t>(out - out_pDest);
    // Walks the finished code and compares the number of row bytes it stands for with the input.
    // This checks the lengths of the records, not their contents.
    if (fits && PackBitsCodeLength(out_pDest, out_nLength) == static_cast<int64_t>(in_nLength))
        return true;
    LOG_ERROR("Failed in packbits");
    return false;
}

// Reads the engine setting once, so a later change of the setting does not reach an encoder that
// already exists.
CIprf::CIprf(uint32_t in_nWidth, uint32_t in_nHeight, int32_t in_nBitsPerSample,
             uint32_t in_nPlanes, double in_dHorizontalResolution, double in_dVerticalResolution)
    : CIprf(in_nWidth, in_nHeight, in_nBitsPerSample, in_nPlanes, in_dHorizontalResolution,
            in_dVerticalResolution, CompressionEngineSetting()) {}

CIprf::CIprf(uint32_t in_nWidth, uint32_t in_nHeight, int32_t in_nBitsPerSample,
             uint32_t in_nPlanes, double in_dHorizontalResolution, double in_dVerticalResolution,
             ECompressionEngine in_eEngine)
    : m_nHeight(in_nHeight),
      m_nWidth(in_nWidth),
      m_nBitsPerSample(in_nBitsPerSample),
      m_nPlanes(in_nPlanes),
      m_dHorizontalResolution(in_dHorizontalResolution),
      m_dVerticalResolution(in_dVerticalResolution),
      m_nCompression(iprf::CompressionFor(in_nBitsPerSample)),
      m_bOneBit(in_nBitsPerSample == 1),
      m_nRowBytes(0),
      m_eEngine(in_eEngine) {
    // These checks come before the row size and the buffers are worked out from the same values.
    if (in_nBitsPerSample <= 0) {
        ThrowInvalid(plat::WLine() << "Invalid bits per sample (" << in_nBitsPerSample << ")");
    }
    if (in_nPlanes != 1 && in_nPlanes != 4)
        ThrowInvalid(plat::WLine() << "Invalid number of planes (" << in_nPlanes << ")");
    if (!std::isfinite(in_dHorizontalResolution) || !std::isfinite(in_dVerticalResolution)) {
        ThrowInvalid(plat::WLine() << "Invalid resolution (" << in_dHorizontalResolution << " x "
                                   << in_dVerticalResolution << ")");
    }
    m_nRowBytes = iprf::PlaneRowBytes(in_nWidth, in_nBitsPerSample);

    // The compression buffer holds the largest code of one plane row.
    uint64_t size = 3 * uint64_t{in_nWidth};
    // The engine exists for zlib compression alone; with PackBits m_deflate stays null, so Zip
    // must not be called then.
    if (m_nCompression == iprf::kCompressionZlib) {
        m_deflate = CDeflateEngine::Create(in_eEngine);
        size = std::max(size, m_deflate->Bound(m_nRowBytes));
    } else {
        size = std::max(size, PackBitsBound(m_nRowBytes));
    }
    // Holding the buffer to this limit also holds every code made in it, so the record's length
    // field can take code + 1.
    if (size > kLargestCode)
        ThrowOutOfMemory();
    m_nCompressionBufferSize = size;
    m_compressionBuffer = Allocate(size);
    m_output = Allocate(kInitialOutputCapacity);
    m_nOutputCapacity = kInitialOutputCapacity;
    // Two output buffers of equal size: Encode fills one while the caller may still be reading the
    // other.
    m_returned = Allocate(kInitialOutputCapacity);
    m_nReturnedCapacity = kInitialOutputCapacity;
    // This buffer's presence also tells Encode that the raster has four 8-bit planes and may
    // arrive pixel-interleaved.
    if (in_nPlanes == 4 && in_nBitsPerSample == 8)
        m_deinterleave = Allocate(4 * uint64_t{in_nWidth});
    SetEncoderThreads(g_settingEncoderThreads.GetDword(g_settingEncoderThreads.DefaultNumber()));
}

// Zero means as many threads as the pool would choose; a larger request is cut to that number.
void CIprf::SetEncoderThreads(unsigned in_nThreads) {
    const unsigned most = CWorkerPool::AutomaticThreads();
    m_nThreads = in_nThreads == 0 ? most : std::min(in_nThreads, most);
}

CIprf::~CIprf() = default;

// Appends in_nLength uninitialised bytes to the output and returns where they start. The caller
// must fill them, and the pointer holds only until the next call, which may move the buffer.
uint8_t* CIprf::ReserveOutput(size_t in_nLength) {
    // Written as a subtraction so that the sum cannot overflow; the used part never exceeds the
    // capacity.
    if (in_nLength > m_nOutputCapacity - m_nOutputUsed) {
        const uint64_t needed = uint64_t{m_nOutputUsed} + in_nLength;
        uint64_t capacity = m_nOutputCapacity;
        while (capacity < needed) {
            // Stops the doubling before it can pass the largest size or wrap around. With 1000000
            // bytes used of 1048576, a request for 100000 doubles once, to 2097152.
            if (capacity > kLargestSize / 2)
                ThrowOutOfMemory();
            capacity *= 2;
        }
        std::unique_ptr<uint8_t[]> grown = Allocate(capacity);
        std::memcpy(grown.get(), m_output.get(), m_nOutputUsed);
        m_output = std::move(grown);
        m_nOutputCapacity = static_cast<size_t>(capacity);
    }
    uint8_t* at = m_output.get() + m_nOutputUsed;
    m_nOutputUsed += in_nLength;
    return at;
}

void CIprf::AddOutput(uint8_t in_nByte) {
    *ReserveOutput(1) = in_nByte;
}

void CIprf::AddOutput(uint16_t in_nValue) {
    iprf::PutLE16(ReserveOutput(2), in_nValue);
}

void CIprf::AddOutput(uint32_t in_nValue) {
    iprf::PutLE32(ReserveOutput(4), in_nValue);
}

void CIprf::AddOutput(const uint8_t* in_pBytes, size_t in_nLength) {
    // An empty piece may come with a null pointer, which memcpy must not be given.
    if (in_nLength > 0)
        std::memcpy(ReserveOutput(in_nLength), in_pBytes, in_nLength);
}

bool CIprf::Zip(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                uint64_t& io_nLength) {
    return m_deflate->Compress(in_pSource, in_nLength, out_pDest, io_nLength);
}

bool CIprf::AddPlane(const uint8_t* in_pSource, uint32_t in_nPlane) {
    // Holds the buffer's size going in and the code's length coming out. PackBits gets it twice,
    // by value as the size and by reference as the result.
    uint64_t length = m_nCompressionBufferSize;
    const bool ok =
        m_nCompression == iprf::kCompressionZlib
            ? Zip(in_pSource, m_nRowBytes, m_compressionBuffer.get(), length)
            : PackBits(in_pSource, m_nRowBytes, m_compressionBuffer.get(), length, length);
    return ok && AddPlaneRecord(m_compressionBuffer.get(), length, in_nPlane);
}

bool CIprf::AddPlaneRecord(const uint8_t* in_pCode, uint64_t in_nLength, uint32_t in_nPlane) {
    // A raster of one bit per sample may use just the short form of the record, so its limit is
    // the lower one. The row fails before anything of this record is in the output.
    if ((m_bOneBit && in_nLength + 1 >= iprf::kShortRecordLimit) || in_nLength > kLargestCode) {
        LOG_ERROR("Encoded raster row is too large format as iprf");
        return false;
    }
    uint8_t prefix[iprf::kLongRecordPrefix];
    const size_t prefixLength =
        iprf::WritePlaneRecordPrefix(prefix, in_nLength, iprf::PlaneLetter(m_nPlanes, in_nPlane));
    // Prefix, code and closing byte are reserved in one piece, so the output grows at most once
    // per record.
    uint8_t* out = ReserveOutput(prefixLength + static_cast<size_t>(in_nLength) + 1);
    std::memcpy(out, prefix, prefixLength);
    std::memcpy(out + prefixLength, in_pCode, static_cast<size_t>(in_nLength));
    out[prefixLength + in_nLength] = iprf::kRecordClose;
    return true;
}

// Two pixels C1 M1 Y1 K1 C2 M2 Y2 K2 become C1 C2 M1 M2 Y1 Y2 K1 K2: four planes of width bytes,
// one behind the other.
void CIprf::Deinterleave(const uint8_t* in_pRow, uint8_t* out_pPlanes) const {
    const size_t width = m_nWidth;
    uint8_t* const c = out_pPlanes;
    uint8_t* const m = c + width;
    uint8_t* const y = m + width;
    uint8_t* const k = y + width;
    for (size_t i = 0; i < width; ++i) {
        const uint8_t* pixel = in_pRow + 4 * i;
        c[i] = pixel[0];
        m[i] = pixel[1];
        y[i] = pixel[2];
        k[i] = pixel[3];
    }
}

// Works in two steps per group of rows: the pool compresses each plane row into a place of its
// own, then this thread copies the codes into the output. It needs at least one row and m_deflate.
// After a failure, rows may already be counted and written; Encode's rollback undoes that.
bool CIprf::EncodeRowsInParallel(const ImageData& in_data, uint32_t in_nRows,
                                 bool in_bInterleaved) {
    const unsigned threads = m_nThreads;
    // Every thread on the band compresses with its own engine (slot 0 is the caller's).
    while (m_slotEngines.size() + 1 < threads)
        m_slotEngines.push_back(CDeflateEngine::Create(m_eEngine));
    if (in_bInterleaved && m_nSlotDeinterleaveSlots < threads) {
        m_slotDeinterleave = Allocate(uint64_t{threads} * 4 * m_nWidth);
        m_nSlotDeinterleaveSlots = threads;
    }
    const uint64_t rowCodeBytes = uint64_t{m_nPlanes} * m_nCompressionBufferSize;
    // As many rows as fit in the group's budget, but at least one. With four planes and a code
    // buffer of 30000 bytes a row takes 120000, so 8388608 bytes hold 69 rows.
    const uint32_t group = static_cast<uint32_t>(std::clamp<uint64_t>(
        kParallelCodeBytes / std::max<uint64_t>(rowCodeBytes, 1), 1, in_nRows));
    // Earlier codes are already in the output, so the old buffer is dropped without copying.
    if (m_nCodesCapacity < rowCodeBytes * group) {
        m_codes = Allocate(rowCodeBytes * group);
        m_nCodesCapacity = rowCodeBytes * group;
    }
    m_codeLengths.resize(size_t{group} * m_nPlanes);

    for (uint32_t first = 0; first < in_nRows; first += group) {
        const uint32_t count = std::min(group, in_nRows - first);
        CWorkerPool::Shared().Run(count, threads, [&](size_t index, unsigned slot) {
            // Engines keep state while they compress, so two threads must not share one; the slot
            // number picks an engine, and below it the scratch planes, for one thread at a time.
            CDeflateEngine& engine = slot == 0 ? *m_deflate : *m_slotEngines[slot - 1];
            const uint64_t r = first + index;
            const uint8_t* const rowStart = in_data.pData + uint64_t{in_data.nRowStride} * r;
            uint8_t* const planes = in_bInterleaved
                                        ? m_slotDeinterleave.get() + uint64_t{slot} * 4 * m_nWidth
                                        : nullptr;
            if (in_bInterleaved)
                Deinterleave(rowStart, planes);
            for (uint32_t k = 0; k < m_nPlanes; ++k) {
                const uint8_t* const plane = in_bInterleaved
                                                 ? planes + uint64_t{m_nWidth} * k
                                                 : rowStart + uint64_t{in_data.nPlaneStride} * k;
                // Row and plane give each code a fixed place, whichever thread makes it: with four
                // planes, plane 1 of the group's row 2 goes to place 9. Threads therefore write to
                // separate parts of m_codes and m_codeLengths.
                const size_t at = index * m_nPlanes + k;
                uint64_t length = m_nCompressionBufferSize;
                const bool ok = engine.Compress(
                    plane, m_nRowBytes, m_codes.get() + at * m_nCompressionBufferSize, length);
                // A failure is noted here and acted on after the pool has run.
                m_codeLengths[at] = ok ? length : kNoCode;
            }
        });
        // The records in file order.
        for (uint32_t i = 0; i < count; ++i) {
            AddOutput(iprf::kRowMark.data(), iprf::kRowMark.size());
            for (uint32_t k = 0; k < m_nPlanes; ++k) {
                const size_t at = size_t{i} * m_nPlanes + k;
                if (m_codeLengths[at] == kNoCode ||
                    !AddPlaneRecord(m_codes.get() + at * m_nCompressionBufferSize,
                                    m_codeLengths[at], k))
                    return false;
            }
            ++m_nRowsWritten;
        }
    }
    return true;
}

bool CIprf::Encode(const ImageData& in_data, const uint8_t*& out_pBytes, size_t& out_nBytes) {
    if (in_data.nWidth != m_nWidth) {
        ThrowInvalid(plat::WLine() << "Invalid buffer width (" << in_data.nWidth
                                   << ") does not match proof image width (" << m_nWidth << ")");
    }
    // Rows beyond the image height are left out: with height 100, two calls of 60 rows write 60
    // and then 40. Once the image is complete, a further call succeeds with no bytes.
    const uint32_t rows = std::min(in_data.nRows, m_nHeight - m_nRowsWritten);
    // Pixel-interleaved 4-plane 8-bit rows (plane stride 1) are spread over the planes first;
    // any other layout is read in place, so its planes must not overlap.
    const bool interleaved = m_deinterleave && in_data.nPlaneStride == 1 && m_nWidth > 1;
    // A stride below the width would make planes overlap: at width 100, 100 and 150 pass and 50 is
    // refused. Stride 1 means interleaved pixels, and at width 1 both layouts are the same bytes.
    if (rows > 0 && m_nPlanes == 4 && m_nBitsPerSample == 8 && in_data.nPlaneStride != 1 &&
        in_data.nPlaneStride < m_nWidth) {
        ThrowInvalid(plat::WLine() << "Invalid plane stride (" << in_data.nPlaneStride << ")");
    }
    if (rows > 0 && m_nRowBytes > 0 && !in_data.pData)
        ThrowInvalid(plat::WLine() << "Invalid image data (no data for " << rows << " rows)");

    // A failed call leaves the encoder as it was: its bytes are not part of the file.
    struct Rollback {
        // Holds the state from before the call. The destructor restores it on a false return and
        // on an exception alike, so the next call starts from the same row and, if need be, writes
        // the header again.
        CIprf& encoder;
        bool headerWritten;
        uint32_t rowsWritten;
        bool endWritten;
        bool committed = false;
        ~Rollback() {
            if (!committed) {
                encoder.m_bHeaderWritten = headerWritten;
                encoder.m_nRowsWritten = rowsWritten;
                encoder.m_bEndWritten = endWritten;
                encoder.m_nOutputUsed = 0;
            }
        }
    } rollback{*this, m_bHeaderWritten, m_nRowsWritten, m_bEndWritten};

    m_nOutputUsed = 0;
    if (!m_bHeaderWritten) {
        iprf::HeaderValues values;
        values.height = m_nHeight;
        values.width = m_nWidth;
        values.bitsPerSample = m_nBitsPerSample;
        values.planes = m_nPlanes;
        values.xResolution = m_dHorizontalResolution;
        values.yResolution = m_dVerticalResolution;
        const std::vector<uint8_t> header = iprf::FormatHeader(values);
        AddOutput(header.data(), header.size());
        m_bHeaderWritten = true;
    }
    // Rows of no bytes are not read at all (their data pointer may be null).
    const bool reads = m_nRowBytes > 0;
    // PackBits rows and single rows stay on the calling thread, as the pool's work is done with
    // deflate engines.
    const bool parallel =
        m_nThreads > 1 && m_nCompression == iprf::kCompressionZlib && reads && rows > 1;
    if (parallel && !EncodeRowsInParallel(in_data, rows, interleaved))
        return false;
    // Runs no rounds when the pool has already written the rows.
    for (uint32_t r = 0; r < (parallel ? 0 : rows); ++r) {
        const uint8_t* const rowStart =
            reads ? in_data.pData + uint64_t{in_data.nRowStride} * r : nullptr;
        AddOutput(iprf::kRowMark.data(), iprf::kRowMark.size());
        if (interleaved)
            Deinterleave(rowStart, m_deinterleave.get());
        for (uint32_t k = 0; k < m_nPlanes; ++k) {
            const uint8_t* const plane = !reads ? nullptr
                                         : interleaved
                                             ? m_deinterleave.get() + uint64_t{m_nWidth} * k
                                             : rowStart + uint64_t{in_data.nPlaneStride} * k;
            if (!AddPlane(plane, k))
                return false;
        }
        ++m_nRowsWritten;
    }
    // Reached in the same call as the last row, or in the first call when the height is 0. The
    // flag keeps later calls from adding a second end mark.
    if (m_nRowsWritten == m_nHeight && !m_bEndWritten) {
        AddOutput(iprf::kEndMark.data(), iprf::kEndMark.size());
        m_bEndWritten = true;
    }
    // From here on nothing can fail, so the new state stays.
    rollback.committed = true;
    out_pBytes = m_output.get();
    out_nBytes = m_nOutputUsed;
    // The next call writes into the other buffer: these bytes stay as they are meanwhile.
    std::swap(m_output, m_returned);
    // The capacities must change places together with their buffers, or ReserveOutput would
    // measure the wrong one. The bytes handed out last through the next call; the one after it may
    // overwrite them.
    std::swap(m_nOutputCapacity, m_nReturnedCapacity);
    return true;
}
