// A line of the settings file that cannot be read is named by one Warning line, however often
// the settings are read, and survives the library's own writes.
#include <gtest/gtest.h>

#include <string>

#include "common/ScopedLogCapture.h"
#include "common/TempDir.h"
#include "common/TempRegistry.h"
#include "frame/Logging.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Registry.h"

namespace {

TEST(SettingsUnreadableLineTest, OneWarningNamesTheLineAndTheLineStays) {
    tavrin_test::TempRegistry registry;
    plat::CRegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    const std::string file = registry.key("Software/Osmor/TAVRIN/.values.reg");
    tavrin_test::WriteTextFile(file,
                               "[HKEY_LOCAL_MACHINE\\Software\\Osmor\\TAVRIN]\n"
                               "\"DebugFlags\"=dword:0000007f\n"
                               "\"TAVRINTimeoutShort\"=2000\n");
    tavrin_test::ScopedLogCapture log(LOG_FLAGS_DEFAULT);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_settingDebugFlags.GetDword(0), 0x7fu);
        EXPECT_EQ(g_settingTimeoutShort.GetDword(10000), 10000u);
    }
    const auto warnings = log.Texts("\"TAVRINTimeoutShort\"=2000", LOG_LEVEL_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Settings file " + file + ": line 3 cannot be read"),
              std::string::npos)
        << warnings[0];

    // The descriptions the library writes keep the line.
    WriteSettingDescriptions();
    EXPECT_NE(tavrin_test::ReadTextFile(file).find("\n\"TAVRINTimeoutShort\"=2000\n"),
              std::string::npos);
    EXPECT_EQ(log.Texts("cannot be read", LOG_LEVEL_WARNING).size(), 1u);
}

}  // namespace
