/*
 * Supplies CMYK pixels as planar bands, either from a strip-based TIFF file or from a computed
 * chart, and turns one plane of such a band into 1-bit rows. Opening a TIFF checks its format
 * first, then hands the libtiff handle and its message store to an image object that closes the
 * handle when destroyed. Row reads go through one kept strip per plane, so they change the
 * object's state. Chart and dither work from image coordinates, so band borders leave no trace in
 * the result.
 */
#include "SendImage.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace cli {
namespace {

constexpr uint32_t kInks = 4;

// ---- TIFF files ----------------------------------------------------------------------------

// libtiff's messages for one file: the last error is kept for the failure text, warnings
// are dropped (the tool writes only its own lines).
struct TiffMessages {
    std::string lastError;

    // The nonzero return tells libtiff that the message is handled, so its global handler does not
    // print it too. Text beyond 511 characters is cut off.
    static int OnError(TIFF*, void* context, const char* module, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        auto* self = static_cast<TiffMessages*>(context);
        self->lastError = module ? std::string(module) + ": " + text : std::string(text);
        return 1;
    }
    static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

// Strips are decoded whole and kept, one per plane, so that rows can be read in any order
// (a halftone proof reads the image once per ink) without decoding a strip more than once
// per pass.
class CTiffImage final : public CImageSource {
  public:
    // Takes over the open handle. The strip height is clamped because a single-strip file may
    // state a value such as 4294967295: for 600 rows it becomes 600, which bounds the buffers and
    // never leaves a zero divisor for Row. A scanline is width bytes with separate planes, 4 *
    // width with contiguous ones.
    CTiffImage(TIFF* tiff, std::unique_ptr<TiffMessages> messages, uint32_t width, uint32_t height,
               uint32_t rowsPerStrip, bool separatePlanes, std::string path)
        : CImageSource(width, height, std::filesystem::path(path).filename().string()),
          m_tiff(tiff),
          m_messages(std::move(messages)),
          m_rowsPerStrip(std::clamp<uint32_t>(rowsPerStrip, 1, height)),
          m_separatePlanes(separatePlanes),
          m_path(std::move(path)),
          m_rowBytes(static_cast<size_t>(TIFFScanlineSize64(tiff))) {
        for (Strip& strip : m_strips)
            strip.bytes.resize(m_rowBytes * m_rowsPerStrip);
    }
    // Runs before the members are destroyed, so the message store still exists if closing reports
    // an error.
    ~CTiffImage() override { TIFFClose(m_tiff); }

    void ReadRows(uint32_t first, uint32_t count, uint8_t* band) override {
        const uint32_t width = Width();
        for (uint32_t r = 0; r < count; ++r) {
            uint8_t* row = band + static_cast<size_t>(r) * kInks * width;
            if (m_separatePlanes) {
                for (uint16_t k = 0; k < kInks; ++k)
                    std::memcpy(row + static_cast<size_t>(k) * width, Row(first + r, k), width);
            } else {
                // Contiguous pixels are interleaved and have to be spread out: at width 100, the
                // magenta of pixel 7 moves from byte 29 to byte 107 of the row.
                const uint8_t* pixels = Row(first + r, 0);
                for (uint32_t x = 0; x < width; ++x) {
                    for (uint32_t k = 0; k < kInks; ++k)
                        row[k * width + x] = pixels[x * kInks + k];
                }
            }
        }
    }

  private:
    struct Strip {
        // ~0u marks a slot without a decoded strip.
        uint32_t number = ~0u;
        std::vector<uint8_t> bytes;
    };

    // The returned pointer lies in the kept strip and holds only until a call for the same sample
    // loads another one. With 64 rows per strip, row 130 is row 2 of the third strip. Contiguous
    // files pass sample 0 and so use the first slot.
    const uint8_t* Row(uint32_t row, uint16_t sample) {
        Strip& strip = m_strips[sample];
        const uint32_t number = TIFFComputeStrip(m_tiff, row, sample);
        if (strip.number != number) {
            // Reset before decoding, because a failed read can leave the buffer partly
            // overwritten; a later call then decodes again instead of taking those bytes for the
            // old strip.
            strip.number = ~0u;
            if (TIFFReadEncodedStrip(m_tiff, number, strip.bytes.data(),
                                     static_cast<tmsize_t>(strip.bytes.size())) < 0) {
                throw std::runtime_error(m_path + ": cannot read row " + std::to_string(row) +
                                         (m_messages->lastError.empty()
                                              ? std::string()
                                              : " (" + m_messages->lastError + ")"));
            }
            strip.number = number;
        }
        return strip.bytes.data() + (row % m_rowsPerStrip) * m_rowBytes;
    }

