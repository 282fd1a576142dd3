#include "raster/DeflateEngine.h"

#include <libdeflate.h>

#include <limits>

#include "api/ErrorCodes.h"
#include "api/Exception.h"
#include "api/Logging.h"
#include "api/Settings.h"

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

}  // namespace

ECompressionEngine CompressionEngineSetting() {
    const uint32_t value =
        g_settingCompressionEngine.GetDword(g_settingCompressionEngine.DefaultNumber());
    return value == 0 ? ECompressionEngine::Zlib : ECompressionEngine::Libdeflate;
}

std::unique_ptr<CDeflateEngine> CDeflateEngine::Create(ECompressionEngine in_eEngine) {
    try {
        if (in_eEngine == ECompressionEngine::Zlib)
            return std::make_unique<CZlibDeflateEngine>();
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
    const size_t written =
        libdeflate_zlib_compress(m_compressor.get(), in_pSource, in_nLength, out_pDest, io_nLength);
    if (written == 0) {
        LOG_ERROR("Failed compressing using zlib");
        return false;
    }
    io_nLength = written;
    return true;
}
