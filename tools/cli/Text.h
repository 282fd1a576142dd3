// Text conversions between the library's UTF-16 texts and the tool's UTF-8 output, and the
// number and GUID forms the tool prints.
#pragma once

#include <string>
#include <string_view>

#include "tavrin/tavrin.h"

namespace cli {

// A NUL-terminated UTF-16 text of a library record as UTF-8 (empty for a null pointer).
std::string Utf8(const char16_t* text);
std::u16string Utf16(std::string_view text);

// Registry form: "{3273E780-FBF7-4B98-8A05-C24ADFCBB895}".
std::string GuidText(const TAVRIN_GUID& guid);
// Reads a GUID with or without its braces; false when the text is no GUID.
bool ParseGuid(std::string_view text, TAVRIN_GUID& out);

// ASCII letters in lower case (names the tool compares without regard to case).
std::string Lower(std::string text);

// A number for a table: at most two decimals, trailing zeros dropped ("720", "11.69").
std::string ShortNumber(double value);

}  // namespace cli
