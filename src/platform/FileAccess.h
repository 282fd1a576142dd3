// Plain file access through descriptors: opening with Windows-style access and creation
// values, reading, writing and moving the file position, the file size, a byte-range lock
// tried once without waiting, and renaming and deleting by path.
//
// Every function that can fail returns false (or an invalid descriptor) and sets the calling
// thread's last error (Win32ErrorFromErrno). Paths are UTF-16 with "/" between names.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/FileDescriptor.h"

namespace plat {

// Another open of the file holds it (the error an open gets from a file in use).
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;

// Access bits.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
// Sharing bits. Nothing on this platform enforces them; callers that need a writer to hold
// a file alone lock a byte of it.
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
// Creation dispositions.
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
// Origins of a move of the file position.
inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2;

// Opens a file with GENERIC_READ and/or GENERIC_WRITE access. CREATE_NEW fails when the file
// exists; CREATE_ALWAYS and OPEN_ALWAYS create a missing file; OPEN_EXISTING and
// TRUNCATE_EXISTING need an existing one. The file is never truncated here: a caller that
// asked for CREATE_ALWAYS or TRUNCATE_EXISTING truncates with SetFileSize once it holds
// whatever lock protects the file. A directory is refused (ERROR_ACCESS_DENIED).
CFileDescriptor OpenFile(std::u16string_view path, uint32_t access, uint32_t disposition);

// Locks a byte range of an open file for this open file description without waiting: an
// exclusive lock on a descriptor open for writing, a shared one on a read-only descriptor.
// False with ERROR_LOCK_VIOLATION when another open holds a conflicting lock. The lock is
// released when the descriptor is closed (or by unlocking the same range).
bool TryLockFileRange(int fd, uint64_t offset, uint64_t length);

// Whether the path names the file open on the descriptor (it may have been renamed or
// deleted since it was opened). False without a last error when it does not.
bool IsFileAtPath(int fd, std::u16string_view path);

bool GetFileSize(int fd, uint64_t* size);
bool SetFileSize(int fd, uint64_t size);

// Read and write at the descriptor's position, moving it. A read reports fewer bytes than
// asked for only at the end of the file; a write succeeds only when every byte is written.
bool ReadFile(int fd, void* buffer, uint32_t count, uint32_t* read);
bool WriteFile(int fd, const void* buffer, uint32_t count, uint32_t* written);
// Moves the descriptor's position from FILE_BEGIN, FILE_CURRENT or FILE_END.
bool SetFilePointer(int fd, int64_t distance, uint32_t origin, uint64_t* position);

// Gives a file a new name, never replacing a file of that name (ERROR_ALREADY_EXISTS).
// Where the file system cannot rename that way, the file gets the new name as a second
// link and then loses the old one.
bool MoveFileNoReplace(std::u16string_view from, std::u16string_view to);
bool DeleteFile(std::u16string_view path);

// Creates a new, uniquely named file in the folder (name = prefix + six random characters),
// exclusively and readable and writable by the owner alone (0600), open for writing.
// out_path receives its full path. An invalid descriptor (with the last error) on failure.
CFileDescriptor CreateUniqueFile(std::u16string_view folder, std::u16string_view prefix,
                                 std::u16string& out_path);

}  // namespace plat
