#include "raster/DeflateEngine.h"

#include <libdeflate.h>

#include <cstring>
#include <limits>

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/Logging.h"
#include "frame/Settings.h"

namespace {

// zlib counts input and output in 32-bit fields.
constexpr uint64_t kZlibMaxLength = std::numeric_limits<uInt>::max();

// deflate from the current input until it is used up (Z_NO_FLUSH) or the stream ends
// (Z_FINISH). Returns the zlib code that stopped it; Z_BUF_ERROR when no progress could be
// made (the output is full).
int DeflateLoop(z_stream& stream, int flush) {
    for (;;) {
        const int result = deflate(&stream, flush);
        if (result == Z_STREAM_END || result < 0)
            return result;
        if (flush == Z_NO_FLUSH && stream.avail_in == 0)
            return Z_OK;
        if (stream.avail_out == 0)
            return Z_BUF_ERROR;
    }
}

// Deflate bits, least significant first; Huffman codes go in with their bits reversed.
class CBitWriter {
  public:
    CBitWriter(uint8_t* out, uint64_t capacity) : m_out(out), m_end(out + capacity) {}
    void Put(uint32_t value, int count) {
        m_bits |= uint64_t{value} << m_count;
        m_count += count;
        while (m_count >= 8) {
            if (m_out == m_end) {
                m_fits = false;
                m_count = 0;
                return;
            }
            *m_out++ = static_cast<uint8_t>(m_bits);
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    void PutCode(uint32_t code, int length) {
        uint32_t reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1u) << (length - 1 - i);
        Put(reversed, length);
    }
    void PutBigEndian32(uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            Put((value >> shift) & 0xFF, 8);
    }
    void Align() {
        if (m_count > 0)
            Put(0, 8 - m_count);
    }
    bool Fits() const { return m_fits; }
    uint8_t* Position() const { return m_out; }

  private:
    uint8_t* m_out;
    uint8_t* m_end;
    uint64_t m_bits = 0;
    int m_count = 0;
    bool m_fits = true;
};

// The fixed Huffman code of a literal byte.
void PutFixedLiteral(CBitWriter& out, uint8_t value) {
    if (value < 144)
        out.PutCode(0x30u + value, 8);
    else
        out.PutCode(0x190u + (value - 144u), 9);
}

// A match of 3 to 258 bytes at distance 1, in fixed codes.
void PutFixedMatchAtDistanceOne(CBitWriter& out, uint32_t length) {
    static constexpr uint16_t kBase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    uint32_t index = 28;
    while (kBase[index] > length)
        --index;
    const uint32_t symbol = 257 + index;
    if (symbol < 280)
        out.PutCode(symbol - 256, 7);
    else
        out.PutCode(0xC0u + (symbol - 280), 8);
    out.Put(length - kBase[index], kExtra[index]);
    out.PutCode(0, 5);  // distance code 0: distance 1
}

// The zlib stream of `length` (>= 1) copies of one byte: the byte as a literal, then matches
// of it at distance 1, in one block of fixed codes. False when it does not fit.
bool ConstantRowStream(uint8_t value, uint64_t length, uint8_t* out, uint64_t& io_nLength) {
    CBitWriter bits(out, io_nLength);
    bits.Put(0x78, 8);  // deflate, 32 KiB window
    bits.Put(0x01, 8);  // fastest level, no dictionary (0x7801 is a multiple of 31)
    bits.Put(1, 1);     // the last block
    bits.Put(1, 2);     // fixed codes
    PutFixedLiteral(bits, value);
    uint64_t left = length - 1;
    while (left >= 258 && bits.Fits()) {
        PutFixedMatchAtDistanceOne(bits, 258);
        left -= 258;
    }
    if (left >= 3) {
        PutFixedMatchAtDistanceOne(bits, static_cast<uint32_t>(left));
    } else {
        for (; left > 0; --left)
            PutFixedLiteral(bits, value);
    }
    bits.PutCode(0, 7);  // end of block
    bits.Align();
    // Adler-32 of the row: A = 1 + n x value, B = n + value x n (n + 1) / 2, both mod 65521.
    constexpr uint64_t kModulus = 65521;
    const uint64_t n = length % kModulus;
    const uint64_t half = length % 2 == 0 ? (length / 2) % kModulus * ((length + 1) % kModulus)
                                          : n * (((length + 1) / 2) % kModulus);
    const uint64_t a = (1 + n * value) % kModulus;
    const uint64_t b = (n + (half % kModulus) * value) % kModulus;
    bits.PutBigEndian32(static_cast<uint32_t>((b << 16) | a));
    if (!bits.Fits())
        return false;
    io_nLength = static_cast<uint64_t>(bits.Position() - out);
    return true;
}

// Rows shorter than this go to the compressor even when constant.
constexpr uint64_t kConstantRowMinimum = 16;

// The fastest compressors still look at every byte of a long run, which makes them several
// times slower than zlib on flat rows (paper white, flat tints); those rows are written as
// one run. True when the row was one (io_nLength := its stream's length; out_bOk: whether
// the stream fitted, after an error line when not).
bool CompressConstantRow(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                         uint64_t& io_nLength, bool& out_bOk) {
    if (in_nLength < kConstantRowMinimum ||
        std::memcmp(in_pSource, in_pSource + 1, in_nLength - 1) != 0)
        return false;
    out_bOk = ConstantRowStream(in_pSource[0], in_nLength, out_pDest, io_nLength);
    if (!out_bOk)
        LOG_ERROR("Failed compressing using zlib");
    return true;
}

}  // namespace

ECompressionEngine CompressionEngineSetting() {
    const uint32_t value =
        g_settingCompressionEngine.GetDword(g_settingCompressionEngine.DefaultNumber());
    if (value == 0)
        return ECompressionEngine::Zlib;
    return value == 1 ? ECompressionEngine::Libdeflate : ECompressionEngine::Row;
}

std::unique_ptr<CDeflateEngine> CDeflateEngine::Create(ECompressionEngine in_eEngine) {
    try {
        if (in_eEngine == ECompressionEngine::Zlib)
            return std::make_unique<CZlibDeflateEngine>();
        if (in_eEngine == ECompressionEngine::Row)
            return std::make_unique<CRowDeflateEngine>();
        return std::make_unique<CLibdeflateEngine>();
    } catch (const std::bad_alloc&) {
        LOG_ERROR("Failed allocating memory");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
}

CZlibDeflateEngine::CZlibDeflateEngine() {
    const int result = deflateInit(&m_stream, 1);
    if (result != Z_OK) {
        LOG_ERROR("Failed initializing zlib, error ", result);
        throw TAVRIN_EXCEPTION(ERR_COMPRESSION_INIT);
    }
}

CZlibDeflateEngine::~CZlibDeflateEngine() {
    const int result = deflateEnd(&m_stream);
    if (result != Z_OK)
        LOG_ERROR("Failed releasing zlib resourses, error ", result);
}

uint64_t CZlibDeflateEngine::Bound(uint64_t in_nLength) const {
    return deflateBound(&m_stream, static_cast<uLong>(in_nLength));
}

bool CZlibDeflateEngine::Compress(const uint8_t* in_pSource, uint64_t in_nLength,
                                  uint8_t* out_pDest, uint64_t& io_nLength) {
    int result = deflateReset(&m_stream);
    if (result != Z_OK) {
        LOG_ERROR("Failed reseting zlib, error ", result);
        return false;
    }
    if (in_nLength > kZlibMaxLength) {
        LOG_ERROR("Failed compressing using zlib");
        return false;
    }
    m_stream.next_in = const_cast<Bytef*>(in_pSource);
    m_stream.avail_in = static_cast<uInt>(in_nLength);
    m_stream.next_out = out_pDest;
    m_stream.avail_out = static_cast<uInt>(std::min(io_nLength, kZlibMaxLength));

    result = DeflateLoop(m_stream, Z_NO_FLUSH);
    if (result == Z_OK)
        result = DeflateLoop(m_stream, Z_FINISH);
    if (result == Z_BUF_ERROR) {
        // The compressed row reached the end of the buffer before the stream was complete.
        LOG_ERROR("Failed compressing using zlib");
        return false;
    }
    if (result != Z_STREAM_END) {
        LOG_ERROR("Failed compressing using zlib, error ", result);
        return false;
    }
    io_nLength = m_stream.total_out;
    return true;
}

void CLibdeflateEngine::Deleter::operator()(libdeflate_compressor* p) const {
    libdeflate_free_compressor(p);
}

CLibdeflateEngine::CLibdeflateEngine() : m_compressor(libdeflate_alloc_compressor(1)) {
    if (!m_compressor)
        throw std::bad_alloc();
}

CLibdeflateEngine::~CLibdeflateEngine() = default;

uint64_t CLibdeflateEngine::Bound(uint64_t in_nLength) const {
    return libdeflate_zlib_compress_bound(m_compressor.get(), in_nLength);
}

bool CLibdeflateEngine::Compress(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                                 uint64_t& io_nLength) {
    bool ok = false;
    if (CompressConstantRow(in_pSource, in_nLength, out_pDest, io_nLength, ok))
        return ok;
    const size_t written =
        libdeflate_zlib_compress(m_compressor.get(), in_pSource, in_nLength, out_pDest, io_nLength);
    if (written == 0) {
        LOG_ERROR("Failed compressing using zlib");
        return false;
    }
    io_nLength = written;
    return true;
}

uint64_t CRowDeflateEngine::Bound(uint64_t in_nLength) const {
    return CRowDeflate::Bound(in_nLength);
}

bool CRowDeflateEngine::Compress(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                                 uint64_t& io_nLength) {
    bool ok = false;
    if (CompressConstantRow(in_pSource, in_nLength, out_pDest, io_nLength, ok))
        return ok;
    if (!m_deflate.Compress(in_pSource, in_nLength, out_pDest, io_nLength)) {
        LOG_ERROR("Failed compressing using zlib");
        return false;
    }
    return true;
}
