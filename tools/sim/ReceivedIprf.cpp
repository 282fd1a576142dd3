#include "ReceivedIprf.h"

#include <charconv>
#include <cstring>

namespace sim {
namespace {

std::string Num(uint64_t value) {
    return std::to_string(value);
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A header reader for the time before the shared strict decoder is in: the fields in
// order and the end-of-header mark, no rows. To be replaced by the shared decoder.
bool ReadHeaderOnly(const std::vector<uint8_t>& bytes, DecodedIprf& out) {
    size_t pos = 0;
    int32_t depth = 1;
    bool contone = false;
    for (char letter : std::string("hwvyxubfs")) {
        if (pos + 5 > bytes.size() || bytes[pos] != 0x1B || bytes[pos + 1] != '(' ||
            bytes[pos + 2] != static_cast<uint8_t>(letter)) {
            if (letter == 'v' || letter == 'f')
                continue;  // absent for 1-bit data
            out.violations.push_back("IPRF offset " + Num(pos) + ": expected header field '" +
                                     std::string(1, letter) + "'");
            return false;
        }
        const size_t length = bytes[pos + 3] | (bytes[pos + 4] << 8);
        if (pos + 5 + length + 1 > bytes.size() || bytes[pos + 5 + length] != ';') {
            out.violations.push_back("IPRF offset " + Num(pos) + ": header field '" +
                                     std::string(1, letter) + "' is cut short or not closed");
            return false;
        }
        const uint8_t* value = bytes.data() + pos + 5;
        const std::string text(reinterpret_cast<const char*>(value), length);
        if (letter == 'h' && length == 4)
            out.height = Le32(value);
        if (letter == 'w' && length == 4)
            out.width = Le32(value);
        if (letter == 'v')
            depth = 0;  // another depth than 1 bit: 'f' tells which
        if (letter == 'y')
            out.yResolutionText = text;
        if (letter == 'x')
            out.xResolutionText = text;
        if (letter == 'f' && length == 1)
            contone = value[0] == 1;
        if (letter == 's')
            out.planes = text == "CMYK" ? 4 : 1;
        pos += 5 + length + 1;
    }
    static const uint8_t kEndOfHeader[] = {0x1B, '(', 'i', ';'};
    if (pos + 4 > bytes.size() || std::memcmp(bytes.data() + pos, kEndOfHeader, 4) != 0) {
        out.violations.push_back("IPRF offset " + Num(pos) + ": expected the end-of-header mark");
        return false;
    }
    out.bitsPerSample = depth == 1 ? 1 : (contone ? 8 : 0);
    return true;
}

// What the header says against what the request and the media configuration promised.
void CheckExpectation(const ImageExpectation& expectation, DecodedIprf& out) {
    if ((expectation.width && out.width != *expectation.width) ||
        (expectation.height && out.height != *expectation.height))
        out.violations.push_back("the IPRF header says " + Num(out.width) + " x " +
                                 Num(out.height) + " pixels, the request " +
                                 Num(expectation.width.value_or(out.width)) + " x " +
                                 Num(expectation.height.value_or(out.height)));
    if (out.planes != expectation.planes)
        out.violations.push_back("the IPRF file has " + Num(out.planes) +
                                 " planes, the proofer takes " + Num(expectation.planes));
    if (expectation.xResolution && expectation.yResolution) {
        const std::string x = ResolutionText(*expectation.xResolution);
        const std::string y = ResolutionText(*expectation.yResolution);
        if (out.xResolutionText != x || out.yResolutionText != y)
            out.violations.push_back("the IPRF resolution is " + out.xResolutionText + " x " +
                                     out.yResolutionText + ", the media configuration's " + x +
                                     " x " + y);
    }
}

}  // namespace

std::string ResolutionText(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("?");
}

DecodedIprf DecodeReceivedIprf(const std::vector<uint8_t>& bytes,
                               const ImageExpectation& expectation, const SinkForHeader& start) {
    DecodedIprf out;
    out.headerRead = ReadHeaderOnly(bytes, out);
    if (!out.headerRead)
        return out;
    CheckExpectation(expectation, out);
    if (start)
        start(out);
    return out;
}

}  // namespace sim
