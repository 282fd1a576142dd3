// Pictures of a received proof for people to look at: each decoded file as a TIFF (CMYK for
// contone files, one ink for a halftone separation) and one small PNG preview of the whole
// proof. Both are fed the decoded plane rows as they come.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct tiff;

namespace sim {

struct ImageForm {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 4;  // 4: C, M, Y, K; 1: one ink
    int32_t bitsPerSample = 8;
    double xResolution = 0;  // dots per inch
    double yResolution = 0;
};

class TiffImageWriter {
  public:
    // Opens the file; nullptr with the reason in *error when it cannot, or when the form is
    // one the writer does not take (4 planes other than 8 or 16 bits, depths above 16).
    static std::unique_ptr<TiffImageWriter> Open(const std::string& path, const ImageForm& form,
                                                 std::string* error);
    explicit TiffImageWriter(const ImageForm& form);  // not open yet: use Open
    ~TiffImageWriter();
    TiffImageWriter(const TiffImageWriter&) = delete;
    TiffImageWriter& operator=(const TiffImageWriter&) = delete;

    // One decoded plane row, in file order (the planes of a row one after the other).
    void PlaneRow(uint32_t row, uint32_t plane, const uint8_t* data, size_t length);
    // Finishes the file; false with the reason when anything went wrong.
    bool Close(std::string* error);

  private:
    void WriteRow(uint32_t row);
    static int OnProblem(tiff* file, void* self, const char* module, const char* format,
                         va_list arguments);

    tiff* m_file = nullptr;
    ImageForm m_form;
    size_t m_planeBytes;
    std::vector<uint8_t> m_planes;  // the planes of the current row, one after the other
    std::vector<uint8_t> m_row;     // the row interleaved as the file holds it
    uint32_t m_planesHeld = 0;
    bool m_failed = false;
    std::string m_problem;

    uint32_t m_nextRow = 0;
};

// A preview of at most `maxSide` pixels on the long side: ink coverage is averaged over
// square cells of the image and shown as RGB.
class PreviewCanvas {
  public:
    PreviewCanvas(uint32_t width, uint32_t height, uint32_t maxSide = 512);

    // One plane row of ink `ink` (0 C, 1 M, 2 Y, 3 K) with `bitsPerSample` bits per sample.
    void AddRow(uint32_t row, uint32_t ink, const uint8_t* data, size_t length,
                int32_t bitsPerSample);
    bool WritePng(const std::string& path, std::string* error) const;

  private:
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_scale;
    uint32_t m_cellsX;
    uint32_t m_cellsY;
    std::vector<float> m_coverage;  // per cell, per ink: summed coverage
};

}  // namespace sim