    TIFF* m_tiff;
    // Held on the heap because libtiff keeps the raw address given at opening, which stays the
    // same when the pointer is moved in here.
    std::unique_ptr<TiffMessages> m_messages;
    uint32_t m_rowsPerStrip;
    bool m_separatePlanes;
    std::string m_path;
    size_t m_rowBytes;
    std::array<Strip, kInks> m_strips;
};

// ---- The test chart -----------------------------------------------------------------------

// Eight horizontal bars: a ramp of each ink alone, a ramp of C+M+Y, cyan against magenta,
// yellow with black stripes, and a checkerboard of black and a cyan-magenta-yellow mix.
class CTestChart final : public CImageSource {
  public:
    CTestChart(uint32_t width, uint32_t height)
        : CImageSource(width, height,
                       "Test chart " + std::to_string(width) + "x" + std::to_string(height)) {}

    void ReadRows(uint32_t first, uint32_t count, uint8_t* band) override {
        const uint32_t width = Width();
        std::vector<uint8_t> ramp(width);
        // Width 5 gives 0, 63, 127, 191, 255. A single column gets full ink, as width - 1 would
        // divide by zero.
        for (uint32_t x = 0; x < width; ++x)
            ramp[x] = static_cast<uint8_t>(width > 1 ? (uint64_t{x} * 255) / (width - 1) : 255);
        // Cells stay 8 pixels wide up to a width of 287, then grow: 37 at width 1200.
        const uint32_t square = std::max<uint32_t>(8, width / 32);
        for (uint32_t r = 0; r < count; ++r) {
            const uint32_t y = first + r;
            // Of 800 rows, row 99 is still bar 0 and row 100 starts bar 1. An image under 8 rows
            // skips bars: 4 rows show bars 0, 2, 4 and 6.
            const uint32_t bar = static_cast<uint32_t>(uint64_t{y} * 8 / Height());
            uint8_t* planes[kInks];
            for (uint32_t k = 0; k < kInks; ++k) {
                planes[k] = band + (static_cast<size_t>(r) * kInks + k) * width;
                // The cases below write only the inks they use, so whatever the caller's buffer
                // held must be cleared first.
                std::memset(planes[k], 0, width);
            }
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t t = ramp[x];
                switch (bar) {
                    case 0:
                    case 1:
                    case 2:
                    case 3:
                        // For these four bars the bar number is also the plane number.
                        planes[bar][x] = t;
                        break;
                    case 4:
                        planes[0][x] = planes[1][x] = planes[2][x] = t;
                        break;
                    case 5:
                        planes[0][x] = t;
                        planes[1][x] = static_cast<uint8_t>(255 - t);
                        break;
                    case 6:
                        planes[2][x] = t;
                        planes[3][x] = (x / square) % 2 ? 255 : 0;
                        break;
                    default: {
                        // Uses the image row, not the row within the band, so the squares continue
                        // across band borders.
                        const bool dark = ((x / square) + (y / square)) % 2 != 0;
                        if (dark)
                            planes[3][x] = 255;
                        else
                            planes[0][x] = planes[1][x] = planes[2][x] = 96;
                        break;
                    }
                }
            }
        }
    }
};

// The 8 x 8 Bayer matrix (thresholds 0..63).
constexpr std::array<std::array<uint8_t, 8>, 8> kBayer = {{
    {{0, 32, 8, 40, 2, 34, 10, 42}},
    {{48, 16, 56, 24, 50, 18, 58, 26}},
    {{12, 44, 4, 36, 14, 46, 6, 38}},
    {{60, 28, 52, 20, 62, 30, 54, 22}},
    {{3, 35, 11, 43, 1, 33, 9, 41}},
    {{51, 19, 59, 27, 49, 17, 57, 25}},
    {{15, 47, 7, 39, 13, 45, 5, 37}},
    {{63, 31, 55, 23, 61, 29, 53, 21}},
}};

}  // namespace

