// The file object behind every open TIFF: a descriptor with its own position, handed to
// libtiff through client procedures.
//
// A file opened with write access holds a lock on its byte 0 until it is closed. The lock is
// tried once: while another open holds the file, Init fails with ERROR_SHARING_VIOLATION
// (a second writer never waits, never truncates and so never damages the first). A file
// that is to be emptied is truncated only after the lock is held, and only when its path
// still names the locked file (a writer that finished may have renamed or deleted it in the
// meantime). A file opened for reading takes the same lock (shared) and releases it at once,
// so a reader waits until no writer holds the file; each read locks the range it reads for
// the duration of the call.
//
// Failures are written as diagnostic records and raised as COM errors (Init) or returned as
// false with the calling thread's last error set (Read, Write); a call on a file that is not
// open fails with E_FAIL as the last error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "support/FileUtilities.h"

class CNonCachedFile {
  public:
    CNonCachedFile() = default;
    ~CNonCachedFile() { Close(); }
    CNonCachedFile(const CNonCachedFile&) = delete;
    CNonCachedFile& operator=(const CNonCachedFile&) = delete;

    // Opens the file (plat::OpenFile's access and creation values; CREATE_ALWAYS and
    // TRUNCATE_EXISTING empty it once it is locked). Sharing, attributes, the staging buffer
    // size and the cached flag change nothing on this platform: the system's file cache
    // always serves, and the byte-0 lock keeps writers apart. A file that is open is closed
    // first. Failure: Error record "<path>: Can't open for mode=<access in decimal>" and the
    // COM error of the system error.
    void Init(std::u16string_view path, uint32_t access, uint32_t sharing, uint32_t disposition,
              uint32_t attributes, uint32_t stagingBufferSize, bool cached);

    // 0 bytes succeed at once. True also when fewer bytes than asked for remain to be read.
    bool Read(void* buffer, uint32_t count, uint32_t* out_pRead);
    bool Write(const void* buffer, uint32_t count, uint32_t* out_pWritten);
    // Moves the position (plat::FILE_BEGIN, FILE_CURRENT, FILE_END) and returns the new one;
    // UINT64_MAX when it cannot be moved (a negative position, a file not open).
    uint64_t Seek(int64_t offset, uint32_t origin);
    // The current size (0 when it cannot be taken).
    uint64_t GetFileSize();
    // Releases the lock and closes the descriptor; nothing when the file is not open.
    void Close() noexcept;
    bool IsOpen() const { return m_hFile.Valid(); }

    // The path the file was opened with.
    const std::u16string& GetPath() const { return m_sPath; }

  private:
    plat::HRESULT OpenLocked(uint32_t access, uint32_t disposition);

    std::u16string m_sPath;
    plat::CFileDescriptor m_hFile;
    uint64_t m_nFileSize = 0;
    uint64_t m_nPosition = 0;
    std::unique_ptr<CAutoFileLock> m_pLock;
};
