// A thin layer over libtiff: opens a TIFF file on a CNonCachedFile through libtiff's client
// procedures, sets and checks tags, writes and reads encoded strips and tiles, and reads the
// image geometry. Every failure is written as a diagnostic record (Error unless stated) and
// raised as a COM error (E_FAIL, E_INVALIDARG); libtiff's own errors and warnings become
// Error and Warning records through handlers given to each open file, never through
// libtiff's process-wide handlers, which belong to the host.
//
//   CTiffWrapper               width, height and resolutions of any TIFF
//   CTiffStripped              adds rows per strip and the byte sizes of a row and a strip
//   CTiffStrippedContoneCMYK   accepts only 8-bit contiguous CMYK (separated, 4 samples)
//
// Opening for reading checks the compression scheme and reads the geometry; a file whose
// width or height is 0, whose resolution is not a usable number, or whose row or strip size
// does not fit in 32 bits fails with E_INVALIDARG. An Open that fails leaves the object
// closed. Objects belong to one thread at a time.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "raster/NonCachedFile.h"

// The resolution taken for a file without one, in dots per inch.
inline constexpr uint32_t kTiffDefaultResolution = 1500;

class CTiffWrapper {
  public:
    CTiffWrapper() = default;
    virtual ~CTiffWrapper();
    CTiffWrapper(const CTiffWrapper&) = delete;
    CTiffWrapper& operator=(const CTiffWrapper&) = delete;

    // A mode holding "w" or "W" creates the file for writing (write access, the byte-0 lock
    // of CNonCachedFile, emptied once locked); any other mode opens an existing file for
    // reading, selects directory 0, validates the compression and reads the geometry. The
    // mode is handed to libtiff as it is. A file that is open is closed first.
    // Failure to open: Error record "<path>: Can't open for mode=<mode>" and E_FAIL.
    virtual void Open(std::u16string_view path, std::string_view mode);
    // Tiles by tile column and row, or by index. Buffers to write may be changed (libtiff's
    // predictors difference them in place).
    virtual void WriteEncodedTile(uint32_t tileX, uint32_t tileY, void* buffer, uint32_t count);
    virtual void WriteEncodedTile(uint32_t tileIndex, void* buffer, uint32_t count);
    virtual void ReadEncodedTile(uint32_t tileX, uint32_t tileY, void* buffer, uint32_t count);
    virtual void ReadEncodedTile(uint32_t tileIndex, void* buffer, uint32_t count);
    // Closes libtiff (which writes what is pending) and the file. Never throws.
    virtual void Close() noexcept;
    // Reads width and height (required, positive) and the resolutions (1500 with a Warning
    // record when missing, inch when the unit is missing, per centimetre times 2.54, rounded
    // half up).
    virtual void GetImageGeometry();

    // Sets a tag with libtiff's arguments for it. Failure: "<path>: Can't set TIFF tag<name>"
    // and E_FAIL.
    template <class... Values>
    void SetField(uint32_t tag, Values... values) {
        if (TIFFSetField(Handle(), tag, values...) != 1)
            RaiseTagError(u": Can't set TIFF tag", tag);
    }
    // Whether the tag is present (its values written to the pointers).
    template <class... Values>
    bool GetField(uint32_t tag, Values*... out_values) {
        return TIFFGetField(Handle(), tag, out_values...) == 1;
    }
    // The tag's value, or the value TIFF gives a missing tag; false when it has neither.
    template <class... Values>
    bool GetFieldDefaulted(uint32_t tag, Values*... out_values) {
        return TIFFGetFieldDefaulted(Handle(), tag, out_values...) == 1;
    }
    // Failure: "<path>: Missing required TIFF tag<name>" and E_FAIL.
    template <class... Values>
    void GetRequiredField(uint32_t tag, Values*... out_values) {
        if (!GetField(tag, out_values...))
            RaiseTagError(u": Missing required TIFF tag", tag);
    }

    // Accepts compression 1 to 5, 32766, 32771, 32773, 32809 and 32946; any other:
    // "<path>: Unsupported compression scheme=<value>" and E_INVALIDARG.
    void ValidateCompression();
    // Writes the tags of an 8-bit contiguous CMYK image with LZW compression and horizontal
    // differencing (a vertical resolution of 0 is the horizontal one). Width or height 0:
    // E_INVALIDARG.
    void SetImageGeometry(uint32_t width, uint32_t height, uint32_t xResolution,
                          uint32_t yResolution);
    // Failure: "<path>: Can't write stripIndex=<i> bytesWritten=<n> bytesExpected=<count>"
    // and E_FAIL.
    void WriteEncodedStrip(uint32_t stripIndex, void* buffer, uint32_t count);
    // Writes everything pending, the directory included, to the file. Failure:
    // "<path>: Can't flush" and E_FAIL.
    void Flush();

