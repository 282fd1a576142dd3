/*
 * Turns decoded plane rows into a full-size TIFF and a reduced RGB preview. The TIFF writer
 * gathers the planes of one row, interleaves them and writes a scanline, so rows have to come in
 * order from 0. Errors from libtiff land in the writer and stay there until Close reports the
 * first one. The canvas keeps running sums of ink per cell instead, takes rows in whatever order
 * they come, and does the averaging and colour conversion when the PNG is written.
 */
#include "ProofImages.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// The value of sample x of a plane row, from 0 (no ink) to 1 (full ink).
float Coverage(const uint8_t* data, size_t length, uint32_t x, int32_t bits) {
    // Samples beyond the end of a short row count as no ink, at this depth and the others.
    if (bits == 8)
        return x < length ? static_cast<float>(data[x]) / 255.0f : 0.0f;
    if (bits == 16) {
        // Both bytes of the sample must lie within the row: x = 3 needs bytes 6 and 7, so a length
        // of 7 gives 0.
        if (2 * static_cast<size_t>(x) + 1 >= length)
            return 0.0f;
        uint16_t value = 0;
        std::memcpy(&value, data + 2 * static_cast<size_t>(x), 2);  // the host's order
        return static_cast<float>(value) / 65535.0f;
    }
    // Other depths: samples packed from the most significant bit on.
    const uint64_t first = static_cast<uint64_t>(x) * static_cast<uint64_t>(bits);
    uint32_t value = 0;
    for (int32_t b = 0; b < bits; ++b) {
        // With 1 bit per sample, x = 10 is bit 10: byte 1, shifted right by 7 - 2 = 5. A 12-bit
        // sample may straddle bytes, which is why the value is built bit by bit.
        const uint64_t bit = first + static_cast<uint64_t>(b);
        const size_t byte = static_cast<size_t>(bit / 8);
        const uint32_t set = byte < length ? (data[byte] >> (7 - bit % 8)) & 1u : 0u;
        value = (value << 1) | set;
    }
    // Shifting a 32-bit value by 32 is undefined, so that width gets its maximum directly.
    const uint32_t top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    return static_cast<float>(value) / static_cast<float>(top);
}

}  // namespace

// A plane row is rounded up to whole bytes: 1001 samples of 1 bit take (1001 + 7) / 8 = 126 bytes.
// The product is formed in 64 bits so that wide images do not overflow it.
TiffImageWriter::TiffImageWriter(const ImageForm& form)
    : m_form(form),
      m_planeBytes(static_cast<size_t>(
          (static_cast<uint64_t>(form.width) * static_cast<uint64_t>(form.bitsPerSample) + 7) / 8)),
      m_planes(m_planeBytes * form.planes),
      m_row(m_planeBytes * form.planes) {}

// Covers a writer dropped without Close. TIFFClose may still report through OnProblem, which works
// because the members are destroyed after this body.
TiffImageWriter::~TiffImageWriter() {
    if (m_file)
        TIFFClose(m_file);
}

// Keeps the first error text, usually the cause of those that follow, and marks the writer as
// failed. Warnings arrive with a null self and are dropped. Returning 1 tells libtiff not to pass
// the message on to its global handler.
int TiffImageWriter::OnProblem(tiff*, void* self, const char* module, const char* format,
                               va_list arguments) {
    auto* writer = static_cast<TiffImageWriter*>(self);
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    if (writer && writer->m_problem.empty())
        writer->m_problem = std::string(module ? module : "libtiff") + ": " + text;
    if (writer)
        writer->m_failed = true;
    return 1;
}

