/*
 * Checks how debug records are formatted, filtered and delivered, how COM errors are logged and
 * thrown, and what a failed assertion leaves behind. Most tests put a DebugOutputCapture in place,
 * make one call and compare the records it collected; death tests send the records to standard
 * error instead, because the process that makes them ends. The assertion tests share a fixture
 * that points the configuration root, the settings store and the dump tool folder into a temporary
 * folder. Environment variables and the tool folder belong to the whole process, so each change is
 * undone when its holder goes.
 */
#include "support/DBUG_Functions.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugOutputCapture.h"
#include "common/TempDir.h"
#include "platform/DebugOutput.h"
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/CNFG_Functions.h"

namespace {

using tavrin_test::DebugOutputCapture;
using tavrin_test::TempDir;

std::u16string U(const std::string& text) {
    return plat::Utf8ToUtf16(text);
}
std::string N(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

// The block for files and captures, and the one line shown where output is read line by
// line (standard error, syslog), in the log lines' own form.
TEST(DbugRecord, HasTheFixedFormat) {
    // Thread ids are filled up to three digits (7 gives 007, 1234 stays), paths are cut after the
    // last slash or backslash, and a level without a name becomes Other. The last case shows where
    // the two forms part: the block escapes the function name and drops its line end, the single
    // line keeps both as they are.
    const struct {
        uint32_t threadId;
        uint32_t level;
        std::u16string file;
        std::u16string function;
        std::string expected;
        std::string line;
    } cases[] = {
        {7, DBUG_LEVEL_ERROR, u"File.cpp", u"F",
         "\n<Error threadId=\"007\" location=\"File.cpp(12) F\">m</Error>",
         "ERROR: File.cpp(12) F: m"},
        {1234, DBUG_LEVEL_WARNING, u"/src/support/File.cpp", u"C::F",
         "\n<Warning threadId=\"1234\" location=\"File.cpp(12) C::F\">m</Warning>",
         "WARNING: File.cpp(12) C::F: m"},
        {42, DBUG_LEVEL_INFO, u"C:\\src\\File.cpp", u"F",
         "\n<Info threadId=\"042\" location=\"File.cpp(12) F\">m</Info>",
         "INFO: File.cpp(12) F: m"},
        {0, 1024, u"", u"<a&b\"c>\r\n",
         "\n<Other threadId=\"000\" location=\"(12) &lt;a&amp;b&quot;c&gt;\">m</Other>",
         "OTHER: (12) <a&b\"c>\r\n: m"},
    };
    for (const auto& c : cases) {
        CDbugRecord record;
        DBUG_BeginRecordOfThread(record, c.threadId, c.level, c.file, 12, c.function);
        record << u"m";
        EXPECT_EQ(N(DBUG_RecordLine(record)), c.line);
        EXPECT_EQ(N(DBUG_FinishRecord(record)), c.expected);
    }
}

TEST(DbugRecord, XmlEscapeReplacesOnceAndDropsOneLineEnd) {
    // An ampersand is escaped even where it already begins an entity. One line end is dropped from
    // the end, with \r\n counted as one: "x\n\r" loses only the \r, and "x\r\n\n" only the last
    // \n.
    const struct {
        std::u16string text;
        std::u16string expected;
    } cases[] = {
        {u"&amp;", u"&amp;amp;"}, {u"a<b>c\"d", u"a&lt;b&gt;c&quot;d"},
        {u"x\r\n", u"x"},         {u"x\n", u"x"},
        {u"x\r", u"x"},           {u"x\n\r", u"x\n"},
        {u"x\r\n\n", u"x\r\n"},   {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DBUG_XmlEscape(c.text), c.expected) << N(c.text);
}

TEST(DbugRecord, IsWrittenInOnePieceForTheCallingThread) {
    DebugOutputCapture capture;
    // The record must stay on the line directly below this one, as its expected location is worked
    // out from here.
    const int line = __LINE__ + 1;
    DBUG_RECORD(DBUG_LEVEL_INFO, u"value ", 5, u" hex 0x", plat::Hex{255});
    // The fixed mask never writes Debug or Trace records, trace guards included.
    DBUG_RECORD(DBUG_LEVEL_DEBUG, u"debug");
    DBUG_RECORD(DBUG_LEVEL_TRACE, u"trace");
    { DBUG_TRACE_GUARD(guard); }
    const auto records = capture.Records();
    // Of the four macros used above, only the Info record comes out.
    ASSERT_EQ(records.size(), 1u);
    std::string threadId = std::to_string(plat::GetCurrentThreadId());
    // Fills the id up as the record does: 42 becomes 042, and longer ids are left alone.
    if (threadId.size() < 3)
        threadId.insert(0, 3 - threadId.size(), '0');
    EXPECT_EQ(records[0],
              "\n<Info threadId=\"" + threadId + "\" location=\"DbugTest.cpp(" +
                  std::to_string(line) +
                  ") DbugRecord_IsWrittenInOnePieceForTheCallingThread_Test::TestBody\">"
                  "value 5 hex 0xff</Info>");
}

TEST(DbugComErrors, IssueLogsAndThrows) {
    DebugOutputCapture capture;
    try {
        // File, line and function are given by hand, so the whole location can be compared. The
        // expression appears in the record unescaped, as "x < y".
        DBUG_IssueComError("A.cpp", 3, "F", u"x < y", plat::E_INVALIDARG);
        FAIL() << "no COM error";
    } catch (const plat::CComError& e) {
        EXPECT_EQ(e.Error(), plat::E_INVALIDARG);
    }
    // The macro passes no expression, and the record then ends after the HRESULT, without an
    // Expression part.
    EXPECT_THROW(DBUG_ISSUE_COM_ERROR(plat::MakeHResult(0x80070002u)), plat::CComError);
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("location=\"A.cpp(3) F\">Issuing _com_error with "
                              "HRESULT:0x80070057 Expression:x < y</Error>"),
              std::string::npos)
        << records[0];
    EXPECT_NE(records[1].find(">Issuing _com_error with HRESULT:0x80070002</Error>"),
              std::string::npos)
        << records[1];
}

TEST(DbugComErrors, ReportsTakeTheGuardsFunction) {
    DebugOutputCapture capture;
    // The guard lends the reports its function name; file and line come from each report call, so
    // 9 and 10 appear and the guard's own 1 does not. The guard writes no trace record, which
    // leaves exactly two.
    const DBUG_TraceGuard guard("G.cpp", 1, "CThing::Do");
    const plat::CComError error(plat::MakeHResult(0x80070002u));
    // The report hands back the error's own code, and E_FAIL for an unknown exception, which
    // carries none.
    EXPECT_EQ(DBUG_ReportComError(guard, "G.cpp", 9, error), error.Error());
    EXPECT_EQ(DBUG_ReportUnknownException(guard, "G.cpp", 10), plat::E_FAIL);
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("location=\"G.cpp(9) CThing::Do\">Caught _com_error exception. "
                              "Code:0x80070002 ErrorMessage:" +
                              N(error.ErrorMessage()) + "</Error>"),
              std::string::npos)
        << records[0];
    EXPECT_NE(records[1].find("location=\"G.cpp(10) CThing::Do\">Caught unknown exception</Error>"),
              std::string::npos)
        << records[1];
}

// Hands every debugger record of a death test's child to its stderr, where the parent can
// match it.
void CaptureToStderr() {
    // Called inside the death test's statement, so the capture is set in the child and the
    // parent's stays as it was.
    plat::SetDebugOutputCapture([](std::u16string_view text) {
        // Written straight to the descriptor, so no text is left in a buffer when the process
        // ends.
        const std::string narrow = N(text) + "\n";
        (void)!::write(2, narrow.data(), narrow.size());
    });
}

TEST(DbugTerminateProcessDeathTest, LogsThenEndsWithTheCode) {
    // An exit status keeps only the low 8 bits, so the code 0xffffff9c reaches the parent as 0x9C,
    // while the record shows it in full.
    EXPECT_EXIT(
        {
            CaptureToStderr();
            DBUG_TerminateProcess("T.cpp", 5, "F", DBUG_ASSERT_EXIT_CODE);
        },
        ::testing::ExitedWithCode(0x9C),
        "<Info threadId=\"[0-9]+\" location=\"T.cpp\\(5\\) F\">Terminating Process 0xFFFFFFFF "
        "with exit code:0xffffff9c</Info>");
}

// Sets an environment variable for the holder's lifetime (unset: nullopt).
class ScopedEnv {
  public:
    // The old value is copied before the change, because the pointer from getenv may not outlive
    // it. The name is kept as a pointer and must outlive the holder; string literals do.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Restores what was there, including the state of not being set. Nested holders of one
    // variable must end in reverse order, as scopes and members do.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(CnfgGetConfigRoot, ReadsTheEnvironmentOrFails) {
    {
        ScopedEnv env("FENMARKCONFIGROOT", "/srv/config root");
        EXPECT_EQ(CNFG_GetConfigRoot(), u"/srv/config root");
    }
    // An empty value counts as not set: both rounds expect the same error and the same two
    // records.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env("FENMARKCONFIGROOT", value);
        DebugOutputCapture capture;
        try {
            CNFG_GetConfigRoot();
            FAIL() << "no COM error";
        } catch (const plat::CComError& e) {
            EXPECT_EQ(e.Error(), plat::E_FAIL);
        }
        const auto records = capture.Records();
        // The first record names the cause, the second comes from the throwing of the error.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[0].find(
                      "CNFG_GetConfigRoot\">FENMARKCONFIGROOT environment variable has not been "
                      "set</Error>"),
                  std::string::npos)
            << records[0];
        EXPECT_NE(records[1].find("Issuing _com_error with HRESULT:0x80004005</Error>"),
                  std::string::npos)
            << records[1];
    }
}

