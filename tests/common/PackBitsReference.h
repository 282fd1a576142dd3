// The PackBits rules of the IPRF format written out as a plain byte loop, one rule after the
// other, for checking (and timing) the encoder's fast scan against:
//   - two or more equal bytes become a repeat record of up to 128 copies;
//   - other bytes are gathered into literal records of up to 128 bytes;
//   - while a literal is built, a next byte equal to its last byte takes that byte out of the
//     literal and starts a repeat of 2 with it;
//   - a lone byte followed by a different byte b: when the byte after b equals b, the lone
//     byte is a literal of 1 and b starts a repeat; otherwise both start a literal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrin_test {

// Writes the code of row[0..n) to out (room for n + n / 3 + 3 bytes); returns its length.
inline size_t ReferencePackBits(const uint8_t* row, size_t n, uint8_t* out) {
    size_t o = 0;
    size_t i = 0;
    while (i < n) {
        if (i + 1 < n && row[i + 1] == row[i]) {
            size_t length = 2;
            while (i + length < n && row[i + length] == row[i] && length < 128)
                ++length;
            out[o++] = static_cast<uint8_t>(257 - length);
            out[o++] = row[i];
            i += length;
            continue;
        }
        if (i + 1 >= n || (i + 2 < n && row[i + 2] == row[i + 1])) {
            out[o++] = 0;
            out[o++] = row[i];
            i += 1;
            continue;
        }
        const size_t start = i;
        size_t length = 2;
        i += 2;
        while (i < n) {
            if (row[i] == row[i - 1]) {
                --length;
                --i;
                break;
            }
            if (length == 128)
                break;
            ++length;
            ++i;
        }
        out[o++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + o, row + start, length);
        o += length;
    }
    return o;
}

inline std::vector<uint8_t> ReferencePackBits(const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out(row.size() + row.size() / 3 + 3);
    out.resize(ReferencePackBits(row.data(), row.size(), out.data()));
    return out;
}

}  // namespace tavrin_test
