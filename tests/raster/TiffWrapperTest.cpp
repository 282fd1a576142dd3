#include "raster/TiffWrapper.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DebugOutputCapture.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace {

using tavrin_test::DebugOutputCapture;
using tavrin_test::TempDir;

std::u16string U(const std::string& text) {
    return plat::Utf8ToUtf16(text);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A small image as other programs write it (libtiff's own file access), one strip of zeros
// per RowsPerStrip rows.
struct TiffFile {
    uint32_t width = 5;
    uint32_t height = 3;
    uint16_t samples = 4;
    uint16_t bits = 8;
    uint16_t photometric = PHOTOMETRIC_SEPARATED;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_LZW;
    std::optional<float> xResolution = 300.0f;
    std::optional<float> yResolution = 300.0f;
    std::optional<uint16_t> unit = RESUNIT_INCH;
    std::optional<uint32_t> rowsPerStrip = 2;
};

void WriteTiff(const std::string& path, const TiffFile& f) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, f.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, f.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, f.compression);
    if (f.xResolution)
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(*f.xResolution));
    if (f.yResolution)
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(*f.yResolution));
    if (f.unit)
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, *f.unit);
    if (f.rowsPerStrip)
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, *f.rowsPerStrip);
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tiff)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tiff); ++s)
        ASSERT_GT(TIFFWriteEncodedStrip(tiff, s, strip.data(), static_cast<tmsize_t>(strip.size())),
                  0);
    TIFFClose(tiff);
}

// Sets the value of a SHORT or LONG entry of the first directory of a little-endian classic
// TIFF (values libtiff itself would refuse to write).
void PatchTag(const std::string& path, uint16_t tag, uint32_t value) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 8u);
    ASSERT_EQ(bytes[0], 'I');
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
    const size_t ifd = u32(4);
    for (size_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != tag)
            continue;
        // A value beyond 16 bits makes the entry a LONG.
        if (value > 0xFFFF) {
            bytes[entry + 2] = TIFF_LONG;
            bytes[entry + 3] = 0;
        }
        const bool isShort = u16(entry + 2) == TIFF_SHORT;
        for (size_t b = 0; b < 4; ++b)
            bytes[entry + 8 + b] = 0;
        for (size_t b = 0; b < (isShort ? 2u : 4u); ++b)
            bytes[entry + 8 + b] = static_cast<uint8_t>(value >> (8 * b));
        WriteBytes(path, bytes);
        return;
    }
    FAIL() << "no tag " << tag;
}

// Counts calls of the process-wide handlers, which belong to the host.
int g_processWideCalls = 0;
void CountingHandler(const char*, const char*, va_list) {
    ++g_processWideCalls;
}

class ProcessWideHandlers {
  public:
    ProcessWideHandlers()
        : m_error(TIFFSetErrorHandler(CountingHandler)),
          m_warning(TIFFSetWarningHandler(CountingHandler)) {
        g_processWideCalls = 0;
    }
    ~ProcessWideHandlers() {
        TIFFSetErrorHandler(m_error);
        TIFFSetWarningHandler(m_warning);
    }

  private:
    TIFFErrorHandler m_error;
    TIFFErrorHandler m_warning;
};

plat::HRESULT OpenResult(CTiffWrapper& tiff, const std::string& path) {
    try {
        tiff.Open(U(path), "r");
        return plat::S_OK;
    } catch (const plat::CComError& e) {
        return e.Error();
    }
}