// "<ddMmmyy hh:mm:ss> - " followed by `rest` and a line feed, with C-locale month names.
bool IsAssertLogLine(const std::string& text, const std::string& rest) {
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Date and time take 7 + 1 + 8 = 16 characters and the separator 3, so the rest starts at 19;
    // the last 1 is the line feed. The length is tested first, which keeps substr and the loop
    // inside the text.
    if (text.size() != 19 + rest.size() + 1 || text.substr(16, 3) != " - " ||
        text.substr(19) != rest + "\n")
        return false;
    const std::string pattern = "99Mmm99 99:99:99";
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A 9 stands for any digit and other characters for themselves. The month's letters are
        // passed over here and checked below.
        if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i]))
                              : pattern[i] != 'M' && pattern[i] != 'm' && text[i] != pattern[i])
            return false;
    }
    const size_t month = months.find(text.substr(2, 3));
    // Only a multiple of 3 is the start of a month name: "anF" is found at 1, across two names,
    // and is refused.
    return month != std::string::npos && month % 3 == 0;
}

constexpr char16_t kDbugKey[] = u"Software\\Osmor\\Proofing\\Quarrin\\Server\\DBUG";

// A private configuration root, settings store and dump tool folder for assertions.
class LumarAssertTest : public ::testing::Test {
  protected:
    LumarAssertTest()
        : m_configRoot(m_dir / "config root"),
          m_toolDir(m_dir / "tools \"$(x)\""),
          m_configEnv("FENMARKCONFIGROOT", m_configRoot),
          m_registryEnv("TAVRIN_REGISTRY_ROOT", m_dir / "registry"),
          m_soundEnv("AssertSoundEffect", std::nullopt) {
        ::mkdir(m_configRoot.c_str(), 0700);
        ::mkdir(m_toolDir.c_str(), 0700);
        // Assertions look for the dump tool in this folder. Its name holds a space, quotes and
        // $(x), so a path that went through a shell unquoted would not arrive whole.
        DBUG_SetExecutableFolderForTesting(U(m_toolDir));
    }
    // The override is process-wide and has no holder of its own, so it is taken back here; the
    // environment follows as the members are destroyed.
    ~LumarAssertTest() override { DBUG_SetExecutableFolderForTesting(std::nullopt); }

