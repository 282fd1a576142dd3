/*
 * Builds diagnostic records as XML-like text, writes them to the debugger output, and carries out
 * failed assertions. A record is begun with its level, thread and location, filled by streaming,
 * and then ended, which sends the text out in one call. The COM error and termination routines
 * write such a record before they throw, return an HRESULT or end the process. The assertion
 * routine instead writes narrow lines of its own, then works under a machine-wide mutex: log
 * folder, log line, sound and, if the registry asks for it, memory dump and process end. The one
 * state shared between threads here is the folder override for the dump tool, guarded by its own
 * lock.
 */
#include "support/DBUG_Functions.h"

#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/Kernel.h"
#include "platform/Module.h"
#include "platform/NoDestructor.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "support/CNFG_Functions.h"
#include "support/FileUtilities.h"

namespace {

// Narrow debugger lines of the assertion routine are cut to this many bytes (with the NUL).
constexpr size_t kAssertLineBytes = 512;
constexpr std::u16string_view kAssertMutexName = u"Global\\LumarATLAssertOneAndOnly";
constexpr std::u16string_view kAssertKey = u"Software\\Osmor\\Proofing\\Quarrin\\Server\\DBUG\\";
// How the pseudo handle of the current process reads in the termination record.
constexpr uint32_t kCurrentProcessPseudoHandle = 0xFFFFFFFFu;

// Both the test hook and DumpToolFolder take the lock before they touch the folder. An empty
// optional means that no override is set; an empty string would be an override.
struct ExecutableFolderOverride {
    std::mutex lock;
    std::optional<std::u16string> folder;
};

ExecutableFolderOverride& ExecutableFolder() {
    static plat::NoDestructor<ExecutableFolderOverride> s_override;
    return *s_override;
}

// The result is a view into the caller's text and must not outlive it. Both separators count, so
// "src\support/File.cpp" gives "File.cpp"; a name without a separator comes back whole.
std::u16string_view FileBaseName(std::u16string_view file) {
    const size_t pos = file.find_last_of(u"/\\");
    return pos == std::u16string_view::npos ? file : file.substr(pos + 1);
}

// Cut to what the fixed buffer of the narrow assertion lines holds.
std::string CutAssertLine(std::string text) {
    // With the limit of 512, at most 511 bytes stay, which leaves room for the NUL.
    if (text.size() > kAssertLineBytes - 1)
        text.resize(kAssertLineBytes - 1);
    return text;
}

// Leaves the Assert element open: the caller appends the message and "</Assert>". The thread
// number is not padded here, unlike in the records.
std::string AssertLineStart(std::string_view file, int32_t line) {
    std::string text = "<Assert threadId=\"";
    text += plat::ToAscii(static_cast<int64_t>(plat::GetCurrentThreadId()));
    text += "\" location=\"";
    text += file;
    text += "(";
    text += plat::ToAscii(static_cast<int64_t>(line));
    text += ")\">";
    return text;
}

// Holds the machine-wide assertion mutex from construction to destruction (when it could be
// obtained at all: an assertion is still reported when the mutex cannot be had).
class CAssertSerialiser {
  public:
    CAssertSerialiser() : m_mutex(plat::CreateNamedMutex(kAssertMutexName)) {
        if (!m_mutex.valid())
            return;
        // The wait has no time limit, so a failing assertion blocks until the thread or process
        // that holds the mutex has finished its own.
        uint32_t result = plat::WaitForSingleObject(m_mutex, plat::INFINITE);
        // An abandoned mutex is ours after the next wait.
        while (result == plat::WAIT_ABANDONED_0)
            result = plat::WaitForSingleObject(m_mutex, plat::INFINITE);
        m_owned = (result == plat::WAIT_OBJECT_0);
    }
    ~CAssertSerialiser() {
        // A mutex that was not obtained must not be released, hence the flag. This also runs when
        // the assertion routine leaves by an exception.
        if (m_owned)
            plat::ReleaseMutex(m_mutex);
    }
    CAssertSerialiser(const CAssertSerialiser&) = delete;
    CAssertSerialiser& operator=(const CAssertSerialiser&) = delete;

  private:
    plat::CAutoHandle m_mutex;
    bool m_owned = false;
};

// "%d%b%y %H:%M:%S" of the local time, with the C locale's month names.
std::string AssertLogTime() {
    // Any failure below gives an empty time, and the log line then starts with " - "; the
    // assertion is still logged.
    const time_t now = time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local))
        return std::string();
    // The formatted time takes 16 characters (7 for the day, month and year, a space, 8 for the
    // clock), so 24 leave room for the NUL.
    char buffer[24] = {};
    // A locale object of its own keeps the month names independent of the process locale and
    // leaves that locale unchanged for other threads. It must be freed after use.
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr))
        return std::string();
    const size_t n = strftime_l(buffer, sizeof buffer, "%d%b%y %H:%M:%S", &local, c);
    freelocale(c);
    return std::string(buffer, n);
}

