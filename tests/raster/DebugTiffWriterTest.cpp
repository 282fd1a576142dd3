/*
 * Drives CDebugTiffWriter against real files in a temporary folder and reads the results back with
 * libtiff. The tests pin down a life cycle: Open creates the file under the name plus ".TMP",
 * WriteRows counts whole rows, and Close renames a complete copy or removes an incomplete one.
 * PlaneRows supplies both the input and the expected pixels, so its bytes must depend on nothing
 * but row, plane and column. Failures are checked twice, as the HRESULT returned and as the record
 * caught by DebugOutputCapture, which has to exist before the failing call.
 */
#include "raster/DebugTiffWriter.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstring>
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
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Rows as the job hands them: per row the C, M, Y and K planes of `width` bytes each, every
// byte telling its row, plane and column apart.
std::vector<uint8_t> PlaneRows(uint32_t width, uint32_t firstRow, uint32_t rows) {
    std::vector<uint8_t> data;
    // Rows are counted from the top of the image, so a piece starting at row 3 continues one that
    // held rows 0 to 2. The byte for row 3, plane 1, column 2 is 3 * 31 + 64 + 2 * 3 = 163; larger
    // sums wrap at 256.
    for (uint32_t r = firstRow; r < firstRow + rows; ++r)
        for (uint32_t plane = 0; plane < 4; ++plane)
            for (uint32_t x = 0; x < width; ++x)
                data.push_back(static_cast<uint8_t>(r * 31 + plane * 64 + x * 3));
    return data;
}

// Reads a copy back with libtiff's own file access and checks every tag and pixel.
void ExpectCopy(const std::string& path, uint32_t width, uint32_t height, float x, float y) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr) << path;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    float f = 0;
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &u32) && u32 == width);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &u32) && u32 == height);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &f) && f == x);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &f) && f == y);
    // Tags that libtiff returns through a pointer to a 16-bit value. A tag with a 32-bit value
    // must not be added here, since TIFFGetField takes untyped arguments and would write past u16.
    const struct {
        uint32_t tag;
        uint16_t value;
    } shorts[] = {
        {TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_SAMPLESPERPIXEL, 4},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED},
        {TIFFTAG_COMPRESSION, COMPRESSION_LZW},
        {TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL},
        {TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT},
        {TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG},
        {TIFFTAG_NUMBEROFINKS, 4},
        {TIFFTAG_INKSET, INKSET_CMYK},
    };
    for (const auto& s : shorts) {
        // Cleared so that a failed read can't pass with the value of the tag before it.
        u16 = 0;
        EXPECT_TRUE(TIFFGetField(tiff, s.tag, &u16)) << s.tag;
        EXPECT_EQ(u16, s.value) << s.tag;
    }
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &u32) && u32 == 1);
    const char* inks = nullptr;
    ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_INKNAMES, &inks));
    // The names lie in one block, each ended by a zero byte: 5 + 8 + 7 + 6 = 26 bytes. A plain
    // string comparison would stop after "Cyan".
    EXPECT_EQ(std::memcmp(inks, "Cyan\0Magenta\0Yellow\0Black\0", 26), 0);

    // With one row per strip the strip number is the row number, which the reading loop below
    // relies on.
    ASSERT_EQ(TIFFNumberOfStrips(tiff), height);
    const std::vector<uint8_t> planes = PlaneRows(width, 0, height);
    std::vector<uint8_t> row(4 * width);
    for (uint32_t r = 0; r < height; ++r) {
        ASSERT_EQ(TIFFReadEncodedStrip(tiff, r, row.data(), static_cast<tmsize_t>(row.size())),
                  static_cast<tmsize_t>(row.size()));
        // The file stores the four inks of a pixel side by side, while the input holds a whole
        // plane after another. For width 37, row 2, plane 1 and pixel 5, byte 4 * 5 + 1 = 21 of
        // the strip must equal input byte (4 * 2 + 1) * 37 + 5 = 338.
        for (uint32_t px = 0; px < width; ++px)
            for (uint32_t plane = 0; plane < 4; ++plane)
                ASSERT_EQ(row[4 * px + plane], planes[(4 * r + plane) * width + px])
                    << "row " << r << " x " << px << " plane " << plane;
    }
    EXPECT_EQ(TIFFNumberOfDirectories(tiff), 1);
    TIFFClose(tiff);
}

plat::HRESULT OpenResult(CDebugTiffWriter& writer, const std::string& name, uint32_t width,
                         uint32_t height) {
    // Turns the exception by which Open reports failure into a result the tests can compare;
    // exceptions of other types pass through.
    try {
        // The copies are expected to carry 1200 in both directions, so the 0 given as the last
        // resolution has to end up as the value before it.
        writer.Open(U(name), width, height, 1200, 0);
        return plat::S_OK;
    } catch (const plat::CComError& e) {
        return e.Error();
    }
}

constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 10;
// One input row is four planes of 37 bytes, 148 in all.
constexpr size_t kRowBytes = 4 * kWidth;

TEST(CDebugTiffWriter, CompleteCopyGetsTheRequestedName) {
    TempDir dir;
    const std::string name = dir / "copy.tif";
    CDebugTiffWriter writer;
    ASSERT_EQ(OpenResult(writer, name, kWidth, kHeight), plat::S_OK);
    EXPECT_TRUE(Exists(name + ".TMP"));
    // Three rows and the start of a fourth, which is dropped.
    std::vector<uint8_t> part = PlaneRows(kWidth, 0, 4);
    // 3 * 148 + 5 = 449 bytes hold three whole rows. The 5 left over are not kept for the next
    // call, which therefore has to begin with row 3 again.
    EXPECT_EQ(writer.WriteRows(part.data(), 3 * kRowBytes + 5), plat::S_OK);
    EXPECT_EQ(writer.GetRowsWritten(), 3u);
    // The rest and one row more than the image has.
    part = PlaneRows(kWidth, 3, kHeight - 3 + 1);
    // Eight rows arrive where seven are missing. The surplus row is ignored without an error, and
    // the count stops at the image height.
    EXPECT_EQ(writer.WriteRows(part.data(), part.size()), plat::S_OK);
    EXPECT_EQ(writer.GetRowsWritten(), kHeight);
    // Even with every row written, the final name must not appear before Close.
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(writer.Close(), plat::S_OK);
    EXPECT_FALSE(Exists(name + ".TMP"));
    ExpectCopy(name, kWidth, kHeight, 1200, 1200);
}

TEST(CDebugTiffWriter, IncompleteCopyLeavesNoFile) {
    TempDir dir;
    // Nine of ten rows are written, and the writer is then ended once by Close and once by its
    // destructor alone. Both must remove the temporary file, and Close still reports success.
    for (const bool explicitClose : {true, false}) {
        const std::string name = dir / (explicitClose ? "closed.tif" : "destroyed.tif");
        {
            CDebugTiffWriter writer;
            ASSERT_EQ(OpenResult(writer, name, kWidth, kHeight), plat::S_OK);
            const std::vector<uint8_t> rows = PlaneRows(kWidth, 0, kHeight - 1);
            EXPECT_EQ(writer.WriteRows(rows.data(), rows.size()), plat::S_OK);
            if (explicitClose) {
                EXPECT_EQ(writer.Close(), plat::S_OK);
            }
        }
        EXPECT_FALSE(Exists(name)) << name;
        EXPECT_FALSE(Exists(name + ".TMP")) << name;
    }
}

TEST(CDebugTiffWriter, ExistingFileOfTheNameIsNeverReplaced) {
    TempDir dir;
    const std::string name = dir / "taken.tif";
    tavrin_test::WriteTextFile(name, "keep");
    CDebugTiffWriter writer;
    // Open succeeds although the name is taken, because it works on the temporary name. The clash
    // comes to light at the rename in Close.
    ASSERT_EQ(OpenResult(writer, name, kWidth, kHeight), plat::S_OK);
    const std::vector<uint8_t> rows = PlaneRows(kWidth, 0, kHeight);
    EXPECT_EQ(writer.WriteRows(rows.data(), rows.size()), plat::S_OK);
    DebugOutputCapture capture;
    EXPECT_EQ(writer.Close(), plat::HResultFromWin32(plat::ERROR_ALREADY_EXISTS));
    EXPECT_EQ(capture.Matching(name + ".TMP: Can't rename to " + name).size(), 1u);
    EXPECT_EQ(tavrin_test::ReadTextFile(name), "keep");
    // The complete copy stays under the temporary name.
    ExpectCopy(name + ".TMP", kWidth, kHeight, 1200, 1200);
}