    // The key is created in the private store, since the fixture has already set
    // TAVRIN_REGISTRY_ROOT. A fatal failure in here leaves only this helper, not the test that
    // called it.
    void SetAssertFlag(uint32_t type, std::vector<uint8_t> data) {
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kDbugKey), plat::ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"AssertFlag", type, data.data(), data.size()), plat::ERROR_SUCCESS);
    }
    std::string LogPath() const { return m_configRoot + "/Diagnostics/ErrorLogs/LumarAsserts.log"; }
    std::string Log() const { return tavrin_test::ReadTextFile(LogPath()); }
    // An assertion's record has a form of its own: no leading line feed, a thread id that is not
    // filled up, and no function in the location.
    static std::string AssertLine(const std::string& location, const std::string& expression) {
        return "<Assert threadId=\"" + std::to_string(plat::GetCurrentThreadId()) +
               "\" location=\"" + location + "\">Expression:" + expression + "</Assert>";
    }

    // Members are built in this order: the folder comes first because the paths are made from it,
    // and the paths come before the environment holders that use them. On the way out the
    // environment is restored before the folder goes.
    TempDir m_dir;
    std::string m_configRoot;
    std::string m_toolDir;
    ScopedEnv m_configEnv;
    ScopedEnv m_registryEnv;
    ScopedEnv m_soundEnv;
};

