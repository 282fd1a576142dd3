// GUIDs: the binary layout, the registry text form and time-based creation.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "tavrin/tavrin.h"

// The comparisons live beside TAVRIN_GUID (the global namespace) so that argument-dependent
// lookup finds them from every namespace, std::map and std::less included.
inline bool operator==(const TAVRIN_GUID& a, const TAVRIN_GUID& b) {
    return std::memcmp(&a, &b, sizeof(TAVRIN_GUID)) == 0;
}
inline bool operator!=(const TAVRIN_GUID& a, const TAVRIN_GUID& b) {
    return !(a == b);
}
bool operator<(const TAVRIN_GUID& a, const TAVRIN_GUID& b);  // byte order, for maps

namespace plat {

using GUID = TAVRIN_GUID;
using ::operator==;
using ::operator!=;
using ::operator<;

inline constexpr GUID GUID_NULL{};

inline bool IsNilGuid(const GUID& g) {
    return g == GUID_NULL;
}

// Registry form: braces and upper-case hexadecimal, "{3273E780-FBF7-4B98-8A05-C24ADFCBB895}".
std::u16string GuidToString(const GUID& g);
// The same without braces.
std::u16string GuidToBareString(const GUID& g);

// The standard string-to-UUID conversion: exactly 36 characters "xxxxxxxx-xxxx-xxxx-xxxx-
// xxxxxxxxxxxx" (either case, no braces). False for anything else (out is then unchanged).
bool UuidFromString(std::u16string_view text, GUID& out);

// How GUID texts are read from documents and settings: the first character is skipped
// (normally "{") and the next 36 are parsed with UuidFromString. A text shorter than 37
// characters, or one that does not parse, gives the nil GUID. Never reads past the text.
GUID GuidFromText(std::u16string_view text);

// A new time-based GUID (libuuid's time-based generator). Its text is the one libuuid
// writes for the same UUID: Data1, Data2 and Data3 are the first 4, 2 and 2 bytes of the
// UUID's big-endian form.
GUID UuidCreateSequential();

}  // namespace plat
