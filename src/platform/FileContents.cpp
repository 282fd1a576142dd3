/*
 * Reads a file through one descriptor, which CFileDescriptor closes on each return path. The
 * reported size sets only the first buffer; a read loop then fills and grows it until end of file
 * or one byte past the limit. That extra byte tells a file of exactly maxBytes from a longer one,
 * and the vector is cut to the bytes read at the end.
 */
#include "platform/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/Text.h"

namespace plat {

uint32_t ReadFileContents(const std::u16string& path, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    const std::string name = Utf16ToUtf8(path);
    CFileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        return Win32ErrorFromErrno(errno);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        return Win32ErrorFromErrno(errno);
    if (S_ISDIR(info.st_mode))
        return ERROR_DIRECTORY;
    // The size is a hint only (a growing file, or one whose size the system cannot tell):
    // reading goes on to the end, and never beyond maxBytes + 1.
    try {
        const size_t hint = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
        // The spare byte lets the end be seen without growing: a 100-byte file gets 101 bytes, and
        // the second read returns 0.
        out.resize(hint < maxBytes ? hint + 1 : maxBytes + 1);
        size_t filled = 0;
        while (true) {
            if (filled == out.size()) {
                if (out.size() > maxBytes)
                    break;
                // Doubling keeps regrowth rare, and the 4096 helps tiny buffers: 101 becomes 4298,
                // unless the limit is lower.
                out.resize(std::min(maxBytes + 1, out.size() * 2 + 4096));
            }
            const ssize_t n = ::read(file.Get(), out.data() + filled, out.size() - filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const uint32_t error = Win32ErrorFromErrno(errno);
                out.clear();
                return error;
            }
            if (n == 0)
                break;
            filled += static_cast<size_t>(n);
        }
        if (filled > maxBytes) {
            out.clear();
            return ERROR_MORE_DATA;
        }
        out.resize(filled);
    } catch (const std::bad_alloc&) {
        out.clear();
        out.shrink_to_fit();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

}  // namespace plat