// False means that the file could not be opened, which sends WriteAssertLog to its second path.
// Append mode keeps earlier lines, and "e" closes the descriptor in programs started later, such
// as the dump tool.
bool AppendAssertLine(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "ae");
    if (!file)
        return false;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return true;
}

void WriteAssertLog(const std::u16string& folder, std::string_view expression,
                    std::string_view file, int32_t line) {
    std::string text = AssertLogTime();
    text += " - ";
    text += file;
    text += "(";
    text += plat::ToAscii(static_cast<int64_t>(line));
    text += ") ";
    text += expression;
    text += "\n";
    // When the log in the given folder cannot be opened, the line goes to a file of the same name
    // in the current working directory.
    if (!AppendAssertLine(plat::Utf16ToUtf8(folder + u"/LumarAsserts.log"), text))
        AppendAssertLine("LumarAsserts.log", text);
}

// "AssertFlag": a value of exactly 4 bytes, whatever its type; anything else reads as 0.
uint32_t ReadAssertFlag() {
    plat::CRegKey key;
    if (key.Open(plat::RegHive::LocalMachine, kAssertKey) != plat::ERROR_SUCCESS)
        return 0;
    plat::RegValue value;
    if (key.QueryValue(u"AssertFlag", value) != plat::ERROR_SUCCESS)
        return 0;
    if (value.data.size() != 4)
        return 0;
    // The bytes are put together lowest first, whatever the byte order of the machine: 02 00 00 00
    // gives 2, the value that asks for a dump.
    return static_cast<uint32_t>(value.data[0]) | static_cast<uint32_t>(value.data[1]) << 8 |
           static_cast<uint32_t>(value.data[2]) << 16 | static_cast<uint32_t>(value.data[3]) << 24;
}

// An exact UTF-8 form of a path part: nullopt when it holds a NUL or does not convert back
// to the same text.
std::optional<std::string> ExactArgument(const std::u16string& text) {
    if (text.empty() || text.find(u'\0') != std::u16string::npos)
        return std::nullopt;
    // Converting there and back shows whether anything was lost. A path altered on the way could
    // name another file, so it is refused rather than passed on.
    std::string narrow = plat::Utf16ToUtf8(text);
    if (plat::Utf8ToUtf16(narrow) != text)
        return std::nullopt;
    return narrow;
}

std::optional<std::u16string> DumpToolFolder() {
    {
        // The override wins over the executable's own folder. It is copied while the lock is held,
        // so a later change cannot affect the result.
        ExecutableFolderOverride& o = ExecutableFolder();
        std::lock_guard<std::mutex> lock(o.lock);
        if (o.folder)
            return o.folder;
    }
    std::u16string path;
    try {
        path = plat::GetExecutablePath();
    } catch (const plat::CComError&) {
        return std::nullopt;
    }
    // "/opt/app/server" gives "/opt/app". A program directly below the root gives an empty folder,
    // which DumpToolArguments turns into "/UserDump".
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos)
        return std::nullopt;
    return path.substr(0, slash);
}

// The dump tool's argument vector, or nullopt when any part cannot be given exactly.
std::optional<std::vector<std::string>> DumpToolArguments(const std::u16string& configRoot) {
    const std::optional<std::u16string> folder = DumpToolFolder();
    if (!folder)
        return std::nullopt;
    const auto tool = ExactArgument(*folder + u"/UserDump");
    const auto dump = ExactArgument(configRoot + u"/Diagnostics/ErrorLogs/Memory.DMP");
    if (!tool || !dump)
        return std::nullopt;
    // The order is what the tool receives: its own path, the process number in decimal, and the
    // file to write.
    return std::vector<std::string>{
        *tool, plat::ToAscii(static_cast<int64_t>(plat::GetCurrentProcessId())), *dump};
}

// Ends the process whether or not the dump worked; a failure merely adds a debugger line. The wait
// matters, because this process must still exist while the tool reads it.
[[noreturn]] void DumpAndTerminate(const std::u16string& configRoot, std::string_view file,
                                   int32_t line) {
    const auto argv = DumpToolArguments(configRoot);
    if (!argv || !plat::RunProcessAndWait(*argv)) {
        plat::OutputDebugStringA(
            CutAssertLine(AssertLineStart(file, line) + "Failed to create memory dump</Assert>"));
    }
    DBUG_TerminateProcess(TAVRIN_FILE, __LINE__, "LumarATLASSERT", DBUG_ASSERT_EXIT_CODE);
}

}  // namespace

