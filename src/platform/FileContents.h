// Reading a whole (small) file into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Reads the file at `path` into `out` (replacing what it held). Returns 0, or the Windows
// error number of the failure: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_DIRECTORY for a folder, ERROR_MORE_DATA for a file of more than `maxBytes` bytes,
// ERROR_NOT_ENOUGH_MEMORY, or the read's own error. `out` is empty after a failure.
uint32_t ReadFileContents(const std::u16string& path, size_t maxBytes, std::vector<uint8_t>& out);

}  // namespace plat
