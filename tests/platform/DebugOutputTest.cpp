/*
 * Tests where debug output goes: to a capture callback, to a file, to standard error or nowhere.
 * The sink is named by TAVRIN_DEBUG_OUTPUT and picked up by ReopenDebugOutputForTesting, so tests
 * set the variable first and reopen after it, and undo both in the same order. Capture and sink
 * are shared by the whole process, so each test has to put them back.
 */
#include "platform/DebugOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/TempDir.h"

using namespace plat;

// The narrow call takes UTF-8: the bytes C3 A9 arrive as the single unit U+00E9. The callback
// refers to local variables, so it has to be removed before they go out of scope.
TEST(DebugOutput, CaptureReceivesRecordsAsUtf16UntilRemoved) {
    std::mutex lock;
    std::vector<std::u16string> records;
    SetDebugOutputCapture([&](std::u16string_view text) {
        std::lock_guard<std::mutex> guard(lock);
        records.emplace_back(text);
    });
    OutputDebugString(u"INFO: one\n");
    OutputDebugStringA("caf\xC3\xA9");
    SetDebugOutputCapture({});
    OutputDebugString(u"not captured");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], u"INFO: one\n");
    EXPECT_EQ(records[1], u"caf\u00E9");
}

// Removing the capture waits for records already being handed to it: nothing reaches it
// after the call returns, even while other threads keep writing.
TEST(DebugOutput, RemovalIsABarrierForConcurrentWriters) {
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    SetDebugOutputCapture([&](std::u16string_view) { calls.fetch_add(1); });
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!stop.load())
                OutputDebugString(u"record");
        });
    }
    // Waits until the writers are really running, so that the removal happens while records are
    // being handed over.
    while (calls.load() < 100)
        std::this_thread::yield();
    SetDebugOutputCapture({});
    // Read right after the removal and compared after the joins; a record delivered late by any
    // writer would raise the count.
    const int atRemoval = calls.load();
    // Let the writers run on against the sink for a while before stopping them.
    for (int i = 0; i < 1000; ++i)
        OutputDebugString(u"after");
    stop = true;
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(calls.load(), atRemoval);
}

class DebugOutputFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = m_dir / "debug.log";
        // The file starts with content so that a sink which truncates on opening is noticed.
        tavrin_test::WriteTextFile(m_path, "existing\n");
        setenv("TAVRIN_DEBUG_OUTPUT", ("file:" + m_path).c_str(), 1);
        ReopenDebugOutputForTesting();
    }
    void TearDown() override {
        unsetenv("TAVRIN_DEBUG_OUTPUT");
        ReopenDebugOutputForTesting();
    }

    // The line can be rebuilt from its first two fields, which is how the reader detects damage: n
    // = 27 gives 700 times 'b'. The name must not contain spaces, as it is read back with >>.
    static std::string Record(const std::string& who, int n) {
        std::string text = who + " " + std::to_string(n) + " ";
        text.append(700, static_cast<char>('a' + n % 26));
        return text + "\n";
    }

    tavrin_test::TempDir m_dir;
    std::string m_path;
};

// Records of several threads and of a second process land whole, one per line, after what the
// file held before.
TEST_F(DebugOutputFile, AppendsWholeRecordsFromThreadsAndProcesses) {
    constexpr int kThreads = 6;
    constexpr int kRecords = 200;
    // Forks before any writer thread starts. A child forked later could inherit a lock held by a
    // thread that does not exist in it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int n = 0; n < kRecords; ++n)
            OutputDebugStringA(Record("child", n));
        // Ends the child without running the exit handlers or the rest of the test program a
        // second time.
        _exit(0);
    }
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int n = 0; n < kRecords; ++n) {
                const std::string record = Record("thread" + std::to_string(t), n);
                // Widening byte by byte is correct only because the record is plain ASCII.
                OutputDebugString(std::u16string(record.begin(), record.end()));
            }
        });
    }
    for (auto& t : writers)
        t.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Written after the threads and the child have ended, so it has to be the last line and can
    // serve as the end mark below.
    OutputDebugString(u"no line break");

    const std::string content = tavrin_test::ReadTextFile(m_path);
    const std::string last = "no line break\n";
    ASSERT_GE(content.size(), last.size());
    EXPECT_EQ(content.substr(content.size() - last.size()), last)
        << "a line break ends every record";
    std::istringstream in(content);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "existing");
    int count = 0;
    while (std::getline(in, line) && line != "no line break") {
        std::istringstream fields(line);
        std::string who;
        int n = -1;
        fields >> who >> n;
        // A line without a second field leaves n at -1. Other damage shows when the line is
        // compared with the rebuilt record.
        ASSERT_GE(n, 0) << line.substr(0, 40);
        ASSERT_EQ(line + "\n", Record(who, n)) << "record torn or interleaved";
        ++count;
    }
    // Six threads and the child with 200 records each: 7 * 200 = 1400.
    EXPECT_EQ(count, (kThreads + 1) * kRecords);
}

