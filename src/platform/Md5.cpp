/*
 * Hashes a whole buffer in one call with libmd; with size 0 the update is skipped, so data may be
 * null.
 */
#include "platform/Md5.h"

#include <md5.h>

namespace plat {

std::array<uint8_t, 16> Md5Digest(const void* data, size_t size) {
    static_assert(MD5_DIGEST_LENGTH == 16, "an MD5 digest has 16 bytes");
    MD5_CTX context;
    MD5Init(&context);
    if (size > 0)
        MD5Update(&context, static_cast<const uint8_t*>(data), size);
    std::array<uint8_t, 16> digest{};
    MD5Final(digest.data(), &context);
    return digest;
}

}  // namespace plat
