// tavrin-iprf end to end: files the encoder wrote, read back from what the tool writes.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "common/TempDir.h"
#include "raster/Iprf.h"

namespace clitest {
namespace {

using Bytes = std::vector<uint8_t>;

// Each call is a process of its own, so nothing but the files on disk passes from one call to the
// next.
Finished RunIprfTool(const std::vector<std::string>& args) {
    ChildProcess tool(TAVRIN_IPRF_PROGRAM, args);
    return tool.Wait(std::chrono::seconds(60));
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Encodes a whole image, given plane after plane for each row, as one band.
Bytes Encode(uint32_t width, uint32_t height, int bits, uint32_t planes, const Bytes& rows) {
    // The encoder gives back a pointer and a count; the return copies those bytes while the
    // encoder still exists, so callers hold data of their own.
    CIprf encoder(width, height, bits, planes, 720.0, 360.0, ECompressionEngine::Libdeflate);
    // Bytes in one plane's row, rounded up to whole bytes: 37 pixels of 8 bits take 37, 20 pixels
    // of 1 bit take 27 / 8 = 3, 4 pixels of 16 bits take 8. The product is taken in 64 bits so
    // that it cannot overflow.
    const uint32_t planeBytes = static_cast<uint32_t>((uint64_t{width} * bits + 7) / 8);
    const ImageData data{rows.data(), width, height, planeBytes * planes, planeBytes};
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(encoder.Encode(data, bytes, count));
    return Bytes(bytes, bytes + count);
}

// Lets a unique_ptr own the TIFF handle, so it is closed also when an ASSERT leaves the test
// early.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// gtest builds a new fixture for each test, so every test has its own folder and file names need
// only differ within one test.
class IprfToolTest : public ::testing::Test {
  protected:
    tavrin_test::TempDir m_dir;
};

// A CMYK image: the pixels of the TIFF copy are the pixels that were encoded.
TEST_F(IprfToolTest, DecodeGivesBackTheEncodedCmykPixels) {
    const uint32_t width = 37, height = 23;
    Bytes rows(size_t{width} * 4 * height);
    // The i / 97 term breaks the 256-byte period that i * 7 alone would have, so shifted data does
    // not match by chance. Byte 97 is 679 + 1 = 680, stored as 168.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i * 7 + i / 97);
    WriteFile(m_dir / "cmyk.iprf", Encode(width, height, 8, 4, rows));

    const Finished info = RunIprfTool({"info", m_dir / "cmyk.iprf"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "37 x 23 pixels")) << info.out;
    EXPECT_TRUE(Contains(info.out, "720.000000 x 360.000000 dpi")) << info.out;
    EXPECT_TRUE(Contains(info.out, "compression:     zlib")) << info.out;
    EXPECT_TRUE(Contains(info.out, "rows:            23 of 23, end mark")) << info.out;
    EXPECT_TRUE(Contains(info.out, "plane K:")) << info.out;

    const Finished decode = RunIprfTool({"decode", m_dir / "cmyk.iprf", "-o", m_dir / "cmyk.tif"});
    // Fatal, since without a decoded file the checks below have nothing to read.
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen((m_dir / "cmyk.tif").c_str(), "r"));
    ASSERT_TRUE(tiff);
    uint32_t w = 0, h = 0;
    uint16_t samples = 0, bits = 0, photometric = 0;
    float xres = 0;
    // TIFFGetField is variadic and the compiler checks no types: the size tags need a uint32_t,
    // the sample and photometric tags a uint16_t and the resolution a float.
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(xres, 720.0f);
    Bytes line(size_t{width} * 4);
    for (uint32_t r = 0; r < height; ++r) {
        ASSERT_EQ(TIFFReadScanline(tiff.get(), line.data(), r, 0), 1);
        // The TIFF line is interleaved by pixel while the encoded rows hold plane after plane. For
        // r = 1, x = 2, k = 3, line[11] is compared with rows[37 * 7 + 2], which is rows[261].
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t k = 0; k < 4; ++k)
                ASSERT_EQ(line[4 * x + k], rows[size_t{width} * (4 * r + k) + x]) << r << " " << x;
    }
}

// 1-bit CMYK: one 1-bit page per plane; the preview shows ink where there is ink.
TEST_F(IprfToolTest, OneBitPlanesBecomePagesAndAPreview) {
    // 20 pixels fill two and a half bytes, so each plane row takes 3 bytes and its last four bits
    // are padding.
    const uint32_t width = 20, height = 16, planeBytes = 3;
    Bytes rows(size_t{planeBytes} * 4 * height, 0);
    // K ink in the left half of every row; cyan in row 3 only.
    for (uint32_t r = 0; r < height; ++r) {
        // K is the fourth plane of each row: its bytes start at 9 in row 0 and at 21 in row 1.
        uint8_t* k = rows.data() + planeBytes * (4 * r + 3);
        k[0] = 0xFF;
        k[1] = 0xC0;
    }
    // Offset 36 is the first byte of row 3's first plane, cyan.
    rows[planeBytes * 4 * 3] = 0xA5;
    WriteFile(m_dir / "bits.iprf", Encode(width, height, 1, 4, rows));

    const Finished decode = RunIprfTool({"decode", m_dir / "bits.iprf", "-o", m_dir / "bits.tif"});
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen((m_dir / "bits.tif").c_str(), "r"));
    ASSERT_TRUE(tiff);
    EXPECT_EQ(TIFFNumberOfDirectories(tiff.get()), 4);
    for (uint16_t page = 0; page < 4; ++page) {
        // The tags and scanlines read below are those of the current directory, so the page has to
        // be selected first.
        ASSERT_EQ(TIFFSetDirectory(tiff.get(), page), 1);
        char* name = nullptr;
        uint16_t bits = 0;
        TIFFGetField(tiff.get(), TIFFTAG_PAGENAME, &name);
        TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        // A std::string must not be made from a null pointer; a page without a name compares as
        // empty and fails here.
        EXPECT_EQ(std::string(name ? name : ""), std::string(1, "CMYK"[page]));
        EXPECT_EQ(bits, 1);
        Bytes line(planeBytes);
        for (uint32_t r = 0; r < height; ++r) {
            ASSERT_EQ(TIFFReadScanline(tiff.get(), line.data(), r, 0), 1);
            const uint8_t* expected = rows.data() + planeBytes * (4 * r + page);
            EXPECT_EQ(line, Bytes(expected, expected + planeBytes)) << page << " " << r;
        }
    }

