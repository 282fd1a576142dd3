// CIprf: writes one IPRF raster file (wire/IprfFormat.h) incrementally, a band of rows at a
// time.
//
// A job creates one encoder per file (one per separation for halftone proofers, one for the
// whole proof otherwise) and calls Encode with each band the host hands over; the bytes each
// call returns are the next piece of the file. The first call's bytes begin with the header;
// the call that writes the last row of the image also ends the file.
//
// Compression: PackBits for every depth other than 8 bits per sample, zlib level 1 (one
// complete stream per plane row, CDeflateEngine) for 8-bit data.
//
// Ownership and threads: the encoder owns every buffer. The bytes an Encode call returns
// belong to the encoder and stay valid, unchanged, until the encoder's destruction or the
// start of the call after the next successful one (the calls write into two buffers in
// turn), so they may be handed to another thread that is done with them by then: a band's
// bytes may be taken over while the next band is encoded. An encoder is used by one thread
// at a time; different encoders are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/DeflateEngine.h"
#include "tavrin/tavrin.h"

class CIprf {
  public:
    // Throws CException: 1001 for bits per sample <= 0, a plane count other than 1 or 4 or a
    // resolution that is not finite; 1013 when a buffer cannot be allocated or a plane row
    // is too large for the format; 1022 when zlib cannot be initialised. The deflate engine
    // of 8-bit data is the one the setting "CompressionEngine" names.
    CIprf(uint32_t in_nWidth, uint32_t in_nHeight, int32_t in_nBitsPerSample, uint32_t in_nPlanes,
          double in_dHorizontalResolution, double in_dVerticalResolution);
    // The same with a given deflate engine.
    CIprf(uint32_t in_nWidth, uint32_t in_nHeight, int32_t in_nBitsPerSample, uint32_t in_nPlanes,
          double in_dHorizontalResolution, double in_dVerticalResolution,
          ECompressionEngine in_eEngine);
    virtual ~CIprf();
    CIprf(const CIprf&) = delete;
    CIprf& operator=(const CIprf&) = delete;

    // Encodes the band's rows (rows beyond the image height are ignored) and returns the
    // bytes this call produced. Plane k of row r is read at pData + nRowStride x r +
    // nPlaneStride x k; 4-plane 8-bit data may also be pixel-interleaved (plane stride 1:
    // C, M, Y, K, C, ...), otherwise the plane stride must be at least the width.
    //
    // Throws CException 1001 when the band's width is not the image width, its plane stride
    // does not fit its layout or it has rows to encode and no data; 1013 when the output
    // cannot grow. Returns false when a row cannot be encoded (a compression failure, or a
    // 1-bit plane row whose code would need the long record form); the call then produces no
    // bytes and the encoder is as before the call.
    bool Encode(const ImageData& in_data, const uint8_t*& out_pBytes, size_t& out_nBytes);

    // PackBits code of a row (TIFF compression 32773) into out_pDest, which holds
    // in_nDestSize bytes; checks its own output. False, after an error line, when the code
    // does not fit or does not add up to the row.
    static bool PackBits(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
                         uint64_t in_nDestSize, uint64_t& out_nLength);
    // The most bytes the PackBits code of a row of in_nLength bytes can take (4n/3 + 3).
    static uint64_t PackBitsBound(uint64_t in_nLength);

    // Threads that compress the plane rows of one band (8-bit data): 0 = as many as the
    // worker pool gives a batch (CWorkerPool::AutomaticThreads), 1 = the caller's thread
    // only. The bytes are the same whatever the number. At first the setting
    // "EncoderThreads".
    void SetEncoderThreads(unsigned in_nThreads);
    unsigned EncoderThreads() const { return m_nThreads; }

    uint32_t RowsWritten() const { return m_nRowsWritten; }
    bool EndWritten() const { return m_bEndWritten; }

  private:
    // Compresses one plane row with the deflate engine into the compression buffer.
    bool Zip(const uint8_t* in_pSource, uint64_t in_nLength, uint8_t* out_pDest,
             uint64_t& io_nLength);
    // Compresses one plane row and appends its plane record; false when it cannot.
    bool AddPlane(const uint8_t* in_pSource, uint32_t in_nPlane);
    // Appends the plane record of a compressed plane row; false when the format cannot hold it.
    bool AddPlaneRecord(const uint8_t* in_pCode, uint64_t in_nLength, uint32_t in_nPlane);
    // Spreads one pixel-interleaved row over four planes of width bytes at out_pPlanes.
    void Deinterleave(const uint8_t* in_pRow, uint8_t* out_pPlanes) const;
    // The rows of a band of 8-bit data, their plane rows compressed on the worker pool.
    bool EncodeRowsInParallel(const ImageData& in_data, uint32_t in_nRows, bool in_bInterleaved);

    // Appends to the output buffer, growing it (doubling) as needed; 1013 when it cannot.
    void AddOutput(uint8_t in_nByte);
    void AddOutput(uint16_t in_nValue);
    void AddOutput(uint32_t in_nValue);
    void AddOutput(const uint8_t* in_pBytes, size_t in_nLength);
    // Room for in_nLength more bytes; returns where they go.
    uint8_t* ReserveOutput(size_t in_nLength);

    bool m_bHeaderWritten = false;
    uint32_t m_nHeight;
    uint32_t m_nWidth;
    int32_t m_nBitsPerSample;
    uint32_t m_nPlanes;
    double m_dHorizontalResolution;
    double m_dVerticalResolution;
    uint64_t m_nCompressionBufferSize = 0;
    std::unique_ptr<uint8_t[]> m_compressionBuffer;
    uint32_t m_nRowsWritten = 0;
    uint8_t m_nCompression;
    std::unique_ptr<uint8_t[]> m_output;  // what this call writes
    size_t m_nOutputCapacity = 0;
    size_t m_nOutputUsed = 0;
    std::unique_ptr<uint8_t[]> m_returned;  // what the last successful call returned
    size_t m_nReturnedCapacity = 0;
    std::unique_ptr<CDeflateEngine> m_deflate;  // compression 2 only
    bool m_bOneBit;
    std::unique_ptr<uint8_t[]> m_deinterleave;  // 4 x width bytes, 4-plane 8-bit only
    bool m_bEndWritten = false;                 // the end mark has been produced
    uint64_t m_nRowBytes;                       // bytes of one plane row

    // Parallel compression (8-bit data, more than one thread).
    ECompressionEngine m_eEngine;
    unsigned m_nThreads = 1;
    std::vector<std::unique_ptr<CDeflateEngine>> m_slotEngines;  // slot 1..: one per helper
    std::unique_ptr<uint8_t[]> m_slotDeinterleave;               // 4 x width bytes per slot
    size_t m_nSlotDeinterleaveSlots = 0;
    std::unique_ptr<uint8_t[]> m_codes;  // the codes of a group of rows, one buffer each
    uint64_t m_nCodesCapacity = 0;
    std::vector<uint64_t> m_codeLengths;  // kNoCode: the plane row could not be compressed
};
