/*
 * Converts GUIDs between their binary fields and hexadecimal text, orders them, and makes
 * time-based ones. Formatting goes through AppendHex, with braces put around the bare form.
 * Parsing goes from GuidFromText, which drops the leading character, to UuidFromString, which
 * checks length and hyphens before ReadHex may index the text.
 */
#include "platform/Guid.h"

#include <uuid/uuid.h>

#include <array>
#include <cstdint>
#include <cstring>

bool operator<(const TAVRIN_GUID& a, const TAVRIN_GUID& b) {
    // Compares memory, not field values: on a little-endian machine Data1 = 256 (00 01 00 00)
    // sorts before Data1 = 1 (01 00 00 00).
    return std::memcmp(&a, &b, sizeof(TAVRIN_GUID)) < 0;
}

namespace plat {
namespace {

static_assert(sizeof(GUID) == 16, "GUID must have its 16-byte layout");

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendHex(std::u16string& out, uint64_t value, int digits) {
    // Highest digit first, keeping leading zeros: 0x1A with 4 digits uses shifts 12, 8, 4, 0 and
    // gives "001A".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kHexDigits[(value >> shift) & 0xF]);
    }
}

// The value of each ASCII hexadecimal digit, 0xFF for every other character below 128.
constexpr std::array<uint8_t, 128> kHexValues = [] {
    std::array<uint8_t, 128> values{};
    for (uint8_t& value : values)
        value = 0xFF;
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<uint8_t>(10 + i);
        values['A' + i] = static_cast<uint8_t>(10 + i);
    }
    return values;
}();

// Reads `digits` hexadecimal digits at text[pos]; false when one is not a digit.
bool ReadHex(std::u16string_view text, size_t pos, int digits, uint64_t& value) {
    value = 0;
    // Gathers the high nibbles: a real digit is at most 0x0F and adds nothing, while 0xFF leaves
    // 0xF0. The value means nothing on failure, and the caller must ensure that pos + digits stays
    // within the text.
    uint32_t bad = 0;
    for (int i = 0; i < digits; ++i) {
        const char16_t ch = text[pos + i];
        const uint32_t digit = ch < kHexValues.size() ? kHexValues[ch] : 0xFFu;
        bad |= digit & 0xF0u;
        value = (value << 4) | (digit & 0xFu);
    }
    return bad == 0;
}

constexpr size_t kUuidTextLength = 36;

}  // namespace

std::u16string GuidToBareString(const GUID& g) {
    std::u16string text;
    text.reserve(kUuidTextLength);
    AppendHex(text, g.Data1, 8);
    text.push_back(u'-');
    AppendHex(text, g.Data2, 4);
    text.push_back(u'-');
    AppendHex(text, g.Data3, 4);
    text.push_back(u'-');
    AppendHex(text, g.Data4[0], 2);
    AppendHex(text, g.Data4[1], 2);
    text.push_back(u'-');
    for (int i = 2; i < 8; ++i)
        AppendHex(text, g.Data4[i], 2);
    return text;
}

std::u16string GuidToString(const GUID& g) {
    return u"{" + GuidToBareString(g) + u"}";
}

bool UuidFromString(std::u16string_view text, GUID& out) {
    if (text.size() != kUuidTextLength)
        return false;
    for (size_t hyphen : {8u, 13u, 18u, 23u}) {
        if (text[hyphen] != u'-')
            return false;
    }
    GUID result{};
    uint64_t value = 0;
    if (!ReadHex(text, 0, 8, value))
        return false;
    result.Data1 = static_cast<uint32_t>(value);
    if (!ReadHex(text, 9, 4, value))
        return false;
    result.Data2 = static_cast<uint16_t>(value);
    if (!ReadHex(text, 14, 4, value))
        return false;
    result.Data3 = static_cast<uint16_t>(value);
    // Byte pairs start after the hyphens at 18 and 23, hence the steps from 21 to 24 and 19
    // onwards by two elsewhere.
    static constexpr size_t kBytePositions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePositions[i], 2, value))
            return false;
        result.Data4[i] = static_cast<uint8_t>(value);
    }
    out = result;
    return true;
}

GUID GuidFromText(std::u16string_view text) {
    GUID result = GUID_NULL;
    // Guarantees a full 36 characters after the skipped one; whatever follows them, such as "}",
    // is not checked.
    if (text.size() < kUuidTextLength + 1)
        return result;
    if (!UuidFromString(text.substr(1, kUuidTextLength), result))
        return GUID_NULL;
    return result;
}

GUID UuidCreateSequential() {
    uuid_t bytes;
    uuid_generate_time(bytes);
    GUID g{};
    // Built by shifts so the result doesn't depend on the machine's byte order: 12 34 56 78 gives
    // 0x12345678. Data4 is plain bytes and is copied as it is.
    g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
              uint32_t{bytes[3]};
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return g;
}

}  // namespace plat
