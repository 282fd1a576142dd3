// tavrin-iprf info: what the header says, and per plane how its rows were coded.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "Commands.h"
#include "IprfFile.h"

namespace iprf_tool {
namespace {

std::string Depth(const iprf::Summary& s) {
    const int32_t bits = s.header.values.bitsPerSample;
    if (bits != 0)
        return std::to_string(bits);
    return "neither 1 nor 8 (not stated in the file)";
}

// Raw size over coded size with two decimals: 1000 and 300 give "3.33". With no code bytes it
// gives "-" instead of dividing by zero.
std::string Ratio(uint64_t raw, uint64_t coded) {
    if (coded == 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(raw) / static_cast<double>(coded));
    return text;
}

// Also called for files that failed to decode, so the summary may be partial. Without a readable
// header only the file line is printed, as the other values would mean nothing.
void Print(const IprfFile& file, const iprf::Summary& s) {
    const iprf::HeaderValues& v = s.header.values;
    std::ostringstream out;
    out << "file:            " << file.path << " (" << s.fileBytes << " bytes)\n";
    if (!s.headerRead) {
        std::cout << out.str();
        return;
    }
    out << "geometry:        " << v.width << " x " << v.height << " pixels\n";
    out << "resolution:      " << s.header.xResolutionText << " x " << s.header.yResolutionText
        << " dpi (horizontal x vertical)\n";
    out << "bits per sample: " << Depth(s) << "\n";
    out << "planes:          " << v.planes << (v.planes == 4 ? " (C, M, Y, K)" : " (S)") << "\n";
    out << "compression:     "
        << (s.header.compression == iprf::kCompressionZlib ? "zlib" : "PackBits") << "\n";
    out << "header:          " << s.header.length << " bytes\n";
    out << "rows:            " << s.rows << " of " << v.height
        << (s.endMark ? ", end mark" : ", no end mark") << "\n";
    out << "plane row:       " << s.rowBytes << " bytes\n";
    uint64_t coded = 0;
    for (uint32_t k = 0; k < v.planes; ++k) {
        const iprf::PlaneStatistics& p = s.planes[k];
        coded += p.codeBytes;
        // The raw size uses s.rows, the count in the "rows" line, and not the header's height, so
        // the ratio also fits a file that ends early.
        out << "plane " << PlaneName(s, k) << ":         " << p.shortRecords << " short and "
            << p.longRecords << " long records, " << p.codeBytes << " code bytes (largest "
            << p.largestCode << "), ratio " << Ratio(s.rowBytes * s.rows, p.codeBytes) << "\n";
    }
    // Totals over all planes: 100-byte rows, 50 rows and 4 planes are 20000 bytes, and 8000 code
    // bytes then give 2.50.
    out << "raster data:     " << s.rowBytes * s.rows * v.planes << " bytes in " << coded
        << " code bytes, ratio " << Ratio(s.rowBytes * s.rows * v.planes, coded) << "\n";
    std::cout << out.str();
}

}  // namespace

// Calls the decoder itself, because DecodeFile throws on a violation and its summary would be
// lost. Here the summary is printed first and the Failure follows. No row sink is passed, as only
// the statistics are wanted.
int RunInfo(const std::string& path) {
    const IprfFile file = LoadFile(path);
    iprf::CIprfDecoder decoder;
    const iprf::Result result = decoder.Decode(file.bytes.data(), file.bytes.size());
    Print(file, result.summary);
    if (!result.ok())
        throw Failure(file.path + ": not a valid IPRF file: " + iprf::Describe(*result.violation));
    return kExitSuccess;
}

}  // namespace iprf_tool
