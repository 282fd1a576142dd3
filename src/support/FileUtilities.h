// Path and folder utilities, a file deleted when its holder ends and a byte-range lock held
// for a scope. Paths are UTF-16 with "/" between names. Failures are reported through the
// diagnostic facility (DBUG_Functions), never the library log.
//
// Paths: the root folder "/" corresponds to a drive of the original path rules, so
// GetDirectoryPart gives "" for it (as a drive gives its bare name): the directory part of
// "/file.txt" is "", of "/a/file.txt" "/a"; appending "/" + name always names a path below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

// The folder of a path, walked up `levels` times. A path that is not an existing directory
// loses its last name first; one trailing "/" is removed. When fewer levels exist than asked
// for, a Warning record "Could not walk up all requested directory levels (<levels>) for:
// <path>" and what is left (for "/a/b/file.txt" and 5 levels: "").
std::u16string GetDirectoryPart(std::u16string_view path, int32_t levels);

// The last name of a path, with its extension ("" when the path ends with "/").
std::u16string GetFileName(std::u16string_view path);

// Creates a folder and its missing parents. 0 when the folder exists afterwards; E_FAIL when
// the path or a parent is something other than a folder (Error record "<path> is not a
// directory."); the system error as an HRESULT when a folder cannot be created. Never throws.
plat::HRESULT MakeFolder(std::u16string_view path);

// Deletes the file when it ends (unless the path is empty). A failed delete is reported as
// an Error record; the destructor never throws.
class CAutoDeleteFile {
  public:
    explicit CAutoDeleteFile(std::u16string path) : m_sPath(std::move(path)) {}
    ~CAutoDeleteFile();
    CAutoDeleteFile(const CAutoDeleteFile&) = delete;
    CAutoDeleteFile& operator=(const CAutoDeleteFile&) = delete;

    const std::u16string& GetPath() const { return m_sPath; }

  private:
    std::u16string m_sPath;
};

// Holds a lock on a byte range of an open file (a file descriptor) for its life: tries once
// without waiting, then waits for it. The lock belongs to this open file description, so two
// locks of the same range through different descriptors exclude each other also inside one
// process (as locks of file handles do), and closing another descriptor of the same file
// does not drop it. A descriptor open for writing takes an exclusive lock; one open for
// reading only a shared lock, which still waits for every exclusive holder.
// A lock that cannot be taken raises the COM error of the system error; a failed unlock is
// reported as an Error record (the destructor never throws). A range of length 0 locks
// nothing; a range reaching beyond the largest file offset locks to the end.
class CAutoFileLock {
  public:
    CAutoFileLock(int file, uint32_t offsetLow, uint32_t offsetHigh, uint32_t lengthLow,
                  uint32_t lengthHigh);
    ~CAutoFileLock();
    CAutoFileLock(const CAutoFileLock&) = delete;
    CAutoFileLock& operator=(const CAutoFileLock&) = delete;

  private:
    int m_hFile;
    uint32_t m_nOffsetLow;
    uint32_t m_nOffsetHigh;
    uint32_t m_nLengthLow;
    uint32_t m_nLengthHigh;
};

// An owned file descriptor under the name the transport uses (plat::CFileDescriptor is the
// holder; prefer it in new code).
class CAutoFileDescriptor : public plat::CFileDescriptor {
  public:
    using plat::CFileDescriptor::CFileDescriptor;
    int get() const { return Get(); }
    bool valid() const { return Valid(); }
};