TEST_F(LumarAssertTest, FlagsOtherThanTwoReportAndReturn) {
    // The missing flag must stay the first case: the later ones write a value and nothing removes
    // it again.
    const struct {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"missing", plat::REG_NONE, {}},
        {"dword 0", plat::REG_DWORD, {0, 0, 0, 0}},
        {"dword 1", plat::REG_DWORD, {1, 0, 0, 0}},
        // Not exactly 4 bytes: read as 0.
        {"qword 2", plat::REG_QWORD, {2, 0, 0, 0, 0, 0, 0, 0}},
        {"binary 2 of 2 bytes", plat::REG_BINARY, {2, 0}},
    };
    for (const auto& c : cases) {
        if (!c.data.empty())
            SetAssertFlag(c.type, c.data);
        ::unlink(LogPath().c_str());
        DebugOutputCapture capture;
        LumarATLASSERT("m_a == m_b", "Widget.cpp", 77);
        // The whole file is compared with one line, which is why the log is deleted before each
        // case.
        EXPECT_TRUE(IsAssertLogLine(Log(), "Widget.cpp(77) m_a == m_b")) << c.name << ": " << Log();
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0], AssertLine("Widget.cpp(77)", "m_a == m_b")) << c.name;
    }
}

TEST_F(LumarAssertTest, TheNarrowLineIsCutAt511Bytes) {
    DebugOutputCapture capture;
    const std::string expression(600, 'e');
    LumarATLASSERT(expression, "W.cpp", 1);
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    // The cut falls inside the 600 letters, so the record loses its closing tag as well. The log
    // line is not cut and holds the full expression.
    EXPECT_EQ(records[0], AssertLine("W.cpp(1)", expression).substr(0, 511));
    EXPECT_NE(Log().find(expression + "\n"), std::string::npos);
}

TEST_F(LumarAssertTest, AMissingConfigRootReachesTheCaller) {
    // Hides the value set by the fixture until the test ends, then puts it back.
    ScopedEnv unset("FENMARKCONFIGROOT", std::nullopt);
    DebugOutputCapture capture;
    try {
        LumarATLASSERT("x", "W.cpp", 2);
        FAIL() << "no COM error";
    } catch (const plat::CComError& e) {
        EXPECT_EQ(e.Error(), plat::E_FAIL);
    }
    const auto records = capture.Records();
    // The assertion's own record comes first, so it is not lost when the log folder cannot be
    // found; the missing variable and the thrown error follow.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], AssertLine("W.cpp(2)", "x"));
    EXPECT_NE(records[1].find("environment variable has not been set"), std::string::npos);
}

TEST_F(LumarAssertTest, AnUncreatableLogFolderReachesTheCaller) {
    // A plain file where the folder should be makes creating the log folder fail, although the
    // configuration root itself is there.
    tavrin_test::WriteTextFile(m_configRoot + "/Diagnostics", "a file in the way");
    try {
        LumarATLASSERT("x", "W.cpp", 2);
        FAIL() << "no COM error";
    } catch (const plat::CComError& e) {
        EXPECT_EQ(e.Error(), plat::E_FAIL);
    }
}