// Standard error of this process in a file while it lives.
class StderrToFile {
  public:
    // Keeps a duplicate of the old descriptor for the destructor. After dup2 the extra descriptor
    // is closed, as STDERR_FILENO now refers to the file.
    explicit StderrToFile(const std::string& path) : m_saved(dup(STDERR_FILENO)) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrToFile() {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }

  private:
    int m_saved;
};

class DebugOutputSinks : public ::testing::Test {
  protected:
    void TearDown() override {
        unsetenv("TAVRIN_DEBUG_OUTPUT");
        ReopenDebugOutputForTesting();
    }
    // What the sink named by `value` writes to standard error for these records.
    std::string OnStderr(const char* value) {
        const std::string path = m_dir / "stderr.txt";
        {
            // The inner block ends the redirection before the file is read. Reopening takes place
            // inside it so that a complaint about the sink is caught as well.
            const StderrToFile redirect(path);
            setenv("TAVRIN_DEBUG_OUTPUT", value, 1);
            ReopenDebugOutputForTesting();
            OutputDebugString(u"WARNING: a.cpp(1) F: first\n  second  \r\nthird\n");
            // Passes two forms of one record: the file sink writes the first, standard error the
            // second.
            OutputDebugRecord(u"\n<Error threadId=\"007\" location=\"b.cpp(2) G\">x\ny</Error>",
                              u"ERROR: b.cpp(2) G: x\ny");
        }
        return tavrin_test::ReadTextFile(path);
    }

    tavrin_test::TempDir m_dir;
};

// Each run of blanks and line breaks becomes one space, so "first\n  second  \r\nthird" reads
// "first second third", and a trailing break adds no space.
TEST_F(DebugOutputSinks, StandardErrorShowsEveryRecordAsOneLine) {
    EXPECT_EQ(OnStderr("stderr"),
              "WARNING: a.cpp(1) F: first second third\nERROR: b.cpp(2) G: x y\n");
}

// The file keeps inner line breaks as they are. Only the missing final one is added, as after
// "</Error>".
TEST_F(DebugOutputSinks, AFileKeepsTheBlocks) {
    const std::string log = m_dir / "debug.log";
    EXPECT_EQ(OnStderr(("file:" + log).c_str()), "");
    EXPECT_EQ(tavrin_test::ReadTextFile(log),
              "WARNING: a.cpp(1) F: first\n  second  \r\nthird\n"
              "\n<Error threadId=\"007\" location=\"b.cpp(2) G\">x\ny</Error>\n");
}

// A value that names no sink, or a file that cannot be opened, is said once on standard
// error; the records are discarded.
TEST_F(DebugOutputSinks, AnUnusableSinkIsNamedInOneLine) {
    // Two records are written, but the complaint appears once. "file:" with no path is treated
    // like an unknown name.
    EXPECT_EQ(OnStderr("stdout"),
              "tavrin: TAVRIN_DEBUG_OUTPUT=\"stdout\" names no debug output (stderr, syslog or "
              "file:PATH); the library's debug output is discarded\n");
    EXPECT_EQ(OnStderr("file:"),
              "tavrin: TAVRIN_DEBUG_OUTPUT=\"file:\" names no debug output (stderr, syslog or "
              "file:PATH); the library's debug output is discarded\n");
    // The parent folders do not exist, and the sink has to report that, not create them.
    const std::string missing = m_dir / "no/such/folder/debug.log";
    EXPECT_EQ(OnStderr(("file:" + missing).c_str()),
              "tavrin: TAVRIN_DEBUG_OUTPUT=\"file:" + missing + "\": " + missing +
                  " cannot be opened for appending (No such file or directory); the library's "
                  "debug output is discarded\n");
    EXPECT_EQ(OnStderr(""), "");  // unset or empty: nowhere, without a word
}
