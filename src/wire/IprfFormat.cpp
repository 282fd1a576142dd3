/*
 * Builds the header of a raster file as bytes appended to one vector. Integers and resolution
 * texts all pass through one framing helper, so the order of the calls in FormatHeader is the
 * field order in the file. The end-of-header mark goes in last, with no length or value.
 */
#include "wire/IprfFormat.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace iprf {
namespace {

// The length field has 16 bits, so a value must stay below 65536 bytes; a 4-byte value is framed
// as 10 bytes, with length bytes 4 and 0.
void AddField(std::vector<uint8_t>& out, uint8_t letter, const uint8_t* value, size_t length) {
    const uint8_t head[5] = {kEsc, '(', letter, static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8)};
    out.insert(out.end(), head, head + 5);
    out.insert(out.end(), value, value + length);
    out.push_back(kRecordClose);
}

void AddField32(std::vector<uint8_t>& out, uint8_t letter, uint32_t value) {
    uint8_t bytes[4];
    PutLE32(bytes, value);
    AddField(out, letter, bytes, 4);
}

void AddField8(std::vector<uint8_t>& out, uint8_t letter, uint8_t value) {
    AddField(out, letter, &value, 1);
}

void AddFieldText(std::vector<uint8_t>& out, uint8_t letter, std::string_view text) {
    AddField(out, letter, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

std::string FormatResolution(double value) {
    // Infinity and NaN would otherwise be written as words instead of digits.
    if (!std::isfinite(value))
        throw std::invalid_argument("resolution is not a finite number");
    // The largest finite double has 309 integer digits; with the point and six decimals and a
    // sign, 317 characters.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    // to_chars writes no terminating zero, so result.ptr marks the end of the text.
    return std::string(text, result.ptr);
}

std::vector<uint8_t> FormatHeader(const HeaderValues& values) {
    const bool oneBit = values.bitsPerSample == 1;
    std::vector<uint8_t> out;
    out.reserve(96);
    AddField32(out, kFieldHeight, values.height);
    AddField32(out, kFieldWidth, values.width);
    if (!oneBit)
        AddField32(out, kFieldV, kFieldVValue);
    AddFieldText(out, kFieldYResolution, FormatResolution(values.yResolution));
    AddFieldText(out, kFieldXResolution, FormatResolution(values.xResolution));
    AddField8(out, kFieldU, kFieldUValue);
    AddField8(out, kFieldCompression, CompressionFor(values.bitsPerSample));
    // A depth of 16 gives 0 here, so the header does not record the depth itself.
    if (!oneBit)
        AddField8(out, kFieldContone, values.bitsPerSample == 8 ? 1 : 0);
    AddFieldText(out, kFieldColorSpace,
                 values.planes == 4 ? kColorSpaceCmyk : kColorSpaceSeparation);
    out.insert(out.end(), kEndOfHeader.begin(), kEndOfHeader.end());
    return out;
}

}  // namespace iprf
