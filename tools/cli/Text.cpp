/*
 * Converts between UTF-16 and UTF-8 and formats GUIDs, names and numbers, leaving the encoding and
 * GUID parsing to the platform layer.
 */
#include "Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/Guid.h"
#include "platform/Text.h"

namespace cli {

std::string Utf8(const char16_t* text) {
    return text ? plat::Utf16ToUtf8(text) : std::string();
}

std::u16string Utf16(std::string_view text) {
    return plat::Utf8ToUtf16(text);
}

std::string GuidText(const TAVRIN_GUID& guid) {
    return plat::Utf16ToUtf8(plat::GuidToString(guid));
}

bool ParseGuid(std::string_view text, TAVRIN_GUID& out) {
    // 38 is the 36 characters of a GUID plus two braces. A text with only one brace is passed on
    // unchanged.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    return plat::UuidFromString(Utf16(text), out);
}

std::string Lower(std::string text) {
    // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string ShortNumber(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 2);
    // A number too long for the buffer, such as 1e100, ends here.
    if (error != std::errc())
        return std::to_string(value);
    std::string text(buffer, end);
    // 720 becomes "720.00", then "720.", then "720"; infinity has no point and stays as it is.
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    // -0.001 rounds to "-0.00" and is cut to "-0", so the sign is dropped here.
    return text == "-0" ? "0" : text;
}

}  // namespace cli
