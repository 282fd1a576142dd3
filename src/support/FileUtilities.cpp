/*
 * Works on paths, folders and file locks through POSIX calls, with UTF-16 paths converted to UTF-8
 * at each call. Failing system calls are turned from errno into HRESULTs; folder creation returns
 * them, while taking a lock raises them as COM errors. Two scope objects delete a file or release
 * a byte range in their destructors, where failures are logged and never thrown.
 */
#include "support/FileUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "platform/Text.h"
#include "support/DBUG_Functions.h"

namespace {

std::string NativePath(std::u16string_view path) {
    return plat::Utf16ToUtf8(path);
}

// stat follows symbolic links, so a link to a directory counts as one. An empty path is never a
// directory.
bool IsExistingDirectory(std::u16string_view path) {
    struct stat st {};
    return !path.empty() && ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What MakeFolder answers for a path that exists already; nullopt when it does not exist.
std::optional<plat::HRESULT> ExistingFolderResult(std::u16string_view path) {
    struct stat st {};
    // Any failure of stat counts as "does not exist", a denied access included; the mkdir that
    // follows then gives the actual error.
    if (path.empty() || ::stat(NativePath(path).c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        return plat::S_OK;
    DBUG_RECORD(DBUG_LEVEL_ERROR, path, u" is not a directory.");
    return plat::E_FAIL;
}

// Takes the errno value as an argument so that callers can save it before other calls overwrite
// it.
plat::HRESULT LastSystemError(int err) {
    return plat::HResultFromWin32(plat::SetLastErrorFromErrno(err));
}

// The byte range of a lock as fcntl wants it; false when the offset cannot be given.
bool LockRange(uint32_t offsetLow, uint32_t offsetHigh, uint32_t lengthLow, uint32_t lengthHigh,
               struct flock& range) {
    constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    // The halves form one 64-bit number: high 1 and low 0 give 4294967296.
    const uint64_t offset = static_cast<uint64_t>(offsetHigh) << 32 | offsetLow;
    const uint64_t length = static_cast<uint64_t>(lengthHigh) << 32 | lengthLow;
    // This check also keeps the subtraction below from wrapping around.
    if (offset > kMaxOffset)
        return false;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    // 0 is fcntl's "up to the end and beyond".
    range.l_len = length > kMaxOffset - offset ? 0 : static_cast<off_t>(length);
    // Open-file-description locks require a process number of 0.
    range.l_pid = 0;
    return true;
}

// Sets an open-file-description lock, repeating a wait that a signal interrupted.
int SetLock(int fd, int command, struct flock& range) {
    int result;
    // Only the waiting command is repeated after a signal; the result of a non-waiting attempt
    // goes straight back to the caller.
    do {
        result = ::fcntl(fd, command, &range);
    } while (result != 0 && errno == EINTR && command == F_OFD_SETLKW);
    return result;
}

}  // namespace

// Reduces a path to its directory, then removes `levels` more parts. For a file "/a/b/f.txt" and 1
// level: "/a/b/", then "/a/b", then "/a". An existing directory is kept whole at first, so "/a/b"
// with 1 level also gives "/a".
std::u16string GetDirectoryPart(std::u16string_view path, int32_t levels) {
    DBUG_TRACE_GUARD(guard);
    std::u16string text(path);
    if (!IsExistingDirectory(path)) {
        const size_t slash = text.rfind(u'/');
        text.resize(slash == std::u16string::npos ? 0 : slash + 1);
    }
    if (!text.empty() && text.back() == u'/')
        text.pop_back();
    if (levels < 1)
        return text;
    for (int32_t i = 0; i < levels; ++i) {
        const size_t slash = text.rfind(u'/');
        // With no slash left, the walk stops with a warning and returns what remains: "/a/b" as a
        // directory with 3 levels goes to "/a", then to an empty text, and ends there.
        if (slash == std::u16string::npos) {
            DBUG_RECORD(DBUG_LEVEL_WARNING, u"Could not walk up all requested directory levels (",
                        levels, u") for:", path);
            break;
        }
        text.resize(slash);
    }
    return text;
}

std::u16string GetFileName(std::u16string_view path) {
    DBUG_TRACE_GUARD(guard);
    const size_t slash = path.rfind(u'/');
    // A path that ends in "/" gives an empty name.
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// Creates missing parents by calling itself on the shortened path. If only "/a" exists, "/a/b/c"
// leads to "/a/b", which finds "/a" present and is created, and then "/a/b/c" follows.
plat::HRESULT MakeFolder(std::u16string_view path) {
    DBUG_TRACE_GUARD(guard);
    if (const auto existing = ExistingFolderResult(path))
        return *existing;
    // The parent first; the root ("/" at position 0) always exists.
    const size_t slash = path.rfind(u'/');
    if (slash != std::u16string_view::npos && slash > 0) {
        const plat::HRESULT hr = MakeFolder(path.substr(0, slash));
        if (plat::Failed(hr))
            return hr;
        // Needed for a trailing slash: for "/a/b/" the parent step has just made "/a/b", so the
        // folder exists now and mkdir would fail.
        if (const auto existing = ExistingFolderResult(path))
            return *existing;
    }
    try {
        if (::mkdir(NativePath(path).c_str(), 0777) != 0) {
            // Saved at once, because the calls below may change errno.
            const int err = errno;
            // Another thread or process may have made it in the meantime.
            if (err == EEXIST && IsExistingDirectory(path))
                return plat::S_OK;
            const plat::HRESULT hr = LastSystemError(err);
            DBUG_RECORD(DBUG_LEVEL_ERROR, u"Could not create directory ", path);
            // Raised to be caught just below, so the caller receives an HRESULT and the error is
            // logged on both occasions.
            DBUG_ISSUE_COM_ERROR(hr);
        }
    } catch (const plat::CComError& e) {
        return DBUG_REPORT_COM_ERROR(guard, e);
    }
    return plat::S_OK;
}

CAutoDeleteFile::~CAutoDeleteFile() {
    // An empty path means that there is nothing to delete.
    if (m_sPath.empty())
        return;
    try {
        if (::unlink(NativePath(m_sPath).c_str()) != 0) {
            DBUG_LogComErrorIssue(TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION, m_sPath.c_str(),
                                  LastSystemError(errno));
        }
    } catch (...) {
        // Nothing may leave a destructor; the record is all there is to report with.
    }
}

CAutoFileLock::CAutoFileLock(int file, uint32_t offsetLow, uint32_t offsetHigh, uint32_t lengthLow,
                             uint32_t lengthHigh)
    : m_hFile(file),
      m_nOffsetLow(offsetLow),
      m_nOffsetHigh(offsetHigh),
      m_nLengthLow(lengthLow),
      m_nLengthHigh(lengthHigh) {
    // A zero length locks nothing, although fcntl would read 0 as "to the end of the file". The
    // destructor makes the same test.
    if (m_nLengthLow == 0 && m_nLengthHigh == 0)
        return;
    const int flags = ::fcntl(m_hFile, F_GETFL);
    if (flags < 0)
        DBUG_ISSUE_COM_ERROR(LastSystemError(errno));
    struct flock range {};
    if (!LockRange(m_nOffsetLow, m_nOffsetHigh, m_nLengthLow, m_nLengthHigh, range))
        DBUG_ISSUE_COM_ERROR(LastSystemError(EINVAL));
    // A write lock needs a descriptor open for writing, so a read-only one gets a shared read lock
    // instead.
    range.l_type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    // Tried without waiting first, so that the wait can be recorded. Any failure leads to the
    // waiting call, which raises if the cause is a real error.
    if (SetLock(m_hFile, F_OFD_SETLK, range) == 0)
        return;
    DBUG_RECORD(DBUG_LEVEL_DEBUG, u"Waiting for lock of file");
    if (SetLock(m_hFile, F_OFD_SETLKW, range) != 0)
        DBUG_ISSUE_COM_ERROR(LastSystemError(errno));
}

CAutoFileLock::~CAutoFileLock() {
    if (m_nLengthLow == 0 && m_nLengthHigh == 0)
        return;
    try {
        struct flock range {};
        // Builds the same range as the constructor, which has already accepted these values. The
        // descriptor is not owned here and must stay open until this point.
        LockRange(m_nOffsetLow, m_nOffsetHigh, m_nLengthLow, m_nLengthHigh, range);
        range.l_type = F_UNLCK;
        if (SetLock(m_hFile, F_OFD_SETLK, range) != 0) {
            DBUG_LogComErrorIssue(TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION, nullptr,
                                  LastSystemError(errno));
        }
    } catch (...) {
        // Nothing may leave a destructor; the record is all there is to report with.
    }
}
