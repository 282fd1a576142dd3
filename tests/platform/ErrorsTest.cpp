/*
 * Pins the error translation tables: Win32 codes to HRESULT, errno to file and socket codes, and
 * codes to message texts. It also checks that the last error belongs to one thread. Callers
 * compare these numbers and texts, so a changed row here means changed behaviour for them.
 */
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace plat;

// A value with the top bit clear keeps its low 16 bits under 0x80070000: 0x12345 becomes 0x2345
// and then 0x80072345. With the top bit set it passes through unchanged.
TEST(Errors, HResultFromWin32) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},  // success stays 0
        {ERROR_FILE_NOT_FOUND, 0x80070002u},
        {ERROR_TIMEOUT, 0x800705B4u},
        {0x12345u, 0x80072345u},  // only the low 16 bits are kept
        {0x7FFFFFFFu, 0x8007FFFFu},
        {0x80004005u, 0x80004005u},  // negative: already an HRESULT
        {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(static_cast<uint32_t>(HResultFromWin32(error)), expected) << std::hex << error;
    }
    EXPECT_TRUE(Failed(HResultFromWin32(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(HResultFromWin32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HResultFromWin32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
}

// File and socket calls use separate tables, so one errno can differ: EPIPE is a broken pipe for
// files but a reset connection for sockets. EXDEV gets the general failure code of each table.
TEST(Errors, ErrnoMapping) {
    const std::pair<int, uint32_t> files[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOSPC, ERROR_DISK_FULL},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EPIPE, ERROR_BROKEN_PIPE},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {EXDEV, ERROR_GEN_FAILURE},
    };
    for (const auto& [err, expected] : files)
        EXPECT_EQ(Win32ErrorFromErrno(err), expected) << err;

    const std::pair<int, uint32_t> sockets[] = {
        {0, 0},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},
        {ETIMEDOUT, WSAETIMEDOUT},
        {EADDRINUSE, WSAEADDRINUSE},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENOTCONN, WSAENOTCONN},
        {EMSGSIZE, WSAEMSGSIZE},
        {EXDEV, WSASYSCALLFAILURE},
    };
    for (const auto& [err, expected] : sockets)
        EXPECT_EQ(WsaErrorFromErrno(err), expected) << err;
}

TEST(Errors, LastErrorIsPerThread) {
    SetLastError(ERROR_BUSY);
    // Both start with values the thread must change, so a thread that did nothing would fail the
    // checks.
    uint32_t seenByOther = 1;
    uint32_t setByOther = 0;
    std::thread other([&] {
        seenByOther = GetLastError();
        setByOther = SetLastErrorFromErrno(ENOENT);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(setByOther, ERROR_FILE_NOT_FOUND);
    // The other thread's ENOENT must not have replaced this thread's value.
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(SetLastErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Win32 and socket codes are looked up through their HRESULT form. A code without a text is shown
// as eight upper-case hex digits.
TEST(Errors, MessageTexts) {
    EXPECT_EQ(SystemErrorMessage(E_FAIL), u"Unspecified error");
    EXPECT_EQ(SystemErrorMessage(E_OUTOFMEMORY),
              u"Not enough memory resources are available to complete this operation.");
    EXPECT_EQ(SystemErrorMessage(E_INVALIDARG), u"The parameter is incorrect.");
    EXPECT_EQ(SystemErrorMessage(HResultFromWin32(ERROR_FILE_NOT_FOUND)),
              u"The system cannot find the file specified.");
    EXPECT_EQ(SystemErrorMessage(HResultFromWin32(WSAECONNREFUSED)),
              u"No connection could be made because the target machine actively refused it.");
    EXPECT_EQ(SystemErrorMessage(MakeHResult(0x80071234u)), u"Unknown error 0x80071234");
    EXPECT_EQ(SystemErrorMessage(MakeHResult(0x8badf00du)), u"Unknown error 0x8BADF00D");
    EXPECT_EQ(CComError(E_POINTER).ErrorMessage(), u"Invalid pointer");
    EXPECT_EQ(CComError(E_POINTER).Error(), E_POINTER);
}