TEST(CTiffWrapper, ReadsTheGeometryOfFilesAndRefusesWhatItCannotUse) {
    const struct {
        const char* name;
        TiffFile file;
        std::vector<std::pair<uint16_t, uint32_t>> patches;
        plat::HRESULT cmyk;      // opened as CTiffStrippedContoneCMYK
        plat::HRESULT stripped;  // opened as CTiffStripped
        std::string record;      // a record the CMYK open writes (after the path: ": ...")
        uint32_t x = 0, y = 0, bytesPerRow = 0, bytesPerStrip = 0;
    } cases[] = {
        {"cmyk", {}, {}, plat::S_OK, plat::S_OK, "", 300, 300, 20, 40},
        {"per centimetre",
         {.xResolution = 118.11f, .yResolution = 47.24f, .unit = RESUNIT_CENTIMETER},
         {},
         plat::S_OK,
         plat::S_OK,
         "",
         300,
         120,
         20,
         40},
        {"no resolution",
         {.xResolution = {}, .yResolution = {}, .unit = {}},
         {},
         plat::S_OK,
         plat::S_OK,
         "",
         1500,
         1500,
         20,
         40},
        // A single strip: a RowsPerStrip beyond the height counts the image's rows.
        {"one strip",
         {.rowsPerStrip = 0xFFFFFFFFu},
         {},
         plat::S_OK,
         plat::S_OK,
         "",
         300,
         300,
         20,
         60},
        {"no rows per strip",
         {.rowsPerStrip = {}},
         {},
         plat::S_OK,
         plat::S_OK,
         "",
         300,
         300,
         20,
         60},
        {"jpeg",
         {},
         {{TIFFTAG_COMPRESSION, 7}},
         plat::E_INVALIDARG,
         plat::E_INVALIDARG,
         ": Unsupported compression scheme=7</Error>"},
        {"adobe deflate",
         {},
         {{TIFFTAG_COMPRESSION, 8}},
         plat::E_INVALIDARG,
         plat::E_INVALIDARG,
         ": Unsupported compression scheme=8</Error>"},
        // libtiff refuses an empty image or strip itself, before the geometry is read.
        {"zero width",
         {},
         {{TIFFTAG_IMAGEWIDTH, 0}},
         plat::E_FAIL,
         plat::E_FAIL,
         "TIFFReadDirectory Cannot handle zero scanline size</Error>"},
        {"zero height",
         {},
         {{TIFFTAG_IMAGELENGTH, 0}},
         plat::E_FAIL,
         plat::E_FAIL,
         "TIFFReadDirectory Cannot handle zero number of strips</Error>"},
        {"zero rows per strip",
         {},
         {{TIFFTAG_ROWSPERSTRIP, 0}},
         plat::E_FAIL,
         plat::E_FAIL,
         "Bad value 0 for \"RowsPerStrip\" tag</Error>"},
        // 2^31 bytes a row, three rows a strip.
        {"strip too large",
         {.height = 16, .rowsPerStrip = 8},
         {{TIFFTAG_IMAGEWIDTH, 0x10000000u}},
         plat::E_INVALIDARG,
         plat::E_INVALIDARG,
         ": Strip size does not fit. bytesPerRow=1073741824 rowsPerStrip=8</Error>"},
        {"rgb",
         {.samples = 3, .photometric = PHOTOMETRIC_RGB},
         {},
         plat::E_INVALIDARG,
         plat::S_OK,
         ": PhotoMetric is not separated. value=2</Error>"},
        {"planar",
         {.planar = PLANARCONFIG_SEPARATE},
         {},
         plat::E_INVALIDARG,
         plat::S_OK,
         ": PlanarConfig is not contiguous. value=2</Error>"},
        {"five inks",
         {.samples = 5},
         {},
         plat::E_INVALIDARG,
         plat::S_OK,
         ": SamplesPerPixel is not 4. value=5</Error>"},
        {"16 bits",
         {.bits = 16},
         {},
         plat::E_INVALIDARG,
         plat::S_OK,
         ": BitsPerSample is not 8. value=16</Error>"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".tif");
        WriteTiff(path, c.file);
        for (const auto& [tag, value] : c.patches)
            PatchTag(path, tag, value);

        DebugOutputCapture capture;
        CTiffStrippedContoneCMYK cmyk;
        EXPECT_EQ(OpenResult(cmyk, path), c.cmyk);
        if (!c.record.empty()) {
            const std::string expected = c.record.rfind(": ", 0) == 0 ? path + c.record : c.record;
            EXPECT_EQ(capture.Matching(expected).size(), 1u)
                << ::testing::PrintToString(capture.Records());
        }
        EXPECT_EQ(cmyk.IsOpen(), c.cmyk == plat::S_OK);
        if (c.cmyk == plat::S_OK) {
            EXPECT_EQ(cmyk.GetImageWidth(), c.file.width);
            EXPECT_EQ(cmyk.GetImageHeight(), c.file.height);
            EXPECT_EQ(cmyk.GetXResolution(), c.x);
            EXPECT_EQ(cmyk.GetYResolution(), c.y);
            EXPECT_EQ(cmyk.GetBytesPerRow(), c.bytesPerRow);
            EXPECT_EQ(cmyk.GetBytesPerStrip(), c.bytesPerStrip);
        } else {
            EXPECT_EQ(cmyk.GetImageWidth(), 0u);
            EXPECT_EQ(cmyk.GetBytesPerStrip(), 0u);
        }
        CTiffStripped stripped;
        EXPECT_EQ(OpenResult(stripped, path), c.stripped);
    }
}

