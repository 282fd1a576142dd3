// An IPRF file read into memory, and what every command shares: the failure that ends the
// tool with exit status 1, and a decoding pass that fails on the first violation.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire/IprfDecoder.h"

namespace iprf_tool {

// Exit status of the tool.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the file cannot be read or written, or is not IPRF
inline constexpr int kExitUsage = 2;    // the command line was not understood

// Ends the command; main prints "tavrin-iprf: " and the text.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct IprfFile {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Reads a whole file; Failure when it cannot be read.
IprfFile LoadFile(const std::string& path);

// Decodes the whole file, handing every plane row to `sink`; Failure naming the file, the
// offset and the violation when it is not well-formed.
iprf::Summary DecodeFile(const IprfFile& file, const iprf::RowSink& sink);

// The header of a file whose pixels a command writes out: 1-bit or 8-bit data of at least one
// pixel. Failure otherwise; `command` names the command in the text.
iprf::Summary ReadPictureHeader(const IprfFile& file, const std::string& command);

// "C", "M", "Y", "K" or "S".
std::string PlaneName(const iprf::Summary& summary, uint32_t plane);

}  // namespace iprf_tool
