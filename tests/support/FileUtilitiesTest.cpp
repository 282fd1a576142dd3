/*
 * Runs the path helpers, the folder creation and two scope-bound helpers, one deleting a file and
 * one locking a byte range, against real files in a temporary directory. Each test builds its
 * paths as UTF-8 text, converts them to UTF-16 for the code under test and then checks the outcome
 * with plain POSIX calls. Failures are checked through return values, thrown COM errors and
 * captured debug output. The last of these matters most for the destructors, which report a
 * failure there instead of throwing it.
 */
#include "support/FileUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugOutputCapture.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/Text.h"

namespace {

using tavrin_test::DebugOutputCapture;
using tavrin_test::TempDir;

std::u16string U(const std::string& text) {
    return plat::Utf8ToUtf16(text);
}
std::string N(const std::u16string& text) {
    return plat::Utf16ToUtf8(text);
}

// stat follows symbolic links, so a link to a directory counts as one. A failing stat, for
// instance on a missing path, reads as false.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(GetDirectoryPart, WalksUpTheLevelsOfAPath) {
    TempDir dir;
    // Has to exist before the cases run: a path naming an existing directory is kept whole at
    // level 0, while any other path first loses its last name.
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0700), 0);
    // Levels count upwards from the directory part, and negative ones act like 0. For
    // "/a/b/file.txt", level 0 gives "/a/b", 1 gives "/a" and 2 gives the empty text without a
    // warning. Level 5 asks for more than the path has, so the result is empty too but a warning
    // is due.
    const struct {
        std::string path;
        int32_t levels;
        std::string expected;
        bool warning;
    } cases[] = {
        // Not an existing directory: the last name goes first.
        {"/a/b/file.txt", 0, "/a/b", false},
        {"/a/b/file.txt", -3, "/a/b", false},
        {"/a/b/file.txt", 1, "/a", false},
        {"/a/b/file.txt", 2, "", false},
        {"/a/b/file.txt", 5, "", true},
        {"file.txt", 0, "", false},
        {"file.txt", 1, "", true},
        // The root reads as the empty text, as a drive reads as its bare name.
        {"/", 0, "", false},
        {"/file.txt", 0, "", false},
        // An existing directory is the directory itself, with or without a trailing "/".
        {dir / "d/", 0, dir / "d", false},
        {dir / "d", 0, dir / "d", false},
        {dir / "d/", 1, dir.path(), false},
        {dir / "d/name", 0, dir / "d", false},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps one case's warning from being counted in the next.
        DebugOutputCapture capture;
        EXPECT_EQ(N(GetDirectoryPart(U(c.path), c.levels)), c.expected)
            << c.path << " " << c.levels;
        const auto warnings = capture.Matching("<Warning ");
        // Must stop the test on a mismatch, because warnings[0] is read below.
        ASSERT_EQ(warnings.size(), c.warning ? 1u : 0u) << c.path << " " << c.levels;
        if (c.warning) {
            EXPECT_NE(warnings[0].find("Could not walk up all requested directory levels (" +
                                       std::to_string(c.levels) + ") for:" + c.path + "</Warning>"),
                      std::string::npos)
                << warnings[0];
        }
    }
}

// The name is what follows the last "/", so a dot in a directory name has no effect and a path
// ending in "/" gives the empty text.
TEST(GetFileName, GivesTheLastNameWithItsExtension) {
    EXPECT_EQ(GetFileName(u"/a/b/file.txt"), u"file.txt");
    EXPECT_EQ(GetFileName(u"/a/b.d/file"), u"file");
    EXPECT_EQ(GetFileName(u"/a/b/"), u"");
    EXPECT_EQ(GetFileName(u"name.icc"), u"name.icc");
}

TEST(MakeFolder, CreatesMissingParents) {
    TempDir dir;
    // Only "x" is there at first: the first call has two levels to add, the second starts from a
    // missing top level and has a trailing "/". The third repeats the first and must still give
    // S_OK, silently.
    ASSERT_EQ(::mkdir((dir / "x").c_str(), 0700), 0);
    DebugOutputCapture capture;
    EXPECT_EQ(MakeFolder(U(dir / "x/y/z")), plat::S_OK);
    EXPECT_TRUE(IsDirectory(dir / "x/y/z"));
    EXPECT_EQ(MakeFolder(U(dir / "n/m/")), plat::S_OK);
    EXPECT_TRUE(IsDirectory(dir / "n/m"));
    EXPECT_EQ(MakeFolder(U(dir / "x/y/z")), plat::S_OK);
    EXPECT_TRUE(capture.Records().empty());
}

