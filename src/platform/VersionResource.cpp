/*
 * Fills a new VersionResource from the build's constants on each call and returns it by value.
 */
#include "platform/VersionResource.h"

#include "BuildInfo.h"

namespace plat {

VersionResource GetLibraryVersionResource() {
    VersionResource resource;
    const uint16_t version[4] = {TAVRIN_BUILD_VERSION_MAJOR, TAVRIN_BUILD_VERSION_MINOR,
                                 TAVRIN_BUILD_VERSION_BUILD, TAVRIN_BUILD_VERSION_REVISION};
    // Both versions get the same four parts, as they come from one set of constants.
    for (int i = 0; i < 4; ++i) {
        resource.productVersion[i] = version[i];
        resource.fileVersion[i] = version[i];
    }
    resource.translations.push_back({0x409, 0x4B0});
    resource.productName = TAVRIN_BUILD_PRODUCT_NAME;
    resource.comments = TAVRIN_BUILD_COMMENTS;
    return resource;
}

}  // namespace plat