    // "ImageWidth", "Compression", ... for the tags this layer uses; "UnknownTiffTag(<n>)".
    static std::u16string GetTagName(uint32_t tag);
    // E_INVALIDARG after "<path>: ImageWidth is not positive. value=0" (or ImageLength)
    // unless both are positive.
    static void ValidateDimensions(std::u16string_view path, uint32_t width, uint32_t height);

    bool IsOpen() const { return m_pTiff != nullptr; }
    const std::u16string& GetPath() const { return m_sPath; }
    uint32_t GetImageWidth() const { return m_nImageWidth; }
    uint32_t GetImageHeight() const { return m_nImageHeight; }
    uint32_t GetXResolution() const { return m_nXResolution; }
    uint32_t GetYResolution() const { return m_nYResolution; }

  protected:
    // The open libtiff handle; E_FAIL after "<path>: TIFF file is not open" when closed.
    TIFF* Handle();
    [[noreturn]] void RaiseTagError(std::u16string_view what, uint32_t tag);
    // E_FAIL after "<path><where...><movedName><moved> bytesExpected=<count>" unless a strip
    // or tile transfer moved `count` bytes.
    template <class... Where>
    void CheckTransferred(tmsize_t moved, uint32_t count, std::u16string_view movedName,
                          const Where&... where);

  private:
    struct CTiffCloser {
        void operator()(TIFF* tiff) const { TIFFClose(tiff); }
    };
    uint32_t ResolutionFromFile(uint32_t tag, std::u16string_view name, double factor);

    uint32_t m_nImageWidth = 0;
    uint32_t m_nImageHeight = 0;
    uint32_t m_nXResolution = 0;
    uint32_t m_nYResolution = 0;
    // The file before the handle: libtiff closes the file when the handle ends.
    std::unique_ptr<CNonCachedFile> m_pFile;
    std::unique_ptr<TIFF, CTiffCloser> m_pTiff;
    std::u16string m_sPath;
};

class CTiffStripped : public CTiffWrapper {
  public:
    CTiffStripped() = default;
    ~CTiffStripped() override;

    void Close() noexcept override;
    // Also: RowsPerStrip at least 1 ("<path>: RowsPerStrip is not positive. value=0" and
    // E_INVALIDARG); a row and a strip whose byte sizes fit in 32 bits.
    void GetImageGeometry() override;

    // Sets RowsPerStrip; a row is 4 x width bytes (CMYK, 8 bits), a strip rows of them.
    // Rows 0 or a strip that does not fit in 32 bits: E_INVALIDARG.
    void SetRowsPerStrip(uint32_t rows);

    // The byte sizes of a row and of a strip of `rowsPerStrip` rows (a strip never holds
    // more rows than the image); E_INVALIDARG after "<path>: Strip size does not fit.
    // bytesPerRow=<n> rowsPerStrip=<rows>" when either is 0 or does not fit in 32 bits.
    static void StripSizes(std::u16string_view path, uint64_t bytesPerRow, uint32_t rowsPerStrip,
                           uint32_t height, uint32_t* out_pBytesPerRow,
                           uint32_t* out_pBytesPerStrip);

    uint32_t GetRowsPerStrip() const { return m_nRowsPerStrip; }
    uint32_t GetBytesPerRow() const { return m_nBytesPerRow; }
    uint32_t GetBytesPerStrip() const { return m_nBytesPerStrip; }

  private:
    uint32_t m_nRowsPerStrip = 0;
    uint32_t m_nBytesPerRow = 0;
    uint32_t m_nBytesPerStrip = 0;
};

class CTiffStrippedContoneCMYK : public CTiffStripped {
  public:
    // Also: PhotometricInterpretation 5, PlanarConfiguration 1, SamplesPerPixel 4 and
    // BitsPerSample 8 ("<path>: PhotoMetric is not separated. value=<v>", "... PlanarConfig
    // is not contiguous. value=", "... SamplesPerPixel is not 4. value=", "... BitsPerSample
    // is not 8. value="), each E_INVALIDARG.
    void GetImageGeometry() override;
};
