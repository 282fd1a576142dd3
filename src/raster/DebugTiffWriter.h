// The debug copy of a proof's continuous-tone image: rows of four planes (C, M, Y, K, each
// width bytes) written as an 8-bit CMYK TIFF (LZW, one row per strip) into
// "<name>.TMP", which gets the requested name only when every row has arrived.
//
// Files are touched only while this writer holds the temporary file's byte-0 lock (see
// CNonCachedFile): a second writer of the same name fails to open and leaves the first
// writer's file alone; the finished file is renamed (or an incomplete one deleted) before the
// lock is let go, so no other writer can take the file over in between. The rename never
// replaces an existing file: then the temporary file stays.
//
// One writer belongs to one thread (the one that hands the job its image data). It can be
// opened again after Close, once per attempt of a proof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"
#include "raster/TiffWrapper.h"

class CDebugTiffWriter {
  public:
    CDebugTiffWriter() = default;
    // Closes (an incomplete copy is deleted); never throws.
    ~CDebugTiffWriter();
    CDebugTiffWriter(const CDebugTiffWriter&) = delete;
    CDebugTiffWriter& operator=(const CDebugTiffWriter&) = delete;

    // Opens "<fileName>.TMP" for writing and writes the image's tags (a vertical resolution
    // of 0 is the horizontal one). A copy that is open is closed first. Raises the COM
    // error: E_INVALIDARG for width or height 0 or a row of 4 x width bytes that does not
    // fit in 32 bits (before any file is touched), E_FAIL when the file cannot be opened
    // (another writer holds it, a missing folder, ...).
    void Open(std::u16string_view fileName, uint32_t width, uint32_t height, uint32_t xResolution,
              uint32_t yResolution);
    // Writes the whole rows that `data` holds (an incomplete last row is ignored, and so are
    // rows beyond the height). 0 on success; E_POINTER for null data; E_UNEXPECTED when not
    // open; the COM error of a failed write (the rows after it are not written).
    plat::HRESULT WriteRows(const uint8_t* data, size_t count);
    // Ends the copy: with every row written the file is completed and renamed to the
    // requested name, else the temporary file is deleted. 0, or the error that kept the file
    // from its name (ERROR_ALREADY_EXISTS as an HRESULT when a file of that name exists).
    // Nothing when not open. Never throws.
    plat::HRESULT Close() noexcept;

    bool IsOpen() const { return m_Tiff.IsOpen(); }
    uint32_t GetRowsWritten() const { return m_nRowsWritten; }
    const std::u16string& GetTempFileName() const { return m_sTempFileName; }

  private:
    plat::HRESULT Finish();

    std::u16string m_sFileName;
    std::u16string m_sTempFileName;
    CTiffStrippedContoneCMYK m_Tiff;
    uint32_t m_nRowsWritten = 0;
    uint32_t m_nImageWidth = 0;
    uint32_t m_nImageHeight = 0;
    std::vector<uint8_t> m_RowBuffer;
    uint32_t m_nBytesPerStrip = 0;
};