std::unique_ptr<TiffImageWriter> TiffImageWriter::Open(const std::string& path,
                                                       const ImageForm& form, std::string* error) {
    const bool fourInks = form.planes == 4 && (form.bitsPerSample == 8 || form.bitsPerSample == 16);
    const bool oneInk = form.planes == 1 && form.bitsPerSample >= 1 && form.bitsPerSample <= 16;
    if (!fourInks && !oneInk) {
        *error = "no TIFF for " + std::to_string(form.planes) + " planes of " +
                 std::to_string(form.bitsPerSample) + " bits";
        return nullptr;
    }
    // The writer exists before the file does, because the error handler gets its address and may
    // fill m_problem during the open itself.
    auto writer = std::make_unique<TiffImageWriter>(form);
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffImageWriter::OnProblem, writer.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffImageWriter::OnProblem, nullptr);
    writer->m_file = TIFFOpenExt(path.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    if (!writer->m_file) {
        *error =
            "cannot create " + path + (writer->m_problem.empty() ? "" : ": " + writer->m_problem);
        return nullptr;
    }
    tiff* file = writer->m_file;
    TIFFSetField(file, TIFFTAG_IMAGEWIDTH, form.width);
    TIFFSetField(file, TIFFTAG_IMAGELENGTH, form.height);
    TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(form.bitsPerSample));
    TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(form.planes));
    TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (fourInks) {
        TIFFSetField(file, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(file, TIFFTAG_INKSET, INKSET_CMYK);
    } else {
        // With min-is-white a 0 sample is bare paper, which matches the ink values of a single
        // plane.
        TIFFSetField(file, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    }
    // The fastest deflate level: the completion of a large proof waits for this file.
    TIFFSetField(file, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // A setting of the deflate codec: libtiff knows this tag only once the compression above is
    // chosen.
    TIFFSetField(file, TIFFTAG_ZIPQUALITY, 1);
    // The default strip size is worked out from the row size, so width, depth and samples per
    // pixel must be set by now.
    TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(file, 0));
    if (form.xResolution > 0 && form.yResolution > 0) {
        TIFFSetField(file, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(file, TIFFTAG_XRESOLUTION, form.xResolution);
        TIFFSetField(file, TIFFTAG_YRESOLUTION, form.yResolution);
    }
    return writer;
}

// Collects planes until the row is full, then writes it. Planes are counted, not identified, so
// each has to come once per row. A row other than the next expected one is ignored, as is
// everything after a failure.
void TiffImageWriter::PlaneRow(uint32_t row, uint32_t plane, const uint8_t* data, size_t length) {
    if (!m_file || m_failed || row != m_nextRow || plane >= m_form.planes)
        return;
    std::memcpy(m_planes.data() + m_planeBytes * plane, data, std::min(length, m_planeBytes));
    if (++m_planesHeld == m_form.planes) {
        WriteRow(row);
        m_planesHeld = 0;
    }
}

void TiffImageWriter::WriteRow(uint32_t row) {
    if (m_form.planes == 1) {
        std::memcpy(m_row.data(), m_planes.data(), m_planeBytes);
    } else {
        const size_t sampleBytes = static_cast<size_t>(m_form.bitsPerSample / 8);
        for (uint32_t x = 0; x < m_form.width; ++x) {
            for (uint32_t k = 0; k < m_form.planes; ++k) {
                // Pixel order: with four 8-bit planes, sample k = 3 of x = 2 goes to byte 2 * 4 +
                // 3 = 11.
                std::memcpy(
                    m_row.data() + (static_cast<size_t>(x) * m_form.planes + k) * sampleBytes,
                    m_planes.data() + m_planeBytes * k + x * sampleBytes, sampleBytes);
            }
        }
    }
    if (TIFFWriteScanline(m_file, m_row.data(), row, 0) < 0)
        m_failed = true;
    ++m_nextRow;
}

// Pads the image to its full height, so a decode that stopped early still gives a readable file. A
// second call returns false and leaves *error alone.
bool TiffImageWriter::Close(std::string* error) {
    if (!m_file)
        return false;
    // Rows the file never brought stay blank.
    std::fill(m_planes.begin(), m_planes.end(), 0);
    while (!m_failed && m_nextRow < m_form.height)
        WriteRow(m_nextRow);
    // Closing flushes buffered data and can itself fail through OnProblem, so m_failed is read
    // after it.
    TIFFClose(m_file);
    m_file = nullptr;
    if (m_failed)
        *error = m_problem.empty() ? "the TIFF could not be written" : m_problem;
    return !m_failed;
}

// One scale serves both directions, rounded up to keep the long side within the limit: 5000 x 3000
// with 512 gives (5000 + 511) / 512 = 10, hence 500 x 300 cells.
PreviewCanvas::PreviewCanvas(uint32_t width, uint32_t height, uint32_t maxSide)
    : m_width(width), m_height(height) {
    const uint32_t side = std::max({width, height, 1u});
    m_scale = std::max(1u, (side + maxSide - 1) / std::max(maxSide, 1u));
    m_cellsX = std::max(1u, (width + m_scale - 1) / m_scale);
    m_cellsY = std::max(1u, (height + m_scale - 1) / m_scale);
    m_coverage.assign(static_cast<size_t>(m_cellsX) * m_cellsY * 4, 0.0f);
}

void PreviewCanvas::AddRow(uint32_t row, uint32_t ink, const uint8_t* data, size_t length,
                           int32_t bitsPerSample) {
    if (row >= m_height || bitsPerSample <= 0 || bitsPerSample > 16)
        return;
    // Rows of several files may add to the same canvas; the ink number picks which of the four
    // sums of a cell grows.
    float* cells = m_coverage.data() + static_cast<size_t>(row / m_scale) * m_cellsX * 4 + ink % 4;
    for (uint32_t x = 0; x < m_width; ++x)
        cells[static_cast<size_t>(x / m_scale) * 4] += Coverage(data, length, x, bitsPerSample);
}

bool PreviewCanvas::WritePng(const std::string& path, std::string* error) const {
    std::vector<uint8_t> rgb(static_cast<size_t>(m_cellsX) * m_cellsY * 3);
    for (uint32_t cy = 0; cy < m_cellsY; ++cy) {
        // Cells at the lower and right edges may cover fewer samples: at width 5003 and scale 10
        // the last column averages over 3, not 10.
        const uint32_t rows = std::min(m_scale, m_height - cy * m_scale);
        for (uint32_t cx = 0; cx < m_cellsX; ++cx) {
            const uint32_t columns = std::min(m_scale, m_width - cx * m_scale);
            const float area = static_cast<float>(std::max(1u, rows * columns));
            const float* cell = m_coverage.data() + (static_cast<size_t>(cy) * m_cellsX + cx) * 4;
            float ink[4];
            // Rows fed twice would push the average over 1, hence the clamp.
            for (int k = 0; k < 4; ++k)
                ink[k] = std::clamp(cell[k] / area, 0.0f, 1.0f);
            uint8_t* out = rgb.data() + (static_cast<size_t>(cy) * m_cellsX + cx) * 3;
            // Black darkens all three channels: C = 0.5 with K = 0.2 gives red 255 * 0.5 * 0.8 =
            // 102.
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<uint8_t>(255.0f * (1.0f - ink[k]) * (1.0f - ink[3]) + 0.5f);
        }
    }
    png_image image;
    // libpng wants the structure zeroed, with the version set, before its first use.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = m_cellsX;
    image.height = m_cellsY;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        *error = "cannot write " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace sim
