/*
 * Checks that a whole-file read treats its limit as inclusive, tells oversized, missing and
 * directory paths apart by error code, and empties the caller's buffer when a file is too large.
 */
#include "platform/FileContents.h"

#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace {

TEST(FileContents, ReadsWholeFilesUpToTheLimit) {
    tavrin_test::TempDir dir;
    tavrin_test::WriteTextFile(dir / "ten.bin", "0123456789");
    tavrin_test::WriteTextFile(dir / "empty.bin", "");
    // Starts non-empty and is shared by the reads below, so a stale byte would show in the
    // emptiness checks.
    std::vector<uint8_t> bytes{1};
    const auto read = [&](const std::string& path, size_t limit) {
        return plat::ReadFileContents(plat::Utf8ToUtf16(path), limit, bytes);
    };
    EXPECT_EQ(read(dir / "ten.bin", 10), plat::ERROR_SUCCESS);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    EXPECT_EQ(read(dir / "ten.bin", 9), plat::ERROR_MORE_DATA);
    EXPECT_TRUE(bytes.empty());
    // An empty file fits even a limit of 0, since its size does not exceed it.
    EXPECT_EQ(read(dir / "empty.bin", 0), plat::ERROR_SUCCESS);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(read(dir / "missing.bin", 10), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(read(dir.path(), 10), plat::ERROR_DIRECTORY);
    // A file whose size the system does not tell is read to its end all the same.
    EXPECT_EQ(read("/proc/self/status", 1 << 20), plat::ERROR_SUCCESS);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Name:"), std::string::npos);
}

}  // namespace
