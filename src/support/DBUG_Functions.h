// The diagnostic facility of the support modules, the COM-error routines they raise and
// report with, process termination with a logged reason, and the assertion routine.
//
// Support modules (adapters, multicast membership, TIFF access, Base64 and file utilities,
// version information) never write to the library log: they write self-contained records
// to the debugger output, one output call per record:
//
//     \n<Error threadId="007" location="File.cpp(42) Function">message</Error>
//
// The facility's mask g_nDbugFlags is fixed at 7: Error, Warning and Info records are
// written, Debug and Trace records never. The caller tests the mask (DBUG_IsEnabled) before
// it builds a record; DBUG_RECORD does both.
//
// File and function names handed to these routines are views of static texts (TAVRIN_FILE,
// TAVRIN_FUNCTION, literals); a trace guard keeps the views, not copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Errors.h"
#include "platform/SourceLocation.h"
#include "platform/Text.h"

// The facility's mask; never changed.
inline constexpr uint32_t g_nDbugFlags = 7;

// Record levels (the values records carry).
inline constexpr uint32_t DBUG_LEVEL_ERROR = 1;
inline constexpr uint32_t DBUG_LEVEL_WARNING = 2;
inline constexpr uint32_t DBUG_LEVEL_INFO = 4;
inline constexpr uint32_t DBUG_LEVEL_DEBUG = 8;
inline constexpr uint32_t DBUG_LEVEL_TRACE = 32;
inline constexpr uint32_t DBUG_LEVEL_THREAD = 64;
inline constexpr uint32_t DBUG_LEVEL_STACK = 128;
inline constexpr uint32_t DBUG_LEVEL_PROCESS = 256;
inline constexpr uint32_t DBUG_LEVEL_FLUSH = 512;

// The mask bit that enables a record level: Debug records hang on bit 16, every other level
// on the bit of its own value.
constexpr uint32_t DBUG_MaskBitOfLevel(uint32_t level) {
    return level == DBUG_LEVEL_DEBUG ? 16u : level;
}
constexpr bool DBUG_IsEnabled(uint32_t level) {
    return (g_nDbugFlags & DBUG_MaskBitOfLevel(level)) != 0;
}

// "Error", "Warning", "Info", "Debug", "Trace", "Thread", "Stack", "Process", "Flush",
// "Other" for any other value.
std::u16string_view DBUG_LevelName(uint32_t level);

// One record being built by the calling thread.
class CDbugRecord {
  public:
    template <class T>
    CDbugRecord& operator<<(const T& part) {
        m_line << part;
        return *this;
    }
    const std::u16string& str() const { return m_line.str(); }

  private:
    friend void DBUG_BeginRecordOfThread(CDbugRecord&, uint32_t, uint32_t, std::u16string_view,
                                         int32_t, std::u16string_view);
    friend std::u16string DBUG_FinishRecord(CDbugRecord&);
    friend std::u16string DBUG_RecordLine(const CDbugRecord&);

    plat::WLine m_line;
    uint32_t m_level = 0;
    std::u16string m_location;  // "File.cpp(12) Function", not escaped
    size_t m_bodyStart = 0;     // where the text after the start tag begins in m_line
};

// Starts a record for the calling thread: line feed, "<" level name, the thread attribute
// and the location (file base name after the last "/" or "\", line, escaped function).
void DBUG_BeginRecord(CDbugRecord& record, uint32_t level, std::u16string_view file, int32_t line,
                      std::u16string_view function);
// The same with UTF-8 file and function names (TAVRIN_FILE, TAVRIN_FUNCTION).
void DBUG_BeginRecord(CDbugRecord& record, uint32_t level, std::string_view file, int32_t line,
                      std::string_view function);
// As DBUG_BeginRecord, for a given thread identifier (the record format is tested with it).
void DBUG_BeginRecordOfThread(CDbugRecord& record, uint32_t threadId, uint32_t level,
                              std::u16string_view file, int32_t line, std::u16string_view function);
// Closes the record and returns its whole text (without writing it).
std::u16string DBUG_FinishRecord(CDbugRecord& record);
// The record so far in the one-line form of the log lines: the level name in capitals, ": ",
// the location, ": " and the text ("ERROR: FileUtilities.cpp(12) CopyFile: ...").
std::u16string DBUG_RecordLine(const CDbugRecord& record);
// Closes the record and writes it to the debugger output in one piece (a sink read line by
// line, such as standard error, gets DBUG_RecordLine instead).
void DBUG_EndRecord(CDbugRecord& record);

// Builds and writes one record; the caller has tested the mask.
template <class... Parts>
void DBUG_WriteRecord(uint32_t level, std::string_view file, int32_t line,
                      std::string_view function, const Parts&... parts) {
    CDbugRecord record;
    DBUG_BeginRecord(record, level, file, line, function);
    (record << ... << parts);
    DBUG_EndRecord(record);
}

