/*
 * Translates failures between errno values, Windows error numbers and HRESULTs, and turns an
 * HRESULT into message text. An errno goes through one of two maps, one for files, memory and
 * processes and one for sockets, because the same errno can need a different Windows number in
 * each. HResultFromWin32 can pack such a number into a failure HRESULT, and SystemErrorMessage
 * takes it apart again to find its text in the constant tables. The only mutable state is the last
 * error, which is kept per thread, so these functions need no lock.
 */
#include "platform/Errors.h"

#include <cerrno>
#include <cstdio>

#include "platform/Text.h"

namespace plat {

namespace {

// Each thread starts at ERROR_SUCCESS and sees only its own value, so an error set on one thread
// must be read on that same thread.
thread_local uint32_t t_lastError = ERROR_SUCCESS;

// One row of a message table. The texts are string literals, so a pointer to one stays valid for
// the whole run of the program.
struct MessageEntry {
    // A bare error number in kWin32Messages, but the full 32-bit HRESULT in kHResultMessages. A
    // lookup has to pass the form its table uses.
    uint32_t code;
    // Kept as plain ASCII, which is valid UTF-8, because SystemErrorMessage passes it through
    // Utf8ToUtf16.
    const char* text;
};

// Texts of the Windows system errors the layer produces (FACILITY_WIN32 HRESULTs carry the
// same numbers in their low 16 bits).
constexpr MessageEntry kWin32Messages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {WSAEBADF, "The file handle supplied is not valid."},
    {WSAEACCES,
     "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {WSAEFAULT,
     "The system detected an invalid pointer address in attempting to use a pointer argument in "
     "a call."},
    {WSAEINVAL, "An invalid argument was supplied."},
    {WSAEMFILE, "Too many open sockets."},
    {WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately."},
    {WSAEINPROGRESS, "A blocking operation is currently executing."},
    {WSAEALREADY,
     "An operation was attempted on a non-blocking socket that already had an operation in "
     "progress."},
    {WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
    {WSAEMSGSIZE,
     "A message sent on a datagram socket was larger than the internal message buffer or some "
     "other network limit, or the buffer used to receive a datagram into was smaller than the "
     "datagram itself."},
    {WSAENOPROTOOPT,
     "An unknown, invalid, or unsupported option or level was specified in a getsockopt or "
     "setsockopt call."},
    {WSAEPROTONOSUPPORT,
     "The requested protocol has not been configured into the system, or no implementation for "
     "it exists."},
    {WSAEAFNOSUPPORT, "An address incompatible with the requested protocol was used."},
    {WSAEADDRINUSE,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted."},
    {WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
    {WSAENETDOWN, "A socket operation encountered a dead network."},
    {WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
    {WSAECONNABORTED,
     "An established connection was aborted by the software in your host machine."},
    {WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
    {WSAENOBUFS,
     "An operation on a socket could not be performed because the system lacked sufficient "
     "buffer space or because a queue was full."},
    {WSAEISCONN, "A connect request was made on an already connected socket."},
    {WSAENOTCONN,
     "A request to send or receive data was disallowed because the socket is not connected and "
     "(when sending on a datagram socket using a sendto call) no address was supplied."},
    {WSAESHUTDOWN,
     "A request to send or receive data was disallowed because the socket had already been shut "
     "down in that direction with a previous shutdown call."},
    {WSAETIMEDOUT,
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or established connection failed because connected host has failed to "
     "respond."},
    {WSAECONNREFUSED,
     "No connection could be made because the target machine actively refused it."},
    {WSAEHOSTDOWN, "A socket operation failed because the destination host was down."},
    {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
    {WSASYSCALLFAILURE, "A system call that should never fail has failed."},
    {WSAHOST_NOT_FOUND, "No such host is known."},
    {WSATRY_AGAIN,
     "This is usually a temporary error during hostname resolution and means that the local "
     "server did not receive a response from an authoritative server."},
    {WSANO_DATA, "The requested name is valid, but no data of the requested type was found."},
};

// Texts of HRESULTs outside the Win32 facility.
constexpr MessageEntry kHResultMessages[] = {
    {0x80004005u, "Unspecified error"},
    {0x80004003u, "Invalid pointer"},
    {0x80004001u, "Not implemented"},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80004002u, "No such interface supported"},
    {0x80040154u, "Class not registered"},
};

// Linear search over a half-open range, so one function serves both tables whatever their length.
// The tables need no sorting, but if a code were listed twice only its first row would ever be
// found.
const char* FindMessage(const MessageEntry* begin, const MessageEntry* end, uint32_t code) {
    for (const MessageEntry* e = begin; e != end; ++e) {
        if (e->code == code)
            return e->text;
    }
    // Null tells SystemErrorMessage to build the numeric fallback text instead.
    return nullptr;
}

}  // namespace

// Error 2 gives 0x80070002 and 10054 (0x2746) gives 0x80072746. A value with the top bit set is
// negative here, so an HRESULT that already denotes a failure passes through and converting it
// twice does no harm. Zero stays S_OK.
HRESULT HResultFromWin32(uint32_t error) {
    const auto n = static_cast<HRESULT>(error);
    if (n <= 0)
        return n;
    // Only the low 16 bits fit beside the facility, so a positive number above 0xFFFF loses its
    // upper part: 0x12345 becomes 0x80072345.
    return MakeHResult(0x80070000u | (error & 0xFFFFu));
}

// Several errno values share one Windows number, so the mapping cannot be reversed; code that
// needs the exact errno must look at it before calling this.
uint32_t Win32ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        // EISDIR belongs here so that opening a directory for writing, which the system refuses
        // itself, gives the same error that OpenFile sets when it finds a directory after a
        // successful read-only open.
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EIO:
            return ERROR_GEN_FAILURE;
        // An existing name is reported as ERROR_ALREADY_EXISTS (183), not ERROR_FILE_EXISTS (80),
        // so callers of OpenFile with CREATE_NEW or of MoveFileNoReplace must test for 183.
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        // The file functions also pass EINVAL themselves for offsets and sizes that do not fit
        // off_t, so those show up as ERROR_INVALID_PARAMETER.
        case EINVAL:
        case EFAULT:
        case ERANGE:
            return ERROR_INVALID_PARAMETER;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        // A full disk, an exhausted quota and a file grown past its size limit all read as lack of
        // space. WriteFile also passes ENOSPC when a write makes no progress.
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EBUSY:
        case ETXTBSY:
            return ERROR_BUSY;
        // TryLockFileRange depends on this row: it turns each form of a lock conflict into EAGAIN
        // to arrive at ERROR_LOCK_VIOLATION. For sockets the same errno means "would block", which
        // is one reason for the separate map below.
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ENODATA:
            return ERROR_NOT_FOUND;
        // EINTR also ends up here, as a general failure, so an interrupted call should be retried
        // before its errno is mapped.
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Kept apart from Win32ErrorFromErrno because the results differ for the same input: EBADF is
// 10009 here and 6 there, and EPIPE is a connection reset here and a broken pipe there.
uint32_t WsaErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAEBADF;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so this label covers both, and adding
        // the other would be a duplicate case that does not compile.
        case EAGAIN:
            return WSAEWOULDBLOCK;
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
        case EPIPE:  // a send to a peer that has closed
            return WSAECONNRESET;
        // Memory shortage has no number of its own in the socket range, so it is reported as
        // missing buffer space.
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        // This default differs from ERROR_GEN_FAILURE in the file map, so the number alone shows
        // which map an unlisted errno went through.
        default:
            return WSASYSCALLFAILURE;
    }
}

// Reading does not reset the value; it stays until the thread stores another one.
uint32_t GetLastError() {
    return t_lastError;
}

// Takes any number, with or without a row in the message table; a number without one gets the
// "Unknown error" text later.
void SetLastError(uint32_t error) {
    t_lastError = error;
}

// Returns the mapped number so that a caller can hand it straight on, for example to
// HResultFromWin32. An err of 0 resets the last error to ERROR_SUCCESS.
uint32_t SetLastErrorFromErrno(int err) {
    t_lastError = Win32ErrorFromErrno(err);
    return t_lastError;
}

// Picks the table by the shape of the value, then falls back to printing the number, so the result
// is never left without a text.
std::u16string SystemErrorMessage(HRESULT hr) {
    // Unsigned, so that the range test below does not catch failure HRESULTs: as signed numbers
    // they are negative and would count as below 0xFFFF.
    const auto value = static_cast<uint32_t>(hr);
    const char* text = nullptr;
    // E_ACCESSDENIED (0x80070005) matches the facility, leaves 5 in the low half and so reads
    // "Access is denied." Socket numbers are in the same table, so 0x80072746 finds the text of
    // 10054.
    if ((value & 0xFFFF0000u) == 0x80070000u) {
        text = FindMessage(std::begin(kWin32Messages), std::end(kWin32Messages), value & 0xFFFFu);
    } else if (value <= 0xFFFFu) {
        // A plain system error number (and S_OK) reads as its Win32 text.
        text = FindMessage(std::begin(kWin32Messages), std::end(kWin32Messages), value);
    } else {
        // The whole value is compared here: 0x80004005 is found as it stands, without stripping a
        // facility.
        text = FindMessage(std::begin(kHResultMessages), std::end(kHResultMessages), value);
    }
    if (text)
        return Utf8ToUtf16(text);
    // The longest result is 24 characters and a terminator, so 32 bytes are enough; a longer
    // prefix needs a new count.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%08X", static_cast<unsigned>(value));
    return Utf8ToUtf16(buffer);
}

}  // namespace plat