TEST_F(LumarAssertTest, ASecondAssertionWaitsForTheFirstReport) {
    // This thread plays the first assertion: it holds the machine-wide assertion mutex.
    plat::CAutoHandle mutex(plat::CreateNamedMutex(u"Global\\LumarATLAssertOneAndOnly"));
    ASSERT_TRUE(mutex.valid());
    ASSERT_EQ(plat::WaitForSingleObject(mutex, 10000), plat::WAIT_OBJECT_0);
    DebugOutputCapture capture;
    std::thread second([] { LumarATLASSERT("second", "W.cpp", 3); });
    // The second assertion writes its debugger record before it waits for the mutex, so this shows
    // that the thread has got that far. The capture has to exist before the thread starts, or the
    // record could be missed.
    ASSERT_TRUE(capture.WaitFor("Expression:second"));
    // Its report must not appear while the first one runs (a bounded look, not a wait).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    bool reported = false;
    while (!reported && std::chrono::steady_clock::now() < until) {
        reported = Log().find("second") != std::string::npos;
        if (!reported)
            plat::Sleep(10);
    }
    EXPECT_FALSE(reported);
    // The mutex must be released before the join, or each thread would wait for the other. After
    // the join the report is finished and the log can be read.
    ASSERT_TRUE(plat::ReleaseMutex(mutex));
    second.join();
    EXPECT_NE(Log().find("W.cpp(3) second\n"), std::string::npos);
}

// The fake dump tool writes its argument count, its arguments and its parent's process id.
void WriteFakeDumpTool(const std::string& folder) {
    // The script writes next to itself, to UserDump.args, one value to a line: the argument count,
    // the first argument, its parent's process id and the second argument.
    const std::string tool = folder + "/UserDump";
    tavrin_test::WriteTextFile(tool,
                               "#!/bin/sh\n"
                               "printf '%s\\n' \"$#\" \"$1\" \"$PPID\" \"$2\" > \"$0.args\"\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0700), 0);
}

using LumarAssertDeathTest = LumarAssertTest;

TEST_F(LumarAssertDeathTest, FlagTwoRunsTheDumpToolAndEndsTheProcess) {
    WriteFakeDumpTool(m_toolDir);
    // Exactly 4 bytes, whatever the type.
    for (const uint32_t type : {plat::REG_DWORD, plat::REG_BINARY}) {
        SetAssertFlag(type, {2, 0, 0, 0});
        ::unlink((m_toolDir + "/UserDump.args").c_str());
        // The child ends with the assertion; what it leaves in the fixture's folder is read by the
        // parent afterwards.
        EXPECT_EXIT(
            {
                CaptureToStderr();
                LumarATLASSERT("fatal", "W.cpp", 4);
            },
            ::testing::ExitedWithCode(0x9C), "LumarATLASSERT\">Terminating Process");
        // Count, process id, the tool's parent process, dump path.
        std::vector<std::string> args;
        std::istringstream lines(tavrin_test::ReadTextFile(m_toolDir + "/UserDump.args"));
        for (std::string line; std::getline(lines, line);)
            args.push_back(line);
        ASSERT_EQ(args.size(), 4u);
        // A count of 2 shows that the dump path, which has a space in it, arrived as one argument.
        EXPECT_EQ(args[0], "2");
        // The two are equal only if the asserting process started the tool itself, with no shell
        // in between, and passed its own id.
        EXPECT_EQ(args[1], args[2]) << "the process id passed is the asserting process";
        EXPECT_EQ(args[3], m_configRoot + "/Diagnostics/ErrorLogs/Memory.DMP");
        EXPECT_NE(Log().find("W.cpp(4) fatal\n"), std::string::npos);
    }
}

TEST_F(LumarAssertDeathTest, AMissingDumpToolIsReportedAndTheProcessStillEnds) {
    // No tool is put into the folder, so it cannot be started. The pattern also fixes the order:
    // the failure is recorded first, and the process then ends with the same code as after a dump.
    SetAssertFlag(plat::REG_DWORD, {2, 0, 0, 0});
    EXPECT_EXIT(
        {
            CaptureToStderr();
            LumarATLASSERT("fatal", "W.cpp", 5);
        },
        ::testing::ExitedWithCode(0x9C),
        "<Assert threadId=\"[0-9]+\" location=\"W.cpp\\(5\\)\">Failed to create memory "
        "dump</Assert>.*Terminating Process");
}

}  // namespace
