// The IPRF raster file: its header fields, row and plane records and end mark. Shared by the
// encoder (raster/Iprf), the strict decoder (IprfDecoder), the proofer simulator and the
// tavrin-iprf tool.
//
// All multi-byte numbers are little-endian. A file is
//   header fields   ESC "(" letter L(16) value ";"   in the order h w [v] y x u b [f] s
//   end of header   ESC "(" "i" ";"
//   per row         ESC "(" "r" ";"  then one plane record per plane, in plane order:
//                     short  ESC "(" "p" n(16) letter code ";"   when n < 65536
//                     long   ESC "[" "p" n(32) letter code ";"   otherwise (never for 1-bit data)
//                   where n = code length + 1 (it counts the plane letter)
//   end mark        ESC "(" "z" ";"   after the row that completes the image height
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace iprf {

inline constexpr uint8_t kEsc = 0x1B;

// Header field letters.
inline constexpr uint8_t kFieldHeight = 'h';
inline constexpr uint8_t kFieldWidth = 'w';
inline constexpr uint8_t kFieldV = 'v';  // the number 4; absent for 1-bit data
inline constexpr uint8_t kFieldYResolution = 'y';
inline constexpr uint8_t kFieldXResolution = 'x';
inline constexpr uint8_t kFieldU = 'u';  // the byte 0
inline constexpr uint8_t kFieldCompression = 'b';
inline constexpr uint8_t kFieldContone = 'f';  // 1 for 8-bit data, else 0; absent for 1-bit
inline constexpr uint8_t kFieldColorSpace = 's';

inline constexpr uint32_t kFieldVValue = 4;
inline constexpr uint8_t kFieldUValue = 0;

// Compression codes (field "b").
inline constexpr uint8_t kCompressionPackBits = 1;
inline constexpr uint8_t kCompressionZlib = 2;

// Four-byte marks.
using Mark = std::array<uint8_t, 4>;
inline constexpr Mark kEndOfHeader = {kEsc, '(', 'i', ';'};
inline constexpr Mark kRowMark = {kEsc, '(', 'r', ';'};
inline constexpr Mark kEndMark = {kEsc, '(', 'z', ';'};

// Plane records.
inline constexpr uint8_t kShortRecordOpen = '(';
inline constexpr uint8_t kLongRecordOpen = '[';
inline constexpr uint8_t kPlaneRecordLetter = 'p';
inline constexpr uint8_t kRecordClose = ';';
// ESC, open, "p", length, plane letter: 6 bytes short, 8 bytes long; then the code and ";".
inline constexpr size_t kShortRecordPrefix = 6;
inline constexpr size_t kLongRecordPrefix = 8;
// The short form holds a length field (code length + 1) below this.
inline constexpr uint64_t kShortRecordLimit = 65536;
// The largest length field of the long form.
inline constexpr uint64_t kLongRecordLimit = 0xFFFFFFFFu;

// Plane letters: C, M, Y, K for the planes of a 4-plane file, S for a 1-plane file; field "s"
// is "CMYK" or "S".
inline constexpr std::array<uint8_t, 4> kCmykLetters = {'C', 'M', 'Y', 'K'};
inline constexpr uint8_t kSeparationLetter = 'S';
inline constexpr std::string_view kColorSpaceCmyk = "CMYK";
inline constexpr std::string_view kColorSpaceSeparation = "S";

inline uint8_t PlaneLetter(uint32_t planes, uint32_t plane) {
    return planes == 4 ? kCmykLetters[plane & 3] : kSeparationLetter;
}

// Bytes of one plane row: (width x bits per sample + 7) / 8, in 64 bits (bits per sample > 0).
inline uint64_t PlaneRowBytes(uint32_t width, int32_t bitsPerSample) {
    return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerSample) + 7) / 8;
}

// The compression an encoder of this depth uses: zlib for 8-bit data, PackBits otherwise.
inline uint8_t CompressionFor(int32_t bitsPerSample) {
    return bitsPerSample == 8 ? kCompressionZlib : kCompressionPackBits;
}

// What the header of a file says.
struct HeaderValues {
    uint32_t height = 0;
    uint32_t width = 0;
    int32_t bitsPerSample = 1;  // 1, 8, or another depth > 0
    uint32_t planes = 1;        // 1 or 4
    double xResolution = 0;     // dots per inch, finite
    double yResolution = 0;
};

// A resolution as the header writes it: the C format "%f" in the C locale, whatever locale
// the process runs with ("1200.000000"). The value must be finite.
std::string FormatResolution(double value);

// The header fields followed by the end-of-header mark. The resolutions must be finite.
std::vector<uint8_t> FormatHeader(const HeaderValues& values);

inline void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes the prefix of a plane record whose code has `codeLength` bytes (short form when
// codeLength + 1 < kShortRecordLimit, else long form; the caller has checked that the long
// form's field holds it) at `out`; returns the prefix length (6 or 8).
inline size_t WritePlaneRecordPrefix(uint8_t* out, uint64_t codeLength, uint8_t letter) {
    const uint64_t field = codeLength + 1;
    out[0] = kEsc;
    out[2] = kPlaneRecordLetter;
    if (field < kShortRecordLimit) {
        out[1] = kShortRecordOpen;
        PutLE16(out + 3, static_cast<uint16_t>(field));
        out[5] = letter;
        return kShortRecordPrefix;
    }
    out[1] = kLongRecordOpen;
    PutLE32(out + 3, static_cast<uint32_t>(field));
    out[7] = letter;
    return kLongRecordPrefix;
}

}  // namespace iprf
