// tavrin-iprf preview: a small RGB composite as a PNG file. Each preview pixel averages the
// ink of the image pixels it covers (1-bit data: the share of set bits); CMYK ink becomes
// R = (1 - C)(1 - K), G = (1 - M)(1 - K), B = (1 - Y)(1 - K); a separation is shown as grey.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "Commands.h"
#include "IprfFile.h"

namespace iprf_tool {
namespace {

// Sums of ink (0..255 per image pixel) per preview pixel and plane, one preview row at a time.
class Downscaler {
  public:
    // The scale is the longer side divided by `size`, rounded up and at least 1, so small images
    // are not enlarged. `size` must not be 0, as it is the divisor. For 5000 x 3000 pixels and
    // size 1024 the scale is 5 and the preview 1000 x 600. Rounding up keeps a partly covered last
    // column and row.
    Downscaler(const iprf::Summary& s, unsigned size)
        : m_width(s.header.values.width),
          m_height(s.header.values.height),
          m_planes(s.header.values.planes),
          m_oneBit(s.header.values.bitsPerSample == 1) {
        const uint32_t longer = std::max(m_width, m_height);
        m_scale = std::max<uint64_t>(1, (uint64_t{longer} + size - 1) / size);
        m_outWidth = static_cast<uint32_t>((m_width + m_scale - 1) / m_scale);
        m_outHeight = static_cast<uint32_t>((m_height + m_scale - 1) / m_scale);
        m_sums.assign(size_t{m_outWidth} * m_planes, 0);
        m_rgb.reserve(size_t{m_outWidth} * m_outHeight * 3);
    }

    uint32_t Width() const { return m_outWidth; }
    uint32_t Height() const { return m_outHeight; }
    const std::vector<uint8_t>& Rgb() const { return m_rgb; }

    // Adds one plane row to the sums of the current preview row. Rows must come in ascending order
    // with the last plane of each row last, because that plane triggers EmitRow.
    void Add(uint32_t row, uint32_t plane, const uint8_t* data) {
        uint64_t* sums = m_sums.data() + size_t{m_outWidth} * plane;
        if (m_oneBit) {
            for (uint32_t byte = 0; byte < (m_width + 7) / 8; ++byte) {
                const uint32_t first = byte * 8;
                const uint32_t last = std::min(first + 7, m_width - 1);
                // The mask drops the padding bits after the last pixel. For a width of 10, byte 1
                // holds pixels 8 and 9: 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the top
                // two bits. A full byte shifts by 8 and keeps all of them.
                const uint8_t bits =
                    static_cast<uint8_t>(data[byte] & (0xFF00u >> (last - first + 1)));
                // When all pixels of the byte fall into one preview column, their bits are counted
                // at once. At scale 5, byte 0 covers columns 0 and 1, so it is split bit by bit,
                // the highest bit being the leftmost pixel.
                if (first / m_scale == last / m_scale) {
                    sums[first / m_scale] += 255u * static_cast<unsigned>(std::popcount(bits));
                } else {
                    for (uint32_t x = first; x <= last; ++x)
                        if (bits & (0x80u >> (x - first)))
                            sums[x / m_scale] += 255;
                }
            }
        } else {
            for (uint32_t x = 0; x < m_width; ++x)
                sums[x / m_scale] += data[x];
        }
        const bool lastPlane = plane + 1 == m_planes;
        // A preview row is due after every m_scale rows and after the last one: scale 5 and height
        // 12 emit after rows 4, 9 and 11.
        if (lastPlane && ((row + 1) % m_scale == 0 || row + 1 == m_height))
            EmitRow(row);
    }

  private:
    void EmitRow(uint32_t row) {
        // The number of image rows summed up, smaller than m_scale only for a cut-off last block:
        // row 11 at scale 5 gives 2.
        const uint64_t rows = row % m_scale + 1;
        for (uint32_t x = 0; x < m_outWidth; ++x) {
            // The last column may be narrower as well: width 12 at scale 5 leaves 2 pixels for x =
            // 2. Dividing by the area really covered keeps the edges from turning out too light.
            const uint64_t columns = std::min<uint64_t>(m_scale, m_width - x * m_scale);
            const double area = 255.0 * static_cast<double>(rows * columns);
            double ink[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < m_planes; ++k)
                ink[k] = static_cast<double>(m_sums[size_t{m_outWidth} * k + x]) / area;
            if (m_planes == 4) {
                // Ink shares of C = 0.5 and K = 0.2 give 0.5 * 0.8 = 0.4, which Byte turns into
                // 102.
                m_rgb.push_back(Byte((1 - ink[0]) * (1 - ink[3])));
                m_rgb.push_back(Byte((1 - ink[1]) * (1 - ink[3])));
                m_rgb.push_back(Byte((1 - ink[2]) * (1 - ink[3])));
            } else {
                const uint8_t grey = Byte(1 - ink[0]);
                m_rgb.insert(m_rgb.end(), {grey, grey, grey});
            }
        }
        // The sums start from zero for the next preview row.
        std::fill(m_sums.begin(), m_sums.end(), 0);
    }
    static uint8_t Byte(double share) {
        return static_cast<uint8_t>(std::clamp(share, 0.0, 1.0) * 255.0 + 0.5);
    }

    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_planes;
    bool m_oneBit;
    uint64_t m_scale = 1;
    uint32_t m_outWidth = 0;
    uint32_t m_outHeight = 0;
    // Laid out plane after plane, m_outWidth entries each. They are 64 bits wide because 255 *
    // m_scale * m_scale outgrows 32 bits at large scales: 6375000000 at scale 5000.
    std::vector<uint64_t> m_sums;
    std::vector<uint8_t> m_rgb;
};

// The error pointer is the std::string given to png_create_write_struct. libpng does not allow
// this handler to return, so it jumps to the setjmp in WritePngRows.
void OnPngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message ? message : "error";
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Writes 8-bit RGB rows; false with `error` set when libpng fails. Only trivially
// destructible objects live in this frame across the jump.
bool WritePngRows(FILE* out, uint32_t width, uint32_t height, const uint8_t* rgb,
                  std::string& error) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, &OnPngError, &OnPngWarning);
    if (!png) {
        error = "cannot start libpng";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 at first and nonzero when OnPngError jumps back, so later libpng errors
    // share this cleanup. `png` and `info` are not changed after the setjmp, which keeps their
    // values defined after the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgb + size_t{width} * 3 * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void WritePng(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgb) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        throw Failure(path + ": cannot be written");
    std::string error;
    const bool written = WritePngRows(out, width, height, rgb.data(), error);
    // Closed even when writing failed, and the result counts: buffered data may only fail to reach
    // the disk at this point. In either case the incomplete file is removed.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::remove(path.c_str());
        throw Failure(path + ": writing the PNG failed" +
                      (error.empty() ? "" : " (" + error + ")"));
    }
}

}  // namespace

int RunPreview(const std::string& path, const std::string& output, unsigned size) {
    const IprfFile file = LoadFile(path);
    const iprf::Summary s = ReadPictureHeader(file, "preview");
    Downscaler preview(s, size);
    // The whole file is decoded before WritePng opens the output, so a malformed file ends in a
    // Failure without touching an existing PNG.
    DecodeFile(file, [&](uint32_t row, uint32_t plane, const uint8_t* data, size_t) {
        preview.Add(row, plane, data);
    });
    WritePng(output, preview.Width(), preview.Height(), preview.Rgb());
    return kExitSuccess;
}

}  // namespace iprf_tool
