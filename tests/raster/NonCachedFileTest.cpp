#include "raster/NonCachedFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/FileAccess.h"
#include "platform/Text.h"

namespace {

using tavrin_test::TempDir;

constexpr uint64_t kNoPosition = std::numeric_limits<uint64_t>::max();

TEST(CNonCachedFile, ReadsWritesAndSeeksLikeTheSystemFile) {
    TempDir dir;
    const std::u16string path = plat::Utf8ToUtf16(dir / "f");
    tavrin_test::WriteTextFile(dir / "f", "old content that goes");
    {
        CNonCachedFile file;
        file.Init(path, plat::GENERIC_WRITE, plat::FILE_SHARE_READ, plat::CREATE_ALWAYS,
                  plat::FILE_ATTRIBUTE_NORMAL, 262144, false);
        EXPECT_EQ(file.GetFileSize(), 0u);
        uint32_t n = 0;
        ASSERT_TRUE(file.Write("0123456789", 10, &n));
        EXPECT_EQ(n, 10u);
        EXPECT_EQ(file.Seek(-4, plat::FILE_CURRENT), 6u);
        EXPECT_EQ(file.Seek(2, plat::FILE_BEGIN), 2u);
        ASSERT_TRUE(file.Write("ab", 2, &n));
        EXPECT_EQ(file.Seek(0, plat::FILE_END), 10u);
        EXPECT_EQ(file.Seek(-11, plat::FILE_END), kNoPosition);
        EXPECT_EQ(file.GetFileSize(), 10u);
    }
    EXPECT_EQ(tavrin_test::ReadTextFile(dir / "f"), "01ab456789");

    CNonCachedFile file;
    file.Init(path, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
              plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, 262144, true);
    char buffer[16] = {};
    uint32_t n = 0;
    EXPECT_EQ(file.Seek(8, plat::FILE_BEGIN), 8u);
    ASSERT_TRUE(file.Read(buffer, sizeof(buffer), &n));
    EXPECT_EQ(std::string(buffer, n), "89");
    ASSERT_TRUE(file.Read(buffer, sizeof(buffer), &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(file.Seek(0, plat::FILE_CURRENT), 10u);

    // Closed: 0 bytes still succeed, everything else fails with E_FAIL as the last error.
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Read(buffer, 0, &n));
    plat::SetLastError(0);
    EXPECT_FALSE(file.Read(buffer, 1, &n));
    EXPECT_EQ(plat::GetLastError(), static_cast<uint32_t>(plat::E_FAIL));
    plat::SetLastError(0);
    EXPECT_FALSE(file.Write(buffer, 1, &n));
    EXPECT_EQ(plat::GetLastError(), static_cast<uint32_t>(plat::E_FAIL));
    EXPECT_EQ(file.Seek(0, plat::FILE_BEGIN), kNoPosition);
}

TEST(CNonCachedFile, SecondWriterFailsWithoutTouchingTheFile) {
    TempDir dir;
    const std::u16string path = plat::Utf8ToUtf16(dir / "f");
    CNonCachedFile first;
    first.Init(path, plat::GENERIC_WRITE, plat::FILE_SHARE_READ, plat::CREATE_ALWAYS,
               plat::FILE_ATTRIBUTE_NORMAL, 262144, false);
    uint32_t n = 0;
    ASSERT_TRUE(first.Write("first", 5, &n));
    CNonCachedFile second;
    try {
        second.Init(path, plat::GENERIC_WRITE, plat::FILE_SHARE_READ, plat::CREATE_ALWAYS,
                    plat::FILE_ATTRIBUTE_NORMAL, 262144, false);
        ADD_FAILURE() << "a second writer opened the file";
    } catch (const plat::CComError& e) {
        EXPECT_EQ(e.Error(), plat::HResultFromWin32(plat::ERROR_SHARING_VIOLATION));
    }
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(tavrin_test::ReadTextFile(dir / "f"), "first");
    // Once the first lets go, the next writer may have it.
    first.Close();
    second.Init(path, plat::GENERIC_WRITE, plat::FILE_SHARE_READ, plat::CREATE_ALWAYS,
                plat::FILE_ATTRIBUTE_NORMAL, 262144, false);
    EXPECT_EQ(second.GetFileSize(), 0u);
}

}  // namespace