TEST(MakeFolder, AFileInTheWayFailsWithoutCreatingAnything) {
    TempDir dir;
    tavrin_test::WriteTextFile(dir / "x/y", "a file");
    // The file blocks once as a parent and once as the requested folder itself. In both cases the
    // error names the file, "x/y", rather than the path asked for.
    for (const std::string& path : {dir / "x/y/z", dir / "x/y"}) {
        DebugOutputCapture capture;
        EXPECT_EQ(MakeFolder(U(path)), plat::E_FAIL) << path;
        const auto errors = capture.Matching(dir / "x/y is not a directory.</Error>");
        EXPECT_EQ(errors.size(), 1u) << path;
    }
    EXPECT_FALSE(Exists(dir / "x/y/z"));
}

TEST(MakeFolder, ACreateFailureIsReportedAndReturned) {
    TempDir dir;
    // A single name of 300 characters is over the 255-byte limit usual on Linux file systems, so
    // creation fails whatever rights the test runs with.
    const std::string tooLong = dir / std::string(300, 'n');
    DebugOutputCapture capture;
    const plat::HRESULT hr = MakeFolder(U(tooLong));
    EXPECT_EQ(hr, plat::HResultFromWin32(plat::Win32ErrorFromErrno(ENAMETOOLONG)));
    EXPECT_TRUE(plat::Failed(hr));
    // One record each for the failed directory, the raise and the catch: the error travels as an
    // exception inside MakeFolder and leaves it as a return value.
    EXPECT_EQ(capture.Matching("Could not create directory " + tooLong).size(), 1u);
    EXPECT_EQ(capture.Matching("Issuing _com_error with HRESULT:0x").size(), 1u);
    EXPECT_EQ(capture.Matching("Caught _com_error exception. Code:0x").size(), 1u);
}

TEST(MakeFolder, ConcurrentCallsForTheSameFolderAllSucceed) {
    TempDir dir;
    // Each round needs a new top folder, since the callers only compete while the levels are still
    // missing. A caller that finds a level just made by another must count that as success.
    for (int round = 0; round < 20; ++round) {
        const std::u16string path = U(dir / ("r" + std::to_string(round) + "/a/b/c"));
        std::atomic<int> ready{0};
        // Starts as a failure code, so a slot no thread has filled cannot pass. Each thread writes
        // its own element and the vector keeps its size, so no lock is needed; the joins make the
        // results visible.
        std::vector<plat::HRESULT> results(4, plat::E_UNEXPECTED);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                // Spins until all four threads have arrived, so that their calls overlap as much
                // as possible.
                while (ready.load() < static_cast<int>(results.size())) {
                }
                results[i] = MakeFolder(path);
            });
        }
        for (auto& t : threads)
            t.join();
        for (const plat::HRESULT hr : results)
            EXPECT_EQ(hr, plat::S_OK) << round;
    }
}

TEST(CAutoDeleteFile, DeletesAtEndAndReportsAFailedDelete) {
    TempDir dir;
    tavrin_test::WriteTextFile(dir / "f", "x");
    {
        DebugOutputCapture capture;
        { CAutoDeleteFile file(U(dir / "f")); }
        EXPECT_FALSE(Exists(dir / "f"));
        { CAutoDeleteFile none(u""); }
        EXPECT_TRUE(capture.Records().empty());
    }
    DebugOutputCapture capture;
    { CAutoDeleteFile missing(U(dir / "f")); }
    // The file went away with the first object, so this delete fails in the destructor. 0x80070002
    // is Win32 error 2, file not found, in HRESULT form.
    const auto errors = capture.Matching("<Error ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("CAutoDeleteFile::~CAutoDeleteFile\">Issuing _com_error with "
                             "HRESULT:0x80070002"),
              std::string::npos)
        << errors[0];
}

