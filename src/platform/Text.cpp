/*
 * Converts text between UTF-8 and UTF-16 and numbers to and from text. Numbers are formatted by
 * to_chars into ASCII and then widened; the whole-text parsers go the other way, narrowing to
 * ASCII before from_chars, so neither direction depends on the locale. ParseCInteger works on the
 * UTF-16 text directly because it must report where the number ended. WLine sends its numbers and
 * narrow text through these same functions and appends the results to m_text.
 */
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace plat {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Continuation bytes have the top bits 10, which is the range 0x80 to 0xBF.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Expects a valid code point and does not check for surrogates; the callers replace those first.
// U+20AC takes the three-byte branch: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Above U+FFFF the offset from 0x10000 is split into two 10-bit halves. U+1F600 leaves 0xF600, so
// the high half 0x3D gives D83D and the low half 0x200 gives DE00.
void AppendUtf16(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    }
}

// Narrow copy of an ASCII number text; false when a character is not ASCII (which no number
// contains), so that the parsers below never see a truncated code unit as a digit.
bool ToAsciiNumberText(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (char16_t c : text) {
        // Without this test U+0131 would be cut to 0x31 and read as the digit "1". An embedded NUL
        // is refused as well.
        if (c == 0 || c > 0x7F)
            return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

// "+5" becomes "5", while "+-5", "++5" and a lone "+" keep their sign and are then refused by
// from_chars.
std::string_view SkipPlus(std::string_view text) {
    // from_chars takes no '+'; accept one in front of a digit, as strtol does.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

template <typename T>
std::optional<T> ParseWhole(std::u16string_view text) {
    std::string narrow;
    if (!ToAsciiNumberText(text, narrow))
        return std::nullopt;
    const std::string_view digits = SkipPlus(narrow);
    if (digits.empty())
        return std::nullopt;
    T value{};
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: ec catches a missing number or one out of range for T, and ptr
    // catches trailing characters, as in "12abc", where from_chars succeeds after "12".
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::string FormatDouble(double value, std::chars_format format, int precision) {
    // A fixed-format double has at most 309 integer digits, a sign and a point.
    std::string text(320 + static_cast<size_t>(std::max(precision, 0)), '\0');
    const auto [ptr, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, format, precision);
    // Cuts the buffer to the characters written; a failed conversion gives an empty text.
    text.resize(ec == std::errc() ? static_cast<size_t>(ptr - text.data()) : 0);
    return text;
}

// For ASCII input only: bytes are widened one by one, not decoded as UTF-8.
std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    // Larger than any base in use, so callers can compare with the base alone to reject a
    // character that is not a digit.
    return 99;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool IsCSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: one to three bytes give one unit, four bytes give two, and a
    // replacement uses up at least one byte.
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // A run of ASCII is widened in one go.
            size_t end = i + 1;
            while (end < n && p[end] < 0x80)
                ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            for (char16_t* q = out.data() + at; i < end; ++i)
                *q++ = p[i];
            continue;
        }
        // Length and valid range of the second byte for each lead byte (excludes overlong
        // forms, surrogates and code points above U+10FFFF).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
            // The narrowed bounds apply to the second byte alone. ED A0 80 would decode to the
            // surrogate U+D800; as A0 is above 0x9F the sequence stops after ED, and A0 and 80 are
            // then rejected as lead bytes, giving three U+FFFD.
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Take the longest well-formed prefix; an incomplete one becomes one U+FFFD.
        size_t used = 1;
        // For E2 82 41 the loop stops at 41 with used at 2: E2 82 becomes one U+FFFD and 41 is
        // decoded next as "A". The end of the input stops a sequence in the same way.
        while (used < length && i + used < n) {
            const unsigned char next = p[i + used];
            const bool ok = used == 1 ? (next >= low && next <= high) : IsContinuation(next);
            if (!ok)
                break;
            cp = (cp << 6) | (next & 0x3F);
            ++used;
        }
        if (used == length) {
            AppendUtf16(out, cp);
        } else {
            out.push_back(kReplacement);
        }
        i += used;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Just a starting size, since a single unit can need three bytes; the string grows when
    // necessary.
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                const uint32_t cp =
                    0x10000 + ((uint32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                AppendUtf8(out, cp);
                ++i;
            } else {
                // The unit after a lone high surrogate is not skipped, so it is converted in its
                // own right on the next pass.
                AppendUtf8(out, kReplacement);
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

size_t U16Length(const char16_t* text) {
    if (!text)
        return 0;
    return std::char_traits<char16_t>::length(text);
}

std::u16string U16FromPtr(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

std::u16string ToU16(int64_t value) {
    return Widen(ToAscii(value));
}

std::u16string ToU16(uint64_t value) {
    // The largest value has 20 digits, so to_chars cannot run out of room and ec needs no check.
    char buffer[24];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return Widen(std::string_view(buffer, ptr - buffer));
}

std::u16string ToHexU16(uint64_t value) {
    char buffer[24];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    (void)ec;
    return Widen(std::string_view(buffer, ptr - buffer));
}

std::u16string ToHexU16(uint64_t value, int digits, bool upper) {
    std::u16string hex = ToHexU16(value);
    if (upper) {
        for (char16_t& c : hex) {
            if (c >= u'a' && c <= u'f')
                c -= u'a' - u'A';
        }
    }
    // Pads but does not shorten: 0x12345 with 4 digits stays "12345". A digits value of zero or
    // less adds nothing.
    if (digits > 0 && hex.size() < static_cast<size_t>(digits))
        hex.insert(0, digits - hex.size(), u'0');
    return hex;
}

std::u16string ToU16(double value) {
    return Widen(ToAscii(value));
}

std::u16string ToU16Fixed(double value, int decimals) {
    // A negative count is taken as 0, so 2.6 then gives "3".
    if (decimals < 0)
        decimals = 0;
    return Widen(FormatDouble(value, std::chars_format::fixed, decimals));
}

std::string ToAscii(int64_t value) {
    char buffer[24];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, ptr);
}

std::string ToAscii(double value) {
    // 1234567.0 becomes "1.23457e+06", so large values do not keep all their digits.
    return FormatDouble(value, std::chars_format::general, 6);
}

std::optional<int64_t> ParseInt(std::u16string_view text) {
    // Base 10 only: "0x10" is refused because from_chars stops at the "x".
    return ParseWhole<int64_t>(text);
}

std::optional<uint64_t> ParseUInt(std::u16string_view text) {
    // A minus sign is refused, since from_chars accepts one for signed types only.
    return ParseWhole<uint64_t>(text);
}

std::optional<double> ParseDouble(std::u16string_view text) {
    return ParseWhole<double>(text);
}

int64_t ParseCInteger(std::u16string_view text, size_t* consumed) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'0') {
        // The prefix counts only when a hexadecimal digit follows. "0xg" falls to base 8 instead
        // and reads as 0 with one character consumed.
        if (i + 2 < n && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
            DigitValue(text[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            // The leading "0" is not skipped, so that "0" alone still counts as a number. "08"
            // reads as 0 and stops before the 8.
            base = 8;
        }
    }
    // Magnitude saturates at 2^64 - 1; the result then clamps as strtoll's does.
    uint64_t magnitude = 0;
    bool overflow = false;
    const size_t first = i;
    while (i < n) {
        const int d = DigitValue(text[i]);
        if (d >= base)
            break;
        // Tests for overflow before multiplying, as the product itself would wrap. In base 10 with
        // d = 6 the limit is 1844674407370955160, so 18446744073709551616 is caught at its last
        // digit. The loop goes on after an overflow so that *consumed covers the whole run of
        // digits.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / base) {
            overflow = true;
        } else {
            magnitude = magnitude * base + d;
        }
        ++i;
    }
    // No digit was read, so blanks and a sign already passed over do not count as consumed.
    if (i == first) {
        if (consumed)
            *consumed = 0;
        return 0;
    }
    if (consumed)
        *consumed = i;
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        // The negative range reaches one further, to 2^63. That magnitude is returned as the
        // minimum directly, because it does not fit in int64_t and could not be negated after the
        // cast.
        if (overflow || magnitude > kMaxPositive + 1)
            return std::numeric_limits<int64_t>::min();
        return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                             : -static_cast<int64_t>(magnitude);
    }
    if (overflow || magnitude > kMaxPositive)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(magnitude);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Folding maps one unit to one unit, so texts of different lengths cannot match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

WLine& WLine::operator<<(std::string_view text) {
    m_text.append(Utf8ToUtf16(text));
    return *this;
}

WLine& WLine::operator<<(long long value) {
    // The cast picks one ToU16 overload. Where int64_t is long, a plain long long would match
    // several of them equally well and not compile.
    m_text.append(ToU16(static_cast<int64_t>(value)));
    return *this;
}

WLine& WLine::operator<<(unsigned long long value) {
    m_text.append(ToU16(static_cast<uint64_t>(value)));
    return *this;
}

WLine& WLine::operator<<(double value) {
    m_text.append(ToU16(value));
    return *this;
}

WLine& WLine::operator<<(Hex h) {
    // Adds no "0x"; a caller that wants the prefix writes it as a separate piece.
    m_text.append(ToHexU16(h.value));
    return *this;
}

WLine& WLine::operator<<(HexPad h) {
    m_text.append(ToHexU16(h.value, h.digits, h.upper));
    return *this;
}

WLine& WLine::operator<<(const void* p) {
    m_text.append(u"0x");
    // A null pointer comes out as "0x0".
    m_text.append(ToHexU16(reinterpret_cast<uintptr_t>(p)));
    return *this;
}

}  // namespace plat