// One record located at the call site, written when the mask enables its level.
#define DBUG_RECORD(level, ...)                                                               \
    do {                                                                                      \
        if (::DBUG_IsEnabled(level))                                                          \
            ::DBUG_WriteRecord((level), TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION, __VA_ARGS__); \
    } while (0)

// "&" "<" ">" and the double quote as entities; then one trailing line feed and after it one
// trailing carriage return removed.
std::u16string DBUG_XmlEscape(std::u16string_view text);

// Writes " function entered." / " function exit." Trace records for its scope when enabled
// and the mask has bit 32 (never, with the fixed mask). Keeps the location for the report
// routines below.
class DBUG_TraceGuard {
  public:
    DBUG_TraceGuard(std::string_view file, int32_t line, std::string_view function,
                    bool enabled = true);
    ~DBUG_TraceGuard();
    DBUG_TraceGuard(const DBUG_TraceGuard&) = delete;
    DBUG_TraceGuard& operator=(const DBUG_TraceGuard&) = delete;

    std::string_view File() const { return m_file; }
    std::string_view Function() const { return m_function; }
    bool IsActive() const { return m_active; }

  private:
    std::string_view m_file;
    std::string_view m_function;
    bool m_active;
};

#define DBUG_TRACE_GUARD(name) ::DBUG_TraceGuard name(TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION)

// Error record "Issuing _com_error with HRESULT:0x<hr>[ Expression:<expression>]".
// expression may be null.
void DBUG_LogComErrorIssue(std::string_view file, int32_t line, std::string_view function,
                           const char16_t* expression, plat::HRESULT hr);
// Logs as DBUG_LogComErrorIssue, then throws plat::CComError(hr).
[[noreturn]] void DBUG_IssueComError(std::string_view file, int32_t line, std::string_view function,
                                     const char16_t* expression, plat::HRESULT hr);

#define DBUG_ISSUE_COM_ERROR(hr) \
    ::DBUG_IssueComError(TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION, nullptr, (hr))
// Raises the COM error of the calling thread's last system error (see plat::GetLastError).
#define DBUG_ISSUE_LAST_ERROR()                                           \
    ::DBUG_IssueComError(TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION, nullptr, \
                         ::plat::HResultFromWin32(::plat::GetLastError()))

// Catch-clause reports, located at the guard's function. Each returns the HRESULT the caller
// passes on: the error's own, or E_FAIL for an unknown exception (also when nothing is
// written).
plat::HRESULT DBUG_ReportComError(const DBUG_TraceGuard& guard, std::string_view file, int32_t line,
                                  const plat::CComError& error);
plat::HRESULT DBUG_ReportUnknownException(const DBUG_TraceGuard& guard, std::string_view file,
                                          int32_t line);

#define DBUG_REPORT_COM_ERROR(guard, error) \
    ::DBUG_ReportComError((guard), TAVRIN_FILE, __LINE__, (error))
#define DBUG_REPORT_UNKNOWN_EXCEPTION(guard) \
    ::DBUG_ReportUnknownException((guard), TAVRIN_FILE, __LINE__)

// Info record "Terminating Process 0xFFFFFFFF with exit code:0x<code>" and the end of the
// current process with that code. Only the current process can be ended; it is shown with
// the current-process pseudo handle.
[[noreturn]] void DBUG_TerminateProcess(std::string_view file, int32_t line,
                                        std::string_view function, uint32_t exitCode);

// The exit code of a process ended by an assertion that asked for a memory dump.
inline constexpr uint32_t DBUG_ASSERT_EXIT_CODE = 0xFFFFFF9Cu;

// Reports a failed internal consistency check: a narrow debugger line, a line in
// <config root>/Diagnostics/ErrorLogs/LumarAsserts.log, the sound named by
// "AssertSoundEffect", and with the settings value "AssertFlag" 2 a memory dump by the
// "UserDump" tool beside the executable and the end of the process. Serialised machine-wide.
// Raises the COM error of CNFG_GetConfigRoot or MakeFolder when the log folder is unknown
// or cannot be created.
void LumarATLASSERT(std::string_view expression, std::string_view file, int32_t line);

#define LUMAR_ASSERT(condition)                                  \
    do {                                                         \
        if (!(condition))                                        \
            ::LumarATLASSERT(#condition, TAVRIN_FILE, __LINE__); \
    } while (0)

// Test hook: the folder the memory dump tool is looked for in instead of the executable's
// (nullopt: the executable's folder again).
void DBUG_SetExecutableFolderForTesting(std::optional<std::u16string> folder);