namespace {

// Opens a TIFF file for reading with its messages collected; none when it cannot be opened.
TIFF* OpenTiff(const std::string& path, TiffMessages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        throw std::runtime_error(path + ": out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffMessages::OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffMessages::OnWarning, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    // The open handle has its own copy of the handler settings, but it still points at `messages`,
    // which must outlive it.
    TIFFOpenOptionsFree(options);
    return tiff;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> TiffImageSize(const std::string& path) {
    TiffMessages messages;
    TIFF* tiff = OpenTiff(path, messages);
    if (!tiff)
        return std::nullopt;
    uint32_t width = 0;
    uint32_t height = 0;
    // Only the size tags are asked for, so files that OpenTiffImage refuses, such as RGB or tiled
    // ones, still give a size.
    const bool known = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                       TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1;
    TIFFClose(tiff);
    if (!known)
        return std::nullopt;
    return std::pair{width, height};
}

std::unique_ptr<CImageSource> OpenTiffImage(const std::string& path) {
    auto messages = std::make_unique<TiffMessages>();
    TIFF* tiff = OpenTiff(path, *messages);
    if (!tiff) {
        throw std::runtime_error(
            path + ": cannot open the TIFF file" +
            (messages->lastError.empty() ? std::string() : " (" + messages->lastError + ")"));
    }
    // Until CTiffImage takes the handle, nothing else closes it. This always throws, so each check
    // below can rely on the earlier ones.
    const auto refuse = [&](const std::string& why) {
        TIFFClose(tiff);
        throw std::runtime_error(path + ": " + why);
    };
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 0;
    uint16_t bits = 0;
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    // This tag has no default; a missing one gets a value that fails the next check and appears as
    // 65535 in the message.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = 0xFFFF;
    if (photometric != PHOTOMETRIC_SEPARATED || samples != kInks || bits != 8) {
        refuse("not an 8-bit CMYK TIFF (photometric " + std::to_string(photometric) +
               ", samples per pixel " + std::to_string(samples) + ", bits per sample " +
               std::to_string(bits) + ")");
    }
    // CTiffImage reads through libtiff's strip calls, which do not work on tiled files.
    if (TIFFIsTiled(tiff))
        refuse("tiled TIFF files are not supported; store the image in strips");
    if (width == 0 || height == 0)
        refuse("the image is empty");
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    return std::make_unique<CTiffImage>(tiff, std::move(messages), width, height, rowsPerStrip,
                                        planar == PLANARCONFIG_SEPARATE, path);
}

std::unique_ptr<CImageSource> MakeTestChart(uint32_t width, uint32_t height) {
    return std::make_unique<CTestChart>(width, height);
}

void DitherPlane(const uint8_t* band, uint32_t width, uint32_t rows, uint32_t firstRow,
                 uint32_t plane, uint8_t* out) {
    const uint32_t rowBytes = OneBitRowBytes(width);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* in = band + (static_cast<size_t>(r) * kInks + plane) * width;
        uint8_t* bits = out + static_cast<size_t>(r) * rowBytes;
        // The loop only sets bits. Clearing also keeps the padding at zero: width 10 takes two
        // bytes, the last six bits unused.
        std::memset(bits, 0, rowBytes);
        const auto& thresholds = kBayer[(firstRow + r) % 8];
        // Value 128 gives 8192, above 31 * 255 + 127 = 8032 but below 32 * 255 + 127 = 8287, so 32
        // of the 64 cells get ink. The lightest value that prints is 2, as 128 exceeds 127 and 64
        // does not.
        for (uint32_t x = 0; x < width; ++x) {
            // Ink where the value passes the cell's threshold: 0 never, 255 always.
            if (uint32_t{in[x]} * 64 > uint32_t{thresholds[x % 8]} * 255 + 127)
                bits[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
}

}  // namespace cli
