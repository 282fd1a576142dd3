/*
 * Reads a file into memory and turns the decoder's results into either a summary or a Failure.
 * LoadFile comes first; its bytes then go to ReadPictureHeader, which looks at the header alone,
 * and to DecodeFile, which runs over everything. Neither changes the loaded file, so it can be
 * decoded repeatedly.
 */
#include "IprfFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace iprf_tool {

IprfFile LoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure(path + ": " + std::strerror(errno));
    IprfFile file{path, {}};
    // Takes the bytes as they are, whitespace included. An empty file gives an empty vector;
    // judging it is left to the decoder.
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Failure(path + ": cannot be read");
    return file;
}

iprf::Summary DecodeFile(const IprfFile& file, const iprf::RowSink& sink) {
    iprf::CIprfDecoder decoder;
    // The sink runs during decoding, so it may already have received rows when a violation raises
    // the Failure.
    iprf::Result result = decoder.Decode(file.bytes.data(), file.bytes.size(), sink);
    if (!result.ok())
        throw Failure(file.path + ": not a valid IPRF file: " + iprf::Describe(*result.violation));
    return result.summary;
}

iprf::Summary ReadPictureHeader(const IprfFile& file, const std::string& command) {
    const iprf::Result header =
        iprf::CIprfDecoder::ReadHeader(file.bytes.data(), file.bytes.size());
    if (!header.ok())
        throw Failure(file.path + ": not a valid IPRF file: " + iprf::Describe(*header.violation));
    const iprf::HeaderValues& v = header.summary.header.values;
    if (v.bitsPerSample != 1 && v.bitsPerSample != 8)
        throw Failure(file.path + ": holds data of neither 1 nor 8 bits per sample, which " +
                      command + " does not take");
    // Later code depends on this: the preview computes m_width - 1, which would wrap around for a
    // width of 0.
    if (v.width == 0 || v.height == 0)
        throw Failure(file.path + ": an image of " + std::to_string(v.width) + " x " +
                      std::to_string(v.height) + " pixels has no pixels for " + command);
    return header.summary;
}

std::string PlaneName(const iprf::Summary& summary, uint32_t plane) {
    return std::string(1,
                       static_cast<char>(iprf::PlaneLetter(summary.header.values.planes, plane)));
}

}  // namespace iprf_tool
