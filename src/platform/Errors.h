// HRESULTs, the COM error exception and the per-thread "last error" in Windows numbering.
//
// The library's modules report system failures as HRESULTs wrapped in CComError (the
// equivalent of the COM error exception). A system error number n > 0 becomes the HRESULT
// 0x80070000 | (n & 0xFFFF); zero and negative numbers are taken as they are.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t value) {
    return static_cast<HRESULT>(value);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
// No component is registered under the identifier asked for.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);

constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}
constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}

// Windows error numbers the layer produces (a subset; others pass through unchanged).
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr uint32_t ERROR_READ_FAULT = 30;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_BUFFER_OVERFLOW = 111;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_DIRECTORY = 267;
inline constexpr uint32_t ERROR_NOT_OWNER = 288;
inline constexpr uint32_t ERROR_NOT_FOUND = 1168;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
inline constexpr uint32_t ERROR_BADKEY = 1010;
inline constexpr uint32_t ERROR_CANTOPEN = 1011;
inline constexpr uint32_t ERROR_CANTREAD = 1012;
inline constexpr uint32_t ERROR_CANTWRITE = 1013;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;

// Windows socket error numbers (the transport maps errno onto these).
inline constexpr uint32_t WSAEINTR = 10004;
inline constexpr uint32_t WSAEBADF = 10009;
inline constexpr uint32_t WSAEACCES = 10013;
inline constexpr uint32_t WSAEFAULT = 10014;
inline constexpr uint32_t WSAEINVAL = 10022;
inline constexpr uint32_t WSAEMFILE = 10024;
inline constexpr uint32_t WSAEWOULDBLOCK = 10035;
inline constexpr uint32_t WSAEINPROGRESS = 10036;
inline constexpr uint32_t WSAEALREADY = 10037;
inline constexpr uint32_t WSAENOTSOCK = 10038;
inline constexpr uint32_t WSAEMSGSIZE = 10040;
inline constexpr uint32_t WSAENOPROTOOPT = 10042;
inline constexpr uint32_t WSAEPROTONOSUPPORT = 10043;
inline constexpr uint32_t WSAEAFNOSUPPORT = 10047;
inline constexpr uint32_t WSAEADDRINUSE = 10048;
inline constexpr uint32_t WSAEADDRNOTAVAIL = 10049;
inline constexpr uint32_t WSAENETDOWN = 10050;
inline constexpr uint32_t WSAENETUNREACH = 10051;
inline constexpr uint32_t WSAECONNABORTED = 10053;
inline constexpr uint32_t WSAECONNRESET = 10054;
inline constexpr uint32_t WSAENOBUFS = 10055;
inline constexpr uint32_t WSAEISCONN = 10056;
inline constexpr uint32_t WSAENOTCONN = 10057;
inline constexpr uint32_t WSAESHUTDOWN = 10058;
inline constexpr uint32_t WSAETIMEDOUT = 10060;
inline constexpr uint32_t WSAECONNREFUSED = 10061;
inline constexpr uint32_t WSAEHOSTDOWN = 10064;
inline constexpr uint32_t WSAEHOSTUNREACH = 10065;
inline constexpr uint32_t WSASYSCALLFAILURE = 10107;
inline constexpr uint32_t WSAHOST_NOT_FOUND = 11001;
inline constexpr uint32_t WSATRY_AGAIN = 11002;
inline constexpr uint32_t WSANO_DATA = 11004;

// The HRESULT of a system error number: 0x80070000 | (n & 0xFFFF) when n > 0 (as a signed
// 32-bit number), else n itself.
HRESULT HResultFromWin32(uint32_t error);

// Windows error number for an errno value (files, memory, processes, ...); 0 for 0, and
// ERROR_GEN_FAILURE for an errno value without a Windows counterpart.
uint32_t Win32ErrorFromErrno(int err);
// Windows socket error number for an errno value of a socket call; 0 for 0, and
// WSASYSCALLFAILURE for an errno value without a Windows counterpart.
uint32_t WsaErrorFromErrno(int err);

// The calling thread's last error, in Windows numbering.
uint32_t GetLastError();
void SetLastError(uint32_t error);
// Sets the last error from errno (Win32ErrorFromErrno) and returns it.
uint32_t SetLastErrorFromErrno(int err);

// The system's message text for an HRESULT, as the COM error exception supplies it: a known
// text such as "The system cannot find the file specified.", else "Unknown error 0x8XXXXXXX"
// (upper-case hexadecimal, eight digits).
std::u16string SystemErrorMessage(HRESULT hr);

// The COM error exception: carries an HRESULT; thrown by value, caught by reference.
class CComError {
  public:
    explicit CComError(HRESULT hr) : m_hr(hr) {}
    HRESULT Error() const { return m_hr; }
    std::u16string ErrorMessage() const { return SystemErrorMessage(m_hr); }

  private:
    HRESULT m_hr;
};

}  // namespace plat
