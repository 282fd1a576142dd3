/*
 * Checks that programs are started straight from an argument vector, with exit codes and failed
 * starts reported, and that a sound file goes to player programs in turn until one succeeds. The
 * player tests put logging scripts on a private PATH and read their shared log to see who ran, in
 * which order and with which arguments.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "common/TempDir.h"

using namespace plat;

TEST(Process, RunsAnArgumentVectorWithoutAShell) {
    int code = -1;
    // Blanks, quotes and shell syntax reach the program as they are.
    const std::string tricky = "a b;$(false) 'c'";
    // test exits with 0 only if it gets three arguments and the first equals the third; a split at
    // the blank would change the count.
    EXPECT_TRUE(RunProcessAndWait({"test", tricky, "=", tricky}, &code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(RunProcessAndWait({"false"}, &code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(RunProcessAndWait({"/bin/sh", "-c", "kill -9 $$"}, &code, true));
    // A program ended by a signal reports 128 plus the signal number, here 137.
    EXPECT_EQ(code, 128 + 9);
}

TEST(Process, ReportsProgramsThatCannotStart) {
    EXPECT_FALSE(RunProcessAndWait({"/nonexistent/program"}));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(RunProcessAndWait({"tavrin-no-such-program"}));
    EXPECT_FALSE(RunProcessAndWait({}));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Player programs replaced by scripts on a private PATH: the first one that succeeds plays the
// file, which it receives as one argument that cannot pass for an option.
class SoundPlayers : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        // The private folder comes first, so its scripts win over installed players of the same
        // name.
        setenv("PATH", (m_dir.path() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

    // The script logs each argument followed by a bar, then its own name and a line end, and exits
    // with the given code.
    void Player(const std::string& name, int exitCode) {
        const std::string script = m_dir / name;
        tavrin_test::WriteTextFile(
            script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" + (m_dir / "calls") +
                        "'; done\necho " + name + " >> '" + (m_dir / "calls") + "'\nexit " +
                        std::to_string(exitCode) + "\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }
    std::string Calls() const { return tavrin_test::ReadTextFile(m_dir / "calls"); }

    tavrin_test::TempDir m_dir;
    std::string m_oldPath;
};

TEST_F(SoundPlayers, FirstPlayerThatSucceedsPlays) {
    Player("aplay", 1);
    Player("paplay", 0);
    Player("play", 0);
    EXPECT_TRUE(PlaySoundFile(u"-ding dong.wav"));
    // aplay gets an extra -q and fails, paplay succeeds, and play is not reached. The ./ in front
    // keeps the leading dash from reading as an option.
    EXPECT_EQ(Calls(), "-q|./-ding dong.wav|aplay\n./-ding dong.wav|paplay\n");
}

TEST_F(SoundPlayers, FalseWhenNoPlayerSucceeds) {
    Player("aplay", 1);
    Player("paplay", 2);
    Player("play", 3);
    EXPECT_FALSE(PlaySoundFile(u"/tmp/x.wav"));
    EXPECT_FALSE(PlaySoundFile(u""));
}

TEST(Process, ApartmentInitialisationAlwaysSucceeds) {
    EXPECT_EQ(CoInitializeMultithreaded(), S_OK);
    EXPECT_EQ(CoInitializeMultithreaded(), S_OK);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many is harmless
}
