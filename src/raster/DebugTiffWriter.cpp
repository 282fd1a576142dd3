/*
 * Writes planar CMYK rows into a temporary TIFF and settles the file's fate when it is closed.
 * Open prepares the file and the row buffer, WriteRows interleaves each row into that buffer and
 * writes it as one strip, and Close calls Finish before it lets go of the file. Finish decides by
 * comparing the count of rows written with the image height, so that count must stay exact.
 */
#include "raster/DebugTiffWriter.h"

#include "platform/FileAccess.h"
#include "support/DBUG_Functions.h"

CDebugTiffWriter::~CDebugTiffWriter() {
    Close();
}

void CDebugTiffWriter::Open(std::u16string_view fileName, uint32_t width, uint32_t height,
                            uint32_t xResolution, uint32_t yResolution) {
    DBUG_TRACE_GUARD(guard);
    // Also resets the row count to 0, which the error path below depends on.
    Close();
    try {
        m_nImageHeight = height;
        m_nImageWidth = width;
        m_sFileName = fileName;
        m_sTempFileName = m_sFileName + u".TMP";
        // Refused before the file is touched.
        CTiffWrapper::ValidateDimensions(m_sTempFileName, width, height);
        uint32_t bytesPerRow = 0;
        uint32_t bytesPerStrip = 0;
        CTiffStripped::StripSizes(m_sTempFileName, 4 * static_cast<uint64_t>(width), 1, height,
                                  &bytesPerRow, &bytesPerStrip);

        m_Tiff.Open(m_sTempFileName, "w");
        m_Tiff.SetImageGeometry(width, height, xResolution, yResolution);
        m_Tiff.SetRowsPerStrip(1);
        m_nBytesPerStrip = m_Tiff.GetBytesPerStrip();
        m_RowBuffer.assign(m_nBytesPerStrip, 0);
        m_nRowsWritten = 0;
    } catch (...) {
        // An opened temporary file is incomplete and goes.
        Close();
        // Close has just found no rows against a height that passed validation, so an opened file
        // was deleted; the caller still gets the first error.
        throw;
    }
}

plat::HRESULT CDebugTiffWriter::WriteRows(const uint8_t* data, size_t count) {
    DBUG_TRACE_GUARD(guard);
    try {
        if (!data)
            DBUG_ISSUE_COM_ERROR(plat::E_POINTER);
        if (!IsOpen() || m_nBytesPerStrip == 0)
            return plat::E_UNEXPECTED;
        const size_t width = m_nImageWidth;
        // Rounds down: at width 100 a strip is 400 bytes, so 1000 bytes give two rows and the last
        // 200 are ignored.
        const size_t rows = count / m_nBytesPerStrip;
        for (size_t row = 0; row < rows && m_nRowsWritten < m_nImageHeight; ++row) {
            const uint8_t* cyan = data + row * m_nBytesPerStrip;
            const uint8_t* magenta = cyan + width;
            const uint8_t* yellow = magenta + width;
            const uint8_t* black = yellow + width;
            uint8_t* out = m_RowBuffer.data();
            for (size_t x = 0; x < width; ++x, out += 4) {
                out[0] = cyan[x];
                out[1] = magenta[x];
                out[2] = yellow[x];
                out[3] = black[x];
            }
            m_Tiff.WriteEncodedStrip(m_nRowsWritten, m_RowBuffer.data(), m_nBytesPerStrip);
            // Counted after the write, so a strip that failed is not taken for a written one in
            // Finish.
            ++m_nRowsWritten;
        }
        return plat::S_OK;
    } catch (const plat::CComError& e) {
        return e.Error();
    } catch (...) {
        return DBUG_REPORT_UNKNOWN_EXCEPTION(guard);
    }
}

plat::HRESULT CDebugTiffWriter::Close() noexcept {
    plat::HRESULT hr = plat::S_OK;
    if (m_Tiff.IsOpen()) {
        try {
            hr = Finish();
        } catch (const plat::CComError& e) {
            hr = e.Error();
        } catch (...) {
            hr = plat::E_FAIL;
        }
        // Lets go of the lock: only now may another writer take the name.
        m_Tiff.Close();
    }
    // Cleared after Finish, which needs the names and counts. A caller that wants the row count
    // must read it before Close.
    m_RowBuffer = {};
    m_sFileName.clear();
    m_sTempFileName.clear();
    m_nRowsWritten = 0;
    m_nImageWidth = 0;
    m_nImageHeight = 0;
    m_nBytesPerStrip = 0;
    return hr;
}

// With the temporary file still open and locked: names the complete file or deletes it.
plat::HRESULT CDebugTiffWriter::Finish() {
    if (m_nRowsWritten == m_nImageHeight) {
        try {
            m_Tiff.Flush();
        } catch (const plat::CComError& e) {
            // A copy that could not be completed is dropped like an incomplete one.
            if (!plat::DeleteFile(m_sTempFileName))
                DBUG_RECORD(DBUG_LEVEL_ERROR, m_sTempFileName, u": Can't delete");
            // The flush error is the one reported; a failed delete is just logged.
            return e.Error();
        }
        if (plat::MoveFileNoReplace(m_sTempFileName, m_sFileName))
            return plat::S_OK;
        // Read before the log call, which could change the last error.
        const plat::HRESULT hr = plat::HResultFromWin32(plat::GetLastError());
        DBUG_RECORD(DBUG_LEVEL_ERROR, m_sTempFileName, u": Can't rename to ", m_sFileName,
                    u" HRESULT:0x", plat::Hex{static_cast<uint32_t>(hr)});
        return hr;
    }
    // A deleted incomplete copy counts as success, so Close's result alone does not tell that rows
    // were missing.
    if (plat::DeleteFile(m_sTempFileName))
        return plat::S_OK;
    const plat::HRESULT hr = plat::HResultFromWin32(plat::GetLastError());
    DBUG_RECORD(DBUG_LEVEL_ERROR, m_sTempFileName, u": Can't delete HRESULT:0x",
                plat::Hex{static_cast<uint32_t>(hr)});
    return hr;
}