// Matches whole values, not bits: a combination such as 3 gives "Other", and so does 16, which is
// the mask bit of Debug records but not their level value.
std::u16string_view DBUG_LevelName(uint32_t level) {
    switch (level) {
        case DBUG_LEVEL_ERROR:
            return u"Error";
        case DBUG_LEVEL_WARNING:
            return u"Warning";
        case DBUG_LEVEL_INFO:
            return u"Info";
        case DBUG_LEVEL_DEBUG:
            return u"Debug";
        case DBUG_LEVEL_TRACE:
            return u"Trace";
        case DBUG_LEVEL_THREAD:
            return u"Thread";
        case DBUG_LEVEL_STACK:
            return u"Stack";
        case DBUG_LEVEL_PROCESS:
            return u"Process";
        case DBUG_LEVEL_FLUSH:
            return u"Flush";
        default:
            return u"Other";
    }
}

void DBUG_BeginRecordOfThread(CDbugRecord& record, uint32_t threadId, uint32_t level,
                              std::u16string_view file, int32_t line,
                              std::u16string_view function) {
    // Kept for DBUG_FinishRecord and DBUG_RecordLine, so that the end tag and the log line name
    // the same level as the start tag.
    record.m_level = level;
    // Short thread numbers are filled with zeros to three digits: 7 becomes "007", while 1234
    // stays as it is.
    std::u16string id = plat::ToU16(threadId);
    if (id.size() < 3)
        id.insert(0, 3 - id.size(), u'0');
    record.m_line << u'\n' << u'<' << DBUG_LevelName(level) << u" threadId=\"" << id
                  << u"\" location=\"" << FileBaseName(file) << u'(' << line << u") "
                  << DBUG_XmlEscape(function) << u"\">";
    // Everything streamed from here on is the message. DBUG_RecordLine uses this position to leave
    // out the start tag.
    record.m_bodyStart = record.m_line.str().size();
    // A second, unescaped copy of the location serves the one-line form, which is plain text and
    // needs no entities.
    plat::WLine location;
    location << FileBaseName(file) << u'(' << line << u") " << function;
    record.m_location = location.take();
}

void DBUG_BeginRecord(CDbugRecord& record, uint32_t level, std::u16string_view file, int32_t line,
                      std::u16string_view function) {
    DBUG_BeginRecordOfThread(record, plat::GetCurrentThreadId(), level, file, line, function);
}

void DBUG_BeginRecord(CDbugRecord& record, uint32_t level, std::string_view file, int32_t line,
                      std::string_view function) {
    // The converted names are temporaries that live until this call returns. That is enough,
    // because the record takes their characters into its own text.
    DBUG_BeginRecord(record, level, std::u16string_view(plat::Utf8ToUtf16(file)), line,
                     std::u16string_view(plat::Utf8ToUtf16(function)));
}

// Takes the text out of the record, so a record is finished once and not used afterwards.
std::u16string DBUG_FinishRecord(CDbugRecord& record) {
    record.m_line << u"</" << DBUG_LevelName(record.m_level) << u'>';
    return record.m_line.take();
}

std::u16string DBUG_RecordLine(const CDbugRecord& record) {
    std::u16string line(DBUG_LevelName(record.m_level));
    // Level names are plain ASCII, so shifting a to z is enough: "Warning" becomes "WARNING".
    for (char16_t& c : line) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    }
    line += u": " + record.m_location + u": ";
    // The position is held within the text, because append throws std::out_of_range for one beyond
    // the end. A record without a message adds nothing.
    line.append(record.m_line.str(), std::min(record.m_bodyStart, record.m_line.str().size()));
    return line;
}

void DBUG_EndRecord(CDbugRecord& record) {
    // Must come before DBUG_FinishRecord, which adds the end tag and takes the text away.
    const std::u16string line = DBUG_RecordLine(record);
    plat::OutputDebugRecord(DBUG_FinishRecord(record), line);
}

std::u16string DBUG_XmlEscape(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Each input character is looked at once, so the "&" of an entity just written is not escaped
    // again.
    for (const char16_t c : text) {
        switch (c) {
            case u'&':
                out.append(u"&amp;");
                break;
            case u'<':
                out.append(u"&lt;");
                break;
            case u'>':
                out.append(u"&gt;");
                break;
            case u'"':
                out.append(u"&quot;");
                break;
            default:
                out.push_back(c);
                break;
        }
    }
    // The order fits a Windows line end: "a\r\n" loses the line feed, then the carriage return,
    // and gives "a". Just one of each goes, so "a\n\n" keeps a line feed.
    if (!out.empty() && out.back() == u'\n')
        out.pop_back();
    if (!out.empty() && out.back() == u'\r')
        out.pop_back();
    return out;
}

