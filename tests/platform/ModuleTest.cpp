/*
 * Checks how the platform layer finds its own program, picks the data directory and reads
 * environment variables. The environment is shared by the whole process, so each change goes
 * through ScopedEnv, which undoes it at the end of its scope.
 */
#include "platform/Module.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& text) {
    return plat::Utf16ToUtf8(text);
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
  public:
    // A null value clears the variable, while an empty string sets it to empty. The old value is
    // copied, because setenv may invalidate the pointer that getenv returned.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = getenv(name))
            m_old = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

  private:
    std::string m_name;
    // Without a value when the variable was not set before, which is not the same as set to an
    // empty string.
    std::optional<std::string> m_old;
};

TEST(ModuleTest, ModulePathIsTheAbsolutePathOfThisProgram) {
    // Leave the start folder so a path taken relative to it would no longer resolve.
    const fs::path start = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    const std::string path = Narrow(plat::GetCurrentModuleFullPath());
    fs::current_path(start);

    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    // The unit tests link the static library, so the module is the test program itself.
    EXPECT_EQ(path, Narrow(plat::GetExecutablePath()));
    // A path equal to its canonical form has no symbolic links or dot parts left in it.
    EXPECT_EQ(fs::canonical(path).string(), path);
    EXPECT_EQ(Narrow(plat::GetCurrentModuleDirectory()), fs::path(path).parent_path().string());
}

TEST(ModuleTest, DataDirectoryHonoursTheEnvironment) {
    {
        ScopedEnv env("TAVRIN_DATA_DIR", "/var/tmp/tavrin-data//");
        EXPECT_EQ(plat::GetDataDirectory(), u"/var/tmp/tavrin-data");
    }
    {
        // A lone slash is the root and must survive the stripping of trailing slashes.
        ScopedEnv env("TAVRIN_DATA_DIR", "/");
        EXPECT_EQ(plat::GetDataDirectory(), u"/");
    }
    // Unset and empty are treated alike: both fall back to the module's folder.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env("TAVRIN_DATA_DIR", unset);
        EXPECT_EQ(plat::GetDataDirectory(), plat::GetCurrentModuleDirectory());
    }
}

TEST(ModuleTest, EnvironmentVariables) {
    ScopedEnv env("TAVRIN_MODULE_TEST", "caf\xC3\xA9");
    EXPECT_EQ(plat::GetEnvironmentVariable(u"TAVRIN_MODULE_TEST"), u"caf\u00E9");
    ScopedEnv gone("TAVRIN_MODULE_TEST_UNSET", nullptr);
    EXPECT_FALSE(plat::GetEnvironmentVariable(u"TAVRIN_MODULE_TEST_UNSET"));
    EXPECT_FALSE(plat::GetEnvironmentVariable(u""));
    // A name holding an equals sign finds nothing, even though this text matches the start of the
    // stored NAME=value entry.
    EXPECT_FALSE(plat::GetEnvironmentVariable(u"TAVRIN_MODULE_TEST=caf"));
}

}  // namespace
