/*
 * Implements Windows-style file calls on POSIX descriptors: callers open a file, then lock, size,
 * read, write or seek through its descriptor, while renaming and deleting work by path. UTF-16
 * paths are converted to UTF-8 at each system call, and failures pass through Fail into the
 * thread's last error. Opening never truncates, so a caller replacing a file's content opens it,
 * takes its lock and only then calls SetFileSize.
 */
#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace plat {

namespace {

std::string NativePath(std::u16string_view path) {
    return Utf16ToUtf8(path);
}

// Always returns false, so a failing function can set the last error and leave in one statement.
// Pass errno before any other call can overwrite it.
bool Fail(int err) {
    SetLastErrorFromErrno(err);
    return false;
}

}  // namespace

CFileDescriptor OpenFile(std::u16string_view path, uint32_t access, uint32_t disposition) {
    int flags = O_CLOEXEC;
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    // With neither access bit set the file is opened read-only.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case OPEN_EXISTING:
        case TRUNCATE_EXISTING:
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return CFileDescriptor();
    }
    int fd;
    do {
        // The mode matters only when the file is created, and the process umask still removes bits
        // from it. The converted path is a temporary that lives until the call ends.
        fd = ::open(NativePath(path).c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Fail(errno);
        return CFileDescriptor();
    }
    CFileDescriptor file(fd);
    // A read-only open of a directory succeeds on POSIX systems, so the type has to be checked on
    // the open descriptor.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Fail(errno);
        return CFileDescriptor();
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return CFileDescriptor();
    }
    return file;
}

bool TryLockFileRange(int fd, uint64_t offset, uint64_t length) {
    constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    // Must come before the subtraction below, which would wrap around for a larger offset.
    if (offset > kMaxOffset)
        return Fail(EINVAL);
    // fcntl grants a shared lock only on a descriptor open for reading and an exclusive one only
    // if it is open for writing, so the lock type follows the open mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return Fail(errno);
    // The braces zero l_pid as well, which F_OFD_SETLK requires.
    struct flock range {};
    range.l_type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    // 0 is fcntl's "up to the end and beyond".
    range.l_len = length > kMaxOffset - offset ? 0 : static_cast<off_t>(length);
    // The lock belongs to the open file description, not the process, so two separate opens in one
    // process also conflict.
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
        return true;
    const int err = errno;
    // Either errno may signal a conflict; left as it is, EACCES would be reported as
    // ERROR_ACCESS_DENIED.
    return Fail(err == EACCES ? EAGAIN : err);
}

bool IsFileAtPath(int fd, std::u16string_view path) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0)
        return Fail(errno);
    if (::stat(NativePath(path).c_str(), &named) != 0)
        return false;
    // An inode number is unique only within its device, so both must match.
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool GetFileSize(int fd, uint64_t* size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Fail(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool SetFileSize(int fd, uint64_t size) {
    // off_t is signed, so a larger size would turn negative in the cast.
    if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return Fail(EINVAL);
    int result;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0 || Fail(errno);
}

// Repeats short reads until the count is reached or the file ends. With 60 bytes left and 100
// asked for, it reads 60, then gets 0, and returns true with 60 reported. After an error the bytes
// already read are still reported.
bool ReadFile(int fd, void* buffer, uint32_t count, uint32_t* read) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *read = done;
            return Fail(errno);
        }
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    *read = done;
    return true;
}

bool WriteFile(int fd, const void* buffer, uint32_t count, uint32_t* written) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno and would loop forever, so it is treated as a full
        // disk.
        if (n <= 0) {
            *written = done;
            return Fail(n < 0 ? errno : ENOSPC);
        }
        done += static_cast<uint32_t>(n);
    }
    *written = done;
    return true;
}

bool SetFilePointer(int fd, int64_t distance, uint32_t origin, uint64_t* position) {
    // Any origin other than FILE_CURRENT and FILE_END counts from the beginning.
    const int whence = origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : SEEK_SET;
    const off_t result = ::lseek(fd, static_cast<off_t>(distance), whence);
    if (result < 0)
        return Fail(errno);
    *position = static_cast<uint64_t>(result);
    return true;
}

bool MoveFileNoReplace(std::u16string_view from, std::u16string_view to) {
    const std::string source = NativePath(from);
    const std::string target = NativePath(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    const int err = errno;
    // File systems (and kernels) without the no-replace rename: a second link, which also
    // never replaces a file, and then the old name removed.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return Fail(err);
    if (::link(source.c_str(), target.c_str()) != 0)
        return Fail(errno);
    // If this fails, the result is false although the file already has its new name as well as the
    // old one.
    if (::unlink(source.c_str()) != 0)
        return Fail(errno);
    return true;
}

bool DeleteFile(std::u16string_view path) {
    return ::unlink(NativePath(path).c_str()) == 0 || Fail(errno);
}

}  // namespace plat

namespace plat {

CFileDescriptor CreateUniqueFile(std::u16string_view folder, std::u16string_view prefix,
                                 std::u16string& out_path) {
    std::string path = Utf16ToUtf8(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    // mkostemp needs the six X characters at the very end and overwrites them in place, which is
    // why the path is a modifiable string and is converted for out_path only afterwards.
    path += Utf16ToUtf8(prefix) + "XXXXXX";
    // mkostemp creates the file with O_EXCL and mode 0600.
    CFileDescriptor fd(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        SetLastError(Win32ErrorFromErrno(errno));
        return fd;
    }
    out_path = Utf8ToUtf16(path);
    return fd;
}

}  // namespace plat