TEST(CDebugTiffWriter, SecondWriterOfTheNameFailsAndLeavesTheFirstAlone) {
    TempDir dir;
    const std::string name = dir / "shared.tif";
    CDebugTiffWriter first;
    ASSERT_EQ(OpenResult(first, name, kWidth, kHeight), plat::S_OK);
    const std::vector<uint8_t> rows = PlaneRows(kWidth, 0, kHeight);
    EXPECT_EQ(first.WriteRows(rows.data(), 4 * kRowBytes), plat::S_OK);
    {
        DebugOutputCapture capture;
        CDebugTiffWriter second;
        EXPECT_EQ(OpenResult(second, name, kWidth, kHeight), plat::E_FAIL);
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(capture.Matching(name + ".TMP: Can't open for mode=w</Error>").size(), 1u);
        // The sharing violation of the file itself.
        EXPECT_EQ(capture.Matching("HRESULT:0x80070020").size(), 1u);
        // After a failed Open the writer counts as closed: writing is refused, while Close has
        // nothing to do and succeeds.
        EXPECT_EQ(second.WriteRows(rows.data(), rows.size()), plat::E_UNEXPECTED);
        EXPECT_EQ(second.Close(), plat::S_OK);
    }
    // By now the second writer has been closed and destroyed. Neither may delete the temporary
    // file, which belongs to the first.
    EXPECT_TRUE(Exists(name + ".TMP"));
    // Continues at row 4 with the remaining six rows, to show that the failed attempt did not
    // disturb the first writer's position.
    EXPECT_EQ(first.WriteRows(rows.data() + 4 * kRowBytes, rows.size() - 4 * kRowBytes),
              plat::S_OK);
    EXPECT_EQ(first.Close(), plat::S_OK);
    ExpectCopy(name, kWidth, kHeight, 1200, 1200);
}

TEST(CDebugTiffWriter, OpensOncePerAttempt) {
    TempDir dir;
    CDebugTiffWriter writer;
    const std::vector<uint8_t> rows = PlaneRows(kWidth, 0, kHeight);
    // An attempt that ends early, then one that completes.
    ASSERT_EQ(OpenResult(writer, dir / "a.tif", kWidth, kHeight), plat::S_OK);
    EXPECT_EQ(writer.WriteRows(rows.data(), 2 * kRowBytes), plat::S_OK);
    // Opening again without Close ends the attempt in progress: its temporary file goes away and
    // the row count restarts at zero.
    ASSERT_EQ(OpenResult(writer, dir / "b.tif", kWidth, kHeight), plat::S_OK);
    EXPECT_FALSE(Exists(dir / "a.tif.TMP"));
    EXPECT_EQ(writer.GetRowsWritten(), 0u);
    EXPECT_EQ(writer.WriteRows(rows.data(), rows.size()), plat::S_OK);
    EXPECT_EQ(writer.Close(), plat::S_OK);
    ExpectCopy(dir / "b.tif", kWidth, kHeight, 1200, 1200);
    EXPECT_FALSE(Exists(dir / "a.tif"));
}

TEST(CDebugTiffWriter, RefusesWhatItCannotWrite) {
    TempDir dir;
    // The first three cases are refused for their sizes, the last because its folder does not
    // exist. Each record must follow the file name directly and end at the closing tag, so extra
    // text at its end would fail the match.
    const struct {
        const char* name;
        uint32_t width, height;
        plat::HRESULT hr;
        std::string record;
    } cases[] = {
        {"zero width", 0, 10, plat::E_INVALIDARG, ".TMP: ImageWidth is not positive. value=0"},
        {"zero height", 10, 0, plat::E_INVALIDARG, ".TMP: ImageLength is not positive. value=0"},
        // 4 x width bytes a row: 2^32.
        {"row too long", 0x40000000u, 10, plat::E_INVALIDARG,
         ".TMP: Strip size does not fit. bytesPerRow=4294967296 rowsPerStrip=1"},
        {"no folder/x", 10, 10, plat::E_FAIL, ".TMP: Can't open for mode=w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugOutputCapture capture;
        CDebugTiffWriter writer;
        const std::string name = dir / c.name;
        EXPECT_EQ(OpenResult(writer, name, c.width, c.height), c.hr);
        EXPECT_EQ(capture.Matching(name + c.record + "</Error>").size(), 1u);
        EXPECT_FALSE(Exists(name + ".TMP"));
        EXPECT_FALSE(writer.IsOpen());
        // Nothing to write into, and no size to divide by.
        const uint8_t row[8] = {};
        EXPECT_EQ(writer.WriteRows(row, sizeof(row)), plat::E_UNEXPECTED);
        EXPECT_EQ(writer.Close(), plat::S_OK);
    }
    CDebugTiffWriter writer;
    ASSERT_EQ(OpenResult(writer, dir / "null.tif", kWidth, kHeight), plat::S_OK);
    // A null buffer with a size that is not zero is an error of its own on an open writer, and it
    // must not advance the row count.
    EXPECT_EQ(writer.WriteRows(nullptr, kRowBytes), plat::E_POINTER);
    EXPECT_EQ(writer.GetRowsWritten(), 0u);
}

}  // namespace