TEST(CTiffWrapper, MissingResolutionsAreWarnedAbout) {
    TempDir dir;
    const std::string path = dir / "a.tif";
    WriteTiff(path, {.xResolution = {}, .yResolution = {}, .unit = {}});
    DebugOutputCapture capture;
    CTiffWrapper tiff;
    ASSERT_EQ(OpenResult(tiff, path), plat::S_OK);
    const auto warnings = capture.Matching("<Warning ");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find(">" + path + ": No ResolutionUnits found. Assuming inch</Warning>"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find(">" + path + ": No XResolution found. Assuming 1500 DPI</Warning>"),
              std::string::npos)
        << warnings[1];
}

TEST(CTiffWrapper, LibtiffMessagesBecomeRecordsOfTheFileNeverOfTheProcess) {
    TempDir dir;
    ProcessWideHandlers handlers;
    DebugOutputCapture capture;
    const std::string path = dir / "not.tif";
    tavrin_test::WriteTextFile(path, "this is not a TIFF file at all");
    CTiffWrapper tiff;
    EXPECT_EQ(OpenResult(tiff, path), plat::E_FAIL);
    EXPECT_FALSE(tiff.IsOpen());
    // libtiff's own error, then the open's.
    const auto errors = capture.Matching("<Error ");
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(errors.front().find(">" + path + " Not a TIFF"), std::string::npos) << errors.front();
    EXPECT_EQ(capture.Matching(">" + path + ": Can't open for mode=r</Error>").size(), 1u);

    // A warning: a tag libtiff does not know.
    const std::string unknown = dir / "unknown.tif";
    WriteTiff(unknown, {});
    std::vector<uint8_t> bytes = ReadBytes(unknown);
    const size_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
    const size_t n = bytes[ifd] | bytes[ifd + 1] << 8;
    // The last entry gets an unknown tag number (entries stay sorted).
    bytes[ifd + 2 + 12 * (n - 1)] = 0xFE;
    bytes[ifd + 2 + 12 * (n - 1) + 1] = 0xFE;
    WriteBytes(unknown, bytes);
    capture.Clear();
    EXPECT_EQ(OpenResult(tiff, unknown), plat::S_OK);
    EXPECT_FALSE(capture.Matching("<Warning ").empty());
    EXPECT_EQ(g_processWideCalls, 0);
}

