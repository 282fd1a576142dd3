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
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Failure(path + ": cannot be read");
    return file;
}

iprf::Summary DecodeFile(const IprfFile& file, const iprf::RowSink& sink) {
    iprf::CIprfDecoder decoder;
    iprf::Result result = decoder.Decode(file.bytes.data(), file.bytes.size(), sink);
    if (!result.ok())
        throw Failure(file.path + ": not a valid IPRF file: " + iprf::Describe(*result.violation));
    return result.summary;
}

std::string PlaneName(const iprf::Summary& summary, uint32_t plane) {
    return std::string(1,
                       static_cast<char>(iprf::PlaneLetter(summary.header.values.planes, plane)));
}

}  // namespace iprf_tool
