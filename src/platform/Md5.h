// MD5 digests (libmd).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace plat {

std::array<uint8_t, 16> Md5Digest(const void* data, size_t size);

}  // namespace plat