    // A size of 10 halves the 20 x 16 image to 10 x 8, so the limit applies to the longer side.
    const Finished preview =
        RunIprfTool({"preview", m_dir / "bits.iprf", "-o", m_dir / "bits.png", "--size", "10"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    png_image image{};
    // libpng's simplified API wants the structure zeroed and the version set before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (m_dir / "bits.png").c_str()));
    // The format is chosen between the two read calls, and PNG_IMAGE_SIZE depends on it: 10 x 8
    // pixels of 3 bytes make 240.
    image.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(image.width, 10u);
    EXPECT_EQ(image.height, 8u);
    // The first byte belongs to the top left pixel and the last three to the bottom right one; the
    // cyan byte of row 3 touches neither.
    EXPECT_EQ(pixels[0], 0);                                          // black ink on the left
    EXPECT_EQ(Bytes(pixels.end() - 3, pixels.end()), Bytes(3, 255));  // paper on the right
}

TEST_F(IprfToolTest, FailuresAndUsage) {
    const Finished missing = RunIprfTool({"info", m_dir / "none.iprf"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Contains(missing.err, "tavrin-iprf: ")) << missing.err;

    Bytes file = Encode(8, 2, 8, 1, Bytes(16, 3));
    // Only the end of the file is lost, so info can still print the size from the start of it,
    // though it exits with 1, while decode refuses the file.
    file.resize(file.size() - 3);
    WriteFile(m_dir / "cut.iprf", file);
    const Finished cut = RunIprfTool({"decode", m_dir / "cut.iprf", "-o", m_dir / "cut.tif"});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_TRUE(Contains(cut.err, "not a valid IPRF file: offset ")) << cut.err;
    EXPECT_FALSE(std::ifstream(m_dir / "cut.tif").good());  // nothing half written is left
    const Finished cutInfo = RunIprfTool({"info", m_dir / "cut.iprf"});
    EXPECT_EQ(cutInfo.exitCode, 1);
    EXPECT_TRUE(Contains(cutInfo.out, "8 x 2 pixels")) << cutInfo.out;

    // One row of four 16-bit samples, 8 bytes. The file itself is valid, and info accepts it; only
    // decode turns the depth down.
    WriteFile(m_dir / "deep.iprf", Encode(4, 1, 16, 1, Bytes(8, 1)));
    EXPECT_EQ(RunIprfTool({"info", m_dir / "deep.iprf"}).exitCode, 0);
    const Finished deep = RunIprfTool({"decode", m_dir / "deep.iprf", "-o", m_dir / "deep.tif"});
    EXPECT_EQ(deep.exitCode, 1);
    EXPECT_TRUE(Contains(deep.err, "neither 1 nor 8 bits")) << deep.err;

    // Wrong usage exits with 2, failed work with 1. The damaged cut.iprf and the absent "x" would
    // give 1 if the tool opened its input before checking the arguments.
    EXPECT_EQ(RunIprfTool({}).exitCode, 2);
    EXPECT_EQ(RunIprfTool({"decode", m_dir / "cut.iprf"}).exitCode, 2);
    EXPECT_EQ(RunIprfTool({"preview", "x", "-o", "y", "--size", "0"}).exitCode, 2);
}

}  // namespace
}  // namespace clitest
