// The deflate engines that compress 8-bit plane rows of IPRF files: each row becomes one
// complete zlib stream (RFC 1950 framing, level 1, default window, memory level and
// strategy), so a proofer sees the same format whichever engine wrote it.
//
// - CZlibDeflateEngine: zlib's deflate interface, one stream initialised once and reset per
//   row; its output is byte for byte what compress2 at level 1 gives.
// - CLibdeflateEngine: libdeflate at level 1, a whole-buffer compressor (faster); a valid
//   level-1 zlib stream (header 78 01) that zlib inflates to the same row.
// - CRowDeflateEngine: the library's own compressor for short rows (raster/RowDeflate.h;
//   faster still, compression comparable with zlib's level 1); streams with the header 78 01
//   that zlib inflates to the same row.
//
// The setting "CompressionEngine" chooses (0 = zlib, 1 = libdeflate, 2 = the row
// compressor, the default). An engine belongs to one encoder and is used by one thread at a time.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "raster/RowDeflate.h"

struct libdeflate_compressor;

enum class ECompressionEngine : uint32_t { Zlib = 0, Libdeflate = 1, Row = 2 };

// The engine the setting "CompressionEngine" names now (values other than 0, 1 and 2 give
// the default, the row compressor).
ECompressionEngine CompressionEngineSetting();

class CDeflateEngine {
  public:
    virtual ~CDeflateEngine() = default;
    CDeflateEngine(const CDeflateEngine&) = delete;
    CDeflateEngine& operator=(const CDeflateEngine&) = delete;

    // Creates an engine; throws CException 1022 (zlib cannot be initialised) or 1013.
    static std::unique_ptr<CDeflateEngine> Create(ECompressionEngine in_eEngine);

    // The most bytes the stream of a row of in_nLength bytes can take.
    virtual uint64_t Bound(uint64_t in_nLength) const = 0;
    // Compresses one row into out_pDest, which holds io_nLength bytes; io_nLength := the
    // stream's length. False, after an error line, when the row cannot be compressed or
    // the stream does not fit.
    virtual bool Compress(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                          uint64_t& io_nLength) = 0;

  protected:
    CDeflateEngine() = default;
};

class CZlibDeflateEngine final : public CDeflateEngine {
  public:
    // deflateInit at level 1; failure: "Failed initializing zlib, error <code>", 1022.
    CZlibDeflateEngine();
    // deflateEnd; failure is logged ("Failed releasing zlib resourses, error <code>").
    ~CZlibDeflateEngine() override;

    uint64_t Bound(uint64_t in_nLength) const override;
    bool Compress(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                  uint64_t& io_nLength) override;

  private:
    mutable z_stream m_stream{};
};

class CLibdeflateEngine final : public CDeflateEngine {
  public:
    CLibdeflateEngine();
    ~CLibdeflateEngine() override;

    uint64_t Bound(uint64_t in_nLength) const override;
    bool Compress(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                  uint64_t& io_nLength) override;

  private:
    struct Deleter {
        void operator()(libdeflate_compressor* p) const;
    };
    std::unique_ptr<libdeflate_compressor, Deleter> m_compressor;
};

class CRowDeflateEngine final : public CDeflateEngine {
  public:
    uint64_t Bound(uint64_t in_nLength) const override;
    bool Compress(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                  uint64_t& io_nLength) override;

  private:
    CRowDeflate m_deflate;
};