// Who holds a lock on byte 0 of the file, as seen through another descriptor.
short LockOnFirstByte(int fd) {
    // F_OFD_GETLK overwrites the probe with a conflicting lock, or sets l_type to F_UNLCK when
    // there is none. Probing for a write lock finds readers as well as writers. The zeroed l_pid
    // is required by this command.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
    return probe.l_type;
}

// Gives each test its own ten-byte file and closes the descriptors handed out by Open at the end.
// A test that closes one itself must also take it out of m_fds.
class CAutoFileLockTest : public ::testing::Test {
  protected:
    int Open(int flags) {
        const int fd = ::open(m_path.c_str(), flags | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        m_fds.push_back(fd);
        return fd;
    }
    void SetUp() override { tavrin_test::WriteTextFile(m_path, "0123456789"); }
    void TearDown() override {
        for (int fd : m_fds)
            ::close(fd);
    }

    TempDir m_dir;
    // Built from m_dir, so it must stay declared after it.
    std::string m_path = m_dir / "locked";
    std::vector<int> m_fds;
};

TEST_F(CAutoFileLockTest, ExcludesOtherDescriptorsOfTheSameProcess) {
    const int writer = Open(O_RDWR);
    // A separate open of the file counts as another lock owner, even within one process; a
    // duplicate of the first descriptor would not.
    const int other = Open(O_RDWR);
    {
        CAutoFileLock lock(writer, 0, 0, 1, 0);
        EXPECT_EQ(LockOnFirstByte(other), F_WRLCK);
        // Closing some other descriptor of the file keeps the lock.
        ::close(Open(O_RDONLY));
        // Drops the descriptor just closed, so TearDown does not close its number a second time.
        // Traditional per-process record locks would have been lost with that close, which the
        // next check rules out.
        m_fds.pop_back();
        EXPECT_EQ(LockOnFirstByte(other), F_WRLCK);
    }
    EXPECT_EQ(LockOnFirstByte(other), F_UNLCK);
    // A range elsewhere is no conflict.
    CAutoFileLock lock(writer, 5, 0, 2, 0);
    EXPECT_EQ(LockOnFirstByte(other), F_UNLCK);
}

TEST_F(CAutoFileLockTest, AReaderWaitsForTheWriter) {
    const int writer = Open(O_RDWR);
    const int reader = Open(O_RDONLY);
    plat::CAutoHandle readerLocked(plat::CreateEvent(true, false));
    std::atomic<bool> failed{false};
    // Held by pointer so that the test can release it at a chosen moment while the other thread
    // waits.
    auto writerLock = std::make_unique<CAutoFileLock>(writer, 0, 0, 1, 0);
    std::thread thread([&] {
        try {
            CAutoFileLock lock(reader, 0, 0, 1, 0);
            plat::SetEvent(readerLocked);
        } catch (const plat::CComError&) {
            failed = true;
            // Signals on failure too, so the main thread is not left waiting for its full
            // time-out.
            plat::SetEvent(readerLocked);
        }
    });
    // Here the time-out is the expected result: the reader must not get its lock while the writer
    // holds one.
    EXPECT_EQ(plat::WaitForSingleObject(readerLocked, 200), plat::WAIT_TIMEOUT);
    writerLock.reset();
    EXPECT_EQ(plat::WaitForSingleObject(readerLocked, 10000), plat::WAIT_OBJECT_0);
    thread.join();
    EXPECT_FALSE(failed);
}

TEST_F(CAutoFileLockTest, FailuresRaiseOrAreReported) {
    try {
        CAutoFileLock lock(-1, 0, 0, 1, 0);
        FAIL() << "no COM error";
    } catch (const plat::CComError& e) {
        EXPECT_EQ(e.Error(), plat::HResultFromWin32(plat::ERROR_INVALID_HANDLE));
    }
    DebugOutputCapture capture;
    // Opened without Open, since this descriptor is closed below and TearDown must not close it
    // again. Closing it before the lock object ends makes the unlock in the destructor fail.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        CAutoFileLock lock(fd, 0, 0, 1, 0);
        ::close(fd);
    }
    const auto errors = capture.Matching("<Error ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("CAutoFileLock::~CAutoFileLock\">Issuing _com_error with HRESULT:0x"),
              std::string::npos)
        << errors[0];
}

}  // namespace