TEST(CTiffWrapper, MissingFileFailsToOpen) {
    TempDir dir;
    DebugOutputCapture capture;
    CTiffWrapper tiff;
    EXPECT_EQ(OpenResult(tiff, dir / "missing.tif"), plat::E_FAIL);
    // The file's own record (access in decimal), then the wrapper's.
    EXPECT_EQ(capture.Matching(dir / "missing.tif: Can't open for mode=2147483648</Error>").size(),
              1u);
    const auto opens = capture.Matching(dir / "missing.tif: Can't open for mode=r</Error>");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_NE(opens[0].find(") CTiffWrapper::Open\">"), std::string::npos) << opens[0];
    EXPECT_EQ(capture.Matching(") CTiffWrapper::Open\">Issuing _com_error with HRESULT:0x80004005")
                  .size(),
              1u);
}

TEST(CTiffWrapper, TagNames) {
    EXPECT_EQ(CTiffWrapper::GetTagName(256), u"ImageWidth");
    EXPECT_EQ(CTiffWrapper::GetTagName(262), u"PhotoMetric");
    EXPECT_EQ(CTiffWrapper::GetTagName(284), u"PlanarConfig");
    EXPECT_EQ(CTiffWrapper::GetTagName(317), u"Predictor");
    EXPECT_EQ(CTiffWrapper::GetTagName(42), u"UnknownTiffTag(42)");
}

TEST(CTiffWrapper, WritesAndReadsTilesByIndexAndByColumnAndRow) {
    TempDir dir;
    const std::u16string path = U(dir / "tiles.tif");
    constexpr uint32_t kTile = 16;
    std::vector<uint8_t> tile(kTile * kTile * 4);
    {
        CTiffWrapper tiff;
        tiff.Open(path, "w");
        tiff.SetImageGeometry(40, 20, 600, 0);  // 3 x 2 tiles
        tiff.SetField(TIFFTAG_TILEWIDTH, kTile);
        tiff.SetField(TIFFTAG_TILELENGTH, kTile);
        for (uint32_t i = 0; i < 6; ++i) {
            std::fill(tile.begin(), tile.end(), static_cast<uint8_t>(i + 1));
            if (i % 2 == 0)
                tiff.WriteEncodedTile(i, tile.data(), static_cast<uint32_t>(tile.size()));
            else
                tiff.WriteEncodedTile(i % 3, i / 3, tile.data(),
                                      static_cast<uint32_t>(tile.size()));
        }
        DebugOutputCapture capture;
        EXPECT_THROW(tiff.WriteEncodedTile(3, 0, tile.data(), static_cast<uint32_t>(tile.size())),
                     plat::CComError);
        EXPECT_EQ(capture
                      .Matching(": Can't write tileX=3 tileY=0 bytesWritten=-1 bytesExpected=" +
                                std::to_string(tile.size()) + "</Error>")
                      .size(),
                  1u);
    }
    CTiffWrapper tiff;
    tiff.Open(path, "r");
    EXPECT_EQ(tiff.GetXResolution(), 600u);
    EXPECT_EQ(tiff.GetYResolution(), 600u);
    for (uint32_t i = 0; i < 6; ++i) {
        std::fill(tile.begin(), tile.end(), 0);
        if (i % 2 == 0)
            tiff.ReadEncodedTile(i % 3, i / 3, tile.data(), static_cast<uint32_t>(tile.size()));
        else
            tiff.ReadEncodedTile(i, tile.data(), static_cast<uint32_t>(tile.size()));
        EXPECT_EQ(tile, std::vector<uint8_t>(tile.size(), static_cast<uint8_t>(i + 1))) << i;
    }
    DebugOutputCapture capture;
    EXPECT_THROW(tiff.ReadEncodedTile(6, tile.data(), static_cast<uint32_t>(tile.size())),
                 plat::CComError);
    EXPECT_EQ(capture.Matching(": Can't read tileIndex=6 bytesRead=-1").size(), 1u);
    // A striped file has no tiles.
    EXPECT_THROW(
        {
            CTiffStripped stripped;
            stripped.Open(U(dir / "striped.tif"), "w");
            stripped.SetImageGeometry(4, 4, 300, 300);
            stripped.WriteEncodedTile(0, 0, tile.data(), 16);
        },
        plat::CComError);
}

}  // namespace