DBUG_TraceGuard::DBUG_TraceGuard(std::string_view file, int32_t line, std::string_view function,
                                 bool enabled)
    : m_file(file), m_function(function), m_active(enabled && (g_nDbugFlags & 32) != 0) {
    if (m_active)
        DBUG_WriteRecord(DBUG_LEVEL_TRACE, m_file, line, m_function, u" function entered.");
}

DBUG_TraceGuard::~DBUG_TraceGuard() {
    // The guard does not keep its line number, so the exit record carries 0.
    if (m_active)
        DBUG_WriteRecord(DBUG_LEVEL_TRACE, m_file, 0, m_function, u" function exit.");
}

void DBUG_LogComErrorIssue(std::string_view file, int32_t line, std::string_view function,
                           const char16_t* expression, plat::HRESULT hr) {
    if (!DBUG_IsEnabled(DBUG_LEVEL_ERROR))
        return;
    CDbugRecord record;
    DBUG_BeginRecord(record, DBUG_LEVEL_ERROR, file, line, function);
    record << u"Issuing _com_error with HRESULT:0x" << plat::Hex{static_cast<uint32_t>(hr)};
    if (expression)
        record << u" Expression:" << expression;
    DBUG_EndRecord(record);
}

void DBUG_IssueComError(std::string_view file, int32_t line, std::string_view function,
                        const char16_t* expression, plat::HRESULT hr) {
    // The record is written before the throw, so the place of the error is known even if a caller
    // swallows the exception.
    DBUG_LogComErrorIssue(file, line, function, expression, hr);
    throw plat::CComError(hr);
}

plat::HRESULT DBUG_ReportComError(const DBUG_TraceGuard& guard, std::string_view file, int32_t line,
                                  const plat::CComError& error) {
    if (DBUG_IsEnabled(DBUG_LEVEL_ERROR)) {
        // The function name comes from the guard, but file and line are those of the catch clause.
        DBUG_WriteRecord(DBUG_LEVEL_ERROR, file, line, guard.Function(),
                         u"Caught _com_error exception. Code:0x",
                         plat::Hex{static_cast<uint32_t>(error.Error())}, u" ErrorMessage:",
                         error.ErrorMessage());
    }
    return error.Error();
}

plat::HRESULT DBUG_ReportUnknownException(const DBUG_TraceGuard& guard, std::string_view file,
                                          int32_t line) {
    if (DBUG_IsEnabled(DBUG_LEVEL_ERROR))
        DBUG_WriteRecord(DBUG_LEVEL_ERROR, file, line, guard.Function(),
                         u"Caught unknown exception");
    // An exception of unknown type carries no HRESULT, so callers get the general failure code.
    return plat::E_FAIL;
}

void DBUG_TerminateProcess(std::string_view file, int32_t line, std::string_view function,
                           uint32_t exitCode) {
    // The record has to come first, since nothing after the termination call runs.
    if (DBUG_IsEnabled(DBUG_LEVEL_INFO)) {
        DBUG_WriteRecord(DBUG_LEVEL_INFO, file, line, function, u"Terminating Process 0x",
                         plat::HexPad{kCurrentProcessPseudoHandle, 8, true}, u" with exit code:0x",
                         plat::Hex{exitCode});
    }
    plat::TerminateCurrentProcess(exitCode);
}

void LumarATLASSERT(std::string_view expression, std::string_view file, int32_t line) {
    // Written before the mutex is requested and before anything that can raise, so the failure
    // shows even if the rest blocks or fails.
    plat::OutputDebugStringA(CutAssertLine(AssertLineStart(file, line) +
                                           "Expression:" + std::string(expression) + "</Assert>"));

    // Held to the end of the routine, so that log lines, sounds and dumps of several processes do
    // not mix.
    CAssertSerialiser serialised;

    const std::u16string configRoot = CNFG_GetConfigRoot();
    const std::u16string folder = configRoot + u"/Diagnostics/ErrorLogs";
    const plat::HRESULT hr = MakeFolder(folder);
    // MakeFolder returns its failure as an HRESULT; here it becomes an exception, and neither log
    // line nor dump follows.
    if (plat::Failed(hr))
        DBUG_IssueComError(TAVRIN_FILE, __LINE__, "LumarATLASSERT", nullptr, hr);

    WriteAssertLog(folder, expression, file, line);

    if (const auto sound = plat::GetEnvironmentVariable(u"AssertSoundEffect"))
        plat::PlaySoundFile(*sound);

    // Comes last because DumpAndTerminate does not return; by then the log has been attempted. Any
    // other flag value lets the program go on after the assertion.
    if (ReadAssertFlag() == 2)
        DumpAndTerminate(configRoot, file, line);
}

void DBUG_SetExecutableFolderForTesting(std::optional<std::u16string> folder) {
    ExecutableFolderOverride& o = ExecutableFolder();
    std::lock_guard<std::mutex> lock(o.lock);
    o.folder = std::move(folder);
}
