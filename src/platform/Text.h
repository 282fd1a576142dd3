// UTF-8 / UTF-16 conversion, locale-independent number formatting and parsing, and the
// line builder used for log lines.
//
// Internal text is std::u16string (UTF-16). Conversions replace every ill-formed sequence
// (a lone surrogate, a truncated or overlong UTF-8 sequence) by U+FFFD and never read past
// the end of their input. Numbers are always formatted and parsed in the C locale, whatever
// locale the host process runs with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 text (a null pointer has length 0).
size_t U16Length(const char16_t* text);
// Copy of a NUL-terminated UTF-16 text (empty for a null pointer).
std::u16string U16FromPtr(const char16_t* text);

// Decimal texts of integers.
std::u16string ToU16(int64_t value);
std::u16string ToU16(uint64_t value);
inline std::u16string ToU16(int32_t value) {
    return ToU16(static_cast<int64_t>(value));
}
inline std::u16string ToU16(uint32_t value) {
    return ToU16(static_cast<uint64_t>(value));
}
// Lower-case hexadecimal without leading zeros ("2f").
std::u16string ToHexU16(uint64_t value);
// Upper-case or lower-case hexadecimal padded to a number of digits ("0000002F").
std::u16string ToHexU16(uint64_t value, int digits, bool upper);
// A double as the stream default writes it: six significant digits, %g style ("0.001", "12.5").
std::u16string ToU16(double value);
// A double with a fixed number of decimals ("1.50").
std::u16string ToU16Fixed(double value, int decimals);

std::string ToAscii(int64_t value);
std::string ToAscii(double value);  // %g style, six significant digits

// Parses a whole text as a number (C locale, no surrounding blanks); nullopt otherwise.
std::optional<int64_t> ParseInt(std::u16string_view text);
std::optional<uint64_t> ParseUInt(std::u16string_view text);
std::optional<double> ParseDouble(std::u16string_view text);

// Reads an integer the way the C library's strtol with base 0 does: leading blanks skipped,
// an optional sign, then decimal, hexadecimal after "0x"/"0X" or octal after a leading "0".
// Returns the value and sets *consumed to the number of characters used (0 when no number
// could be read).
int64_t ParseCInteger(std::u16string_view text, size_t* consumed);

// ASCII case-insensitive comparison (registry key names and the like).
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// Formatting helpers for the line builder.
struct Hex {  // lower-case hexadecimal without leading zeros
    uint64_t value;
};
struct HexPad {  // hexadecimal padded to `digits` digits
    uint64_t value;
    int digits;
    bool upper;
};

// Builds one line of UTF-16 text from pieces. The standard char16_t streams write nothing
// for numbers, so every piece is converted here, locale-independently.
class WLine {
  public:
    WLine& operator<<(std::u16string_view text) {
        m_text.append(text);
        return *this;
    }
    WLine& operator<<(const std::u16string& text) {
        m_text.append(text);
        return *this;
    }
    WLine& operator<<(const char16_t* text) {
        if (text)
            m_text.append(text);
        return *this;
    }
    WLine& operator<<(char16_t ch) {
        m_text.push_back(ch);
        return *this;
    }
    // Narrow text is UTF-8 (plain ASCII in practice).
    WLine& operator<<(std::string_view text);
    WLine& operator<<(const std::string& text) { return *this << std::string_view(text); }
    WLine& operator<<(const char* text) { return text ? *this << std::string_view(text) : *this; }
    WLine& operator<<(char ch) { return *this << std::string_view(&ch, 1); }
    WLine& operator<<(bool value) { return *this << (value ? 1 : 0); }
    WLine& operator<<(int value) { return *this << static_cast<long long>(value); }
    WLine& operator<<(long value) { return *this << static_cast<long long>(value); }
    WLine& operator<<(long long value);
    WLine& operator<<(unsigned value) { return *this << static_cast<unsigned long long>(value); }
    WLine& operator<<(unsigned long value) {
        return *this << static_cast<unsigned long long>(value);
    }
    WLine& operator<<(unsigned long long value);
    WLine& operator<<(double value);
    WLine& operator<<(Hex h);
    WLine& operator<<(HexPad h);
    // Pointers are written as "0x" followed by lower-case hexadecimal.
    WLine& operator<<(const void* p);

    const std::u16string& str() const { return m_text; }
    std::u16string take() { return std::move(m_text); }

  private:
    std::u16string m_text;
};

}  // namespace plat
