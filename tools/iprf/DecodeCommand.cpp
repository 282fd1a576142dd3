// tavrin-iprf decode: the raster data as a TIFF file. CMYK 8-bit data becomes one page of
// four 8-bit samples per pixel (separated, CMYK ink set); a separation of 8-bit data one
// page of ink values (0 = no ink); 1-bit data one 1-bit page per plane (1 = ink, named
// by its plane letter), in plane order.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Commands.h"
#include "IprfFile.h"

namespace iprf_tool {
namespace {

// A TIFF file being written, with its own error and warning handlers; removed again unless
// it was finished.
class TiffWriter {
  public:
    // The handlers are set for this handle only and get `this` as user data, so libtiff's messages
    // end up in m_error. The options can be freed right after opening, since libtiff copies what
    // it needs. "w8" asks for BigTIFF.
    TiffWriter(const std::string& path, bool big) : m_path(path) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffWriter::OnError, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffWriter::OnWarning, this);
        m_tiff = TIFFOpenExt(path.c_str(), big ? "w8" : "w", options);
        TIFFOpenOptionsFree(options);
        if (!m_tiff)
            throw Failure(path + ": cannot be written" + Detail());
    }
    // m_tiff is still set only when Finish was not called, which is the case when an exception
    // passes through. The handle is closed before the file is removed, and the error_code overload
    // keeps remove from throwing here.
    ~TiffWriter() {
        if (m_tiff) {
            TIFFClose(m_tiff);
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
    }
    // A copy would close the same handle twice, and libtiff holds the address of this very object
    // for its handlers.
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    TIFF* get() const { return m_tiff; }
    void Check(bool ok, const char* what) {
        if (!ok)
            throw Failure(m_path + ": " + what + Detail());
    }
    // TIFFWriteScanline takes a non-const buffer, hence the cast. It returns 1 on success and -1
    // on failure; the sample argument 0 has no effect with contiguous planes.
    void WriteRow(const uint8_t* data, uint32_t row) {
        Check(TIFFWriteScanline(m_tiff, const_cast<uint8_t*>(data), row, 0) == 1,
              "writing a row failed");
    }
    // m_tiff is cleared first so that the destructor does not close the handle again. TIFFClose
    // returns nothing, so an error while flushing shows only as text in m_error.
    void Finish() {
        TIFF* tiff = m_tiff;
        m_tiff = nullptr;
        TIFFClose(tiff);
        if (!m_error.empty())
            throw Failure(m_path + ": writing failed" + Detail());
    }

  private:
    // Keeps the latest message only, cut to 511 characters. Returning 1 tells libtiff that the
    // error is handled, so its global handler is not called.
    static int OnError(TIFF*, void* self, const char* module, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        static_cast<TiffWriter*>(self)->m_error = std::string(module ? module : "") + ": " + text;
        return 1;
    }
    static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
    std::string Detail() const { return m_error.empty() ? "" : " (" + m_error + ")"; }

    std::string m_path;
    TIFF* m_tiff = nullptr;
    std::string m_error;
};

// Fills the fields of the current TIFF directory. It must run before the page's first row, and
// again for each page, because a new directory starts without them.
void SetPage(TiffWriter& out, const iprf::Summary& s, uint16_t bits, uint16_t samples) {
    TIFF* t = out.get();
    const iprf::HeaderValues& v = s.header.values;
    // The chain stops at the first field that fails, so Detail() names that one. ROWSPERSTRIP
    // stays last because TIFFDefaultStripSize works from the width, depth and sample count set
    // before it.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, v.width) == 1 &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, v.height) == 1 &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) == 1 &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0)) == 1;
    if (samples == 4) {
        ok = ok && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED) == 1 &&
             TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK) == 1;
    } else {
        // With MINISWHITE 0 means white, so ink values and ink bits are written without inverting
        // them.
        ok = ok && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == 1;
    }
    if (v.xResolution > 0 && v.yResolution > 0) {
        ok = ok && TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(v.xResolution)) == 1 &&
             TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(v.yResolution)) == 1 &&
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
    }
    out.Check(ok, "setting the page's fields failed");
}

// Needs one decoding pass. Four planes are interleaved into `pixels`, and the row is written when
// plane 3 arrives, so this relies on planes 0 to 3 of a row coming in order. With C = 10, 20 and M
// = 30, 40, pixels[0] and [4] get 10 and 20, pixels[1] and [5] get 30 and 40.
void WriteContone(const IprfFile& file, const iprf::Summary& header, TiffWriter& out) {
    const uint32_t width = header.header.values.width;
    const uint32_t planes = header.header.values.planes;
    SetPage(out, header, 8, static_cast<uint16_t>(planes));
    std::vector<uint8_t> pixels(size_t{width} * planes);
    DecodeFile(file, [&](uint32_t row, uint32_t plane, const uint8_t* data, size_t) {
        if (planes == 1) {
            out.WriteRow(data, row);
            return;
        }
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t{4} * x + plane] = data[x];
        if (plane == 3)
            out.WriteRow(pixels.data(), row);
    });
}

// TIFF pages are written one after another, while the decoder mixes the planes row by row. The
// file is therefore decoded once per page, four times for four planes, and no page has to be held
// in memory.
void WriteSeparations(const IprfFile& file, const iprf::Summary& header, TiffWriter& out) {
    const uint32_t planes = header.header.values.planes;
    for (uint32_t page = 0; page < planes; ++page) {
        SetPage(out, header, 1, 1);
        const std::string name = PlaneName(header, page);
        out.Check(TIFFSetField(out.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) == 1 &&
                      TIFFSetField(out.get(), TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page),
                                   static_cast<uint16_t>(planes)) == 1 &&
                      TIFFSetField(out.get(), TIFFTAG_PAGENAME, name.c_str()) == 1,
                  "setting the page's fields failed");
        DecodeFile(file, [&](uint32_t row, uint32_t plane, const uint8_t* data, size_t) {
            if (plane == page)
                out.WriteRow(data, row);
        });
        // Ends this page's directory; the next SetPage then fills a fresh one.
        out.Check(TIFFWriteDirectory(out.get()) == 1, "writing a page failed");
    }
}

}  // namespace

int RunDecode(const std::string& path, const std::string& output) {
    const IprfFile file = LoadFile(path);
    // Only 1-bit and 8-bit data of at least one pixel gets past this call, so the else branch
    // below means 1 bit.
    const iprf::Summary s = ReadPictureHeader(file, "decode");
    const int32_t bits = s.header.values.bitsPerSample;
    // Beyond 4 GiB of pixels a classic TIFF cannot hold the image.
    const uint64_t raw = iprf::PlaneRowBytes(s.header.values.width, bits) * s.header.values.height *
                         s.header.values.planes;
    // The switch to BigTIFF comes at 3 GiB (3221225472 bytes), which leaves room below the 4 GiB
    // limit for tags and strip tables. Plane rows of 30000 bytes, 30000 rows and 4 planes make
    // 3600000000 bytes and so a BigTIFF.
    TiffWriter out(output, raw > (uint64_t{3} << 30));
    if (bits == 8)
        WriteContone(file, s, out);
    else
        WriteSeparations(file, s, out);
    out.Finish();
    return kExitSuccess;
}

}  // namespace iprf_tool
