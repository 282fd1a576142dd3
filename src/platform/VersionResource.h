// The version resource of the library: product texts and the four-part product version,
// compiled into the library by the build (see BuildInfo.h.in).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct VersionTranslation {
    uint16_t language;
    uint16_t codePage;
};

struct VersionResource {
    // Product version: major, minor, build, revision.
    uint16_t productVersion[4] = {0, 0, 0, 0};
    // File version (kept for completeness; readers use the product version).
    uint16_t fileVersion[4] = {0, 0, 0, 0};
    std::vector<VersionTranslation> translations;
    // Texts of the string block of the first translation. Empty texts are absent values.
    std::u16string productName;
    std::u16string comments;
};

// The library's own version resource (language 0x409, code page 0x4B0).
VersionResource GetLibraryVersionResource();

}  // namespace plat
