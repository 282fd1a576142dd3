// GUIDs: the binary layout, the registry text form and time-based creation.
#pragma once

#include <string>
#include <string_view>

#include "tavrin/tavrin.h"

namespace plat {

using GUID = TAVRIN_GUID;

inline constexpr GUID GUID_NULL{};

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
bool operator<(const GUID& a, const GUID& b);  // byte order, for maps
bool IsNilGuid(const GUID& g);

// Registry form: braces and upper-case hexadecimal, "{3273E780-FBF7-4B98-8A05-C24ADFCBB895}".
std::u16string GuidToString(const GUID& g);
// The same without braces.
std::u16string GuidToBareString(const GUID& g);

// The standard string-to-UUID conversion: exactly 36 characters "xxxxxxxx-xxxx-xxxx-xxxx-
// xxxxxxxxxxxx" (either case, no braces). False for anything else.
bool UuidFromString(std::u16string_view text, GUID& out);

// How GUID texts are read from documents and settings: the first character is skipped
// (normally "{") and the next 36 are parsed with UuidFromString. A text shorter than 37
// characters, or one that does not parse, gives the nil GUID. Never reads past the text.
GUID GuidFromText(std::u16string_view text);

// A new time-based GUID (libuuid's time-based generator).
GUID UuidCreateSequential();

}  // namespace plat
