// The tree follows its table of folder dependencies (src/layers.txt), the check catches an
// include the table does not allow, and the README shows the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "layering/LayerCheck.h"

namespace {

namespace fs = std::filesystem;

// The build has to define the macro as the path of the source tree. Tests only read below it;
// planted files go to a temporary folder.
const fs::path kSourceRoot = TAVRIN_TEST_SOURCE_DIR;

// A file that cannot be opened gives an empty string and no error, so a caller that depends on the
// content has to check what it got.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Opening a stream does not create folders, so the parents are made first. The temporary stream is
// closed at the end of the statement, so the text is written out before a check reads it back.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

layers::Table RepositoryTable() {
    return layers::Table::Parse(ReadFile(kSourceRoot / "src/layers.txt"));
}

TEST(Layering, EveryIncludeFollowsTheTable) {
    const layers::Table table = RepositoryTable();
    // A missing table reads as empty text and has no rows. Stopping here names that cause
    // directly.
    ASSERT_FALSE(table.rows.empty());
    const layers::Result result = layers::Check(kSourceRoot, table);
    // A check that found no files would report no violations either. The lower bound makes such an
    // empty run fail.
    EXPECT_GT(result.includesChecked, 500u);
    EXPECT_TRUE(result.violations.empty()) << Lines(result.violations);
    // Documented exceptions are listed with their reasons.
    for (const std::string& used : result.exceptionsUsed)
        std::cout << used << "\n";
}

TEST(Layering, PlantedIncludesAreCaughtWithFileLineAndRule) {
    tavrin_test::TempDir dir;
    // The exception rows are appended directly to the repository's text, so src/layers.txt has to
    // end with a newline; otherwise the first of them would join its last line.
    const fs::path root = dir.path();
    // The repository's own table, and exception rows for this tree.
    WriteFile(root / "src/layers.txt",
              ReadFile(kSourceRoot / "src/layers.txt") +
                  "exception src/wire/Allowed.h -> src/frame/Logging.h: the planted exception\n"
                  "exception src/wire/Gone.h -> src/frame/Logging.h: nothing uses it\n");
    WriteFile(root / "include/tavrin/tavrin.h", "");
    WriteFile(root / "src/frame/Logging.h", "");
    WriteFile(root / "src/discovery/Proofers.h", "");
    WriteFile(root / "src/transport/TcpipSocket.h", "");
    WriteFile(root / "src/platform/Kernel.h", "");
    // Only the template exists, while Version.cpp includes BuildInfo.h without the .in ending. The
    // check has to match the two, or it would report a name that is no file of the tree.
    WriteFile(root / "src/platform/BuildInfo.h.in", "");
    // Allowed: itself, below, the public header, a system header, a generated header.
    WriteFile(root / "src/frame/Fine.cpp",
              "#include \"frame/Logging.h\"\n#include <vector>\n#include \"platform/Kernel.h\"\n"
              "#include \"tavrin/tavrin.h\"\n");
    WriteFile(root / "src/platform/Version.cpp", "#include \"BuildInfo.h\"\n");
    WriteFile(root / "src/wire/Allowed.h", "#include \"frame/Logging.h\"\n");
    WriteFile(root / "tools/sim/Local.h", "");
    WriteFile(root / "tools/sim/Fine.cpp",
              "#include \"Local.h\"\n#include \"platform/Kernel.h\"\n");
    // Forbidden.
    WriteFile(
        root / "src/frame/Planted.cpp",
        "// the frame reaching up\n#include <string>\n  #  include \"discovery/Proofers.h\"\n");
    WriteFile(root / "tools/sim/Planted.cpp", "\n#include \"transport/TcpipSocket.h\"\n");
    // Seen from src/frame this path leads to src/discovery, so the relative spelling must meet the
    // same rule as discovery/Proofers.h.
    WriteFile(root / "src/frame/Around.cpp", "#include \"../discovery/Proofers.h\"\n");
    WriteFile(root / "src/unlisted/New.cpp", "#include \"frame/Logging.h\"\n");
    WriteFile(root / "fuzz/target.cpp", "#include \"missing/Header.h\"\n");

    const layers::Result result =
        layers::Check(root, layers::Table::Parse(ReadFile(root / "src/layers.txt")));
    // The quoted rules come from the repository's own table. Changing its src/frame or tools/sim
    // row changes these texts too.
    const std::vector<std::string> expected = {
        "src/frame/Around.cpp:1: #include \"../discovery/Proofers.h\" reaches src/discovery, "
        "which the rule \"src/frame: src/platform\" does not allow",
        "src/frame/Planted.cpp:3: #include \"discovery/Proofers.h\" reaches src/discovery, "
        "which the rule \"src/frame: src/platform\" does not allow",
        "src/unlisted/New.cpp:1: #include \"frame/Logging.h\" reaches src/frame, and "
        "src/layers.txt has no row for src/unlisted",
        "tools/sim/Planted.cpp:2: #include \"transport/TcpipSocket.h\" reaches src/transport, "
        "which the rule \"tools/sim: src/wire src/platform\" does not allow",
        "fuzz/target.cpp:1: #include \"missing/Header.h\" names no file of the tree",
        "src/layers.txt: the exception src/wire/Gone.h -> src/frame/Logging.h is not needed",
    };
    // Sorting copies of both lists makes the comparison independent of the order in which the
    // check reports.
    std::vector<std::string> sortedExpected = expected;
    std::vector<std::string> sortedFound = result.violations;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    std::sort(sortedFound.begin(), sortedFound.end());
    EXPECT_EQ(sortedFound, sortedExpected) << Lines(result.violations);
    // The size is asserted before element 0 is read. Only the exception for Allowed.h has an
    // include to match; the one for Gone.h turns up among the violations.
    ASSERT_EQ(result.exceptionsUsed.size(), 1u);
    EXPECT_NE(result.exceptionsUsed[0].find("the planted exception"), std::string::npos);
}

TEST(Layering, TableLinesThatCannotBeReadAreReported) {
    const layers::Table table = layers::Table::Parse(
        "src/a: src/b\nnot a row\nsrc/a: src/c\nexception src/a/X.cpp src/b/Y.h\n");
    const std::vector<std::string> expected = {
        "src/layers.txt:2: not \"<folder>: <folders>\": not a row",
        "src/layers.txt:3: a second row for src/a",
        "src/layers.txt:4: an exception needs a file, \"->\", the included file and a reason: "
        "exception src/a/X.cpp src/b/Y.h",
    };
    EXPECT_EQ(table.errors, expected);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].allowed, std::vector<std::string>{"src/b"});
}

TEST(Layering, TheReadmeShowsTheTable) {
    const std::string readme = ReadFile(kSourceRoot / "README.md");
    std::istringstream table(ReadFile(kSourceRoot / "src/layers.txt"));
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // The line has to occur in the README character for character, so changed spacing fails as
        // well as a changed folder.
        EXPECT_NE(readme.find(line), std::string::npos) << "README.md lacks: " << line;
    }
}

}  // namespace
