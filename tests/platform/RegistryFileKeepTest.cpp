// The settings store never loses a line of a hand-edited values file: lines it cannot read,
// comments and further section lines are written again as they were, in their places, and
// each unreadable line is reported once.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "common/TempRegistry.h"
#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/RegistryFile.h"
#include "platform/Text.h"

namespace {

using namespace plat;
using tavrin_test::ReadTextFile;
using tavrin_test::WriteTextFile;

// The reports of the store, collected while the test runs.
std::mutex s_lock;
std::vector<std::string> s_reports;

void Collect(std::u16string_view text) {
    std::lock_guard<std::mutex> lock(s_lock);
    s_reports.push_back(Utf16ToUtf8(text));
}

std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_reports;
}

class RegistryFileKeepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetRegistryWarningSink(&Collect);
        ASSERT_EQ(m_key.Create(RegHive::LocalMachine, u"Software\\Keep"), ERROR_SUCCESS);
    }
    void TearDown() override { SetRegistryWarningSink(nullptr); }

    std::string ValuesFile() const { return m_registry.key("Software/Keep/.values.reg"); }

    tavrin_test::TempRegistry m_registry;
    CRegKey m_key;
};

TEST_F(RegistryFileKeepTest, UnreadableLinesSurviveEveryRewriteInTheirPlaces) {
    WriteTextFile(ValuesFile(),
                  "Windows Registry Editor Version 5.00\r\n"
                  "\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Keep]\r\n"
                  "; timeouts, tuned by hand\r\n"
                  "\"TAVRINTimeoutShort\"=dword:00000fa0\r\n"
                  "\"Broken\"=dword:xyz\r\n"
                  "this line is no value\r\n"
                  "\"Guid\"=hex:01,02,\\\r\n"
                  "  zz\r\n"
                  "\"Workflow\"=\"Certified\"\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                  "\"Unclosed=\"x\"\r\n");
    RegValue value;
    ASSERT_EQ(m_key.QueryValue(u"TAVRINTimeoutShort", value), ERROR_SUCCESS);
    EXPECT_EQ(m_key.QueryValue(u"Broken", value), ERROR_FILE_NOT_FOUND);

    // Two writes: a new value and a changed one. Kept lines keep their own line ends.
    ASSERT_EQ(m_key.SetDword(u"DebugFlags", 0x3f), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetString(u"Workflow", u"Calibrated"), ERROR_SUCCESS);
    EXPECT_EQ(ReadTextFile(ValuesFile()),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Keep]\n"
              "; timeouts, tuned by hand\r\n"
              "\"TAVRINTimeoutShort\"=dword:00000fa0\n"
              "\"Broken\"=dword:xyz\r\n"
              "this line is no value\r\n"
              "\"Guid\"=hex:01,02,\\\r\n"
              "  zz\r\n"
              "\"Workflow\"=\"Calibrated\"\n"
              "\"DebugFlags\"=dword:0000003f\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
              "\"Unclosed=\"x\"\r\n"
              "\n");

    // A value whose kept lines stood before it is deleted: they move to the end.
    ASSERT_EQ(m_key.DeleteValue(u"workflow"), ERROR_SUCCESS);
    const std::string file = ReadTextFile(ValuesFile());
    EXPECT_NE(file.find("\"TAVRINTimeoutShort\"=dword:00000fa0\n"
                        "\"DebugFlags\"=dword:0000003f\n"
                        "\"Broken\"=dword:xyz\r\n"
                        "this line is no value\r\n"
                        "\"Guid\"=hex:01,02,\\\r\n"
                        "  zz\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"),
              std::string::npos)
        << file;

    // Each unreadable line was named once, however often the file was read.
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "Settings file " + ValuesFile() +
                              ": line 6 cannot be read; it is kept as it is: \"Broken\"=dword:xyz");
    EXPECT_NE(reports[1].find(": line 7 cannot be read"), std::string::npos);
    EXPECT_NE(reports[2].find("\"Guid\"=hex:01,02,\\\r\n  zz"), std::string::npos);
    EXPECT_NE(reports[3].find("\"Unclosed=\"x\""), std::string::npos);
}

TEST_F(RegistryFileKeepTest, AKeptLineEndingInABackslashNeverTakesTheNextValue) {
    // At the end of the file, and before a blank line, a continued value has nothing to go on
    // with: it cannot be read.
    const RegFile read = ReadRegistryFile(
        "\"Cut\"=hex:01,\\\n"
        "\n"
        "\"Next\"=dword:00000001\n"
        "\"Last\"=hex:02,\\\n");
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].name, u"Next");
    ASSERT_EQ(read.kept.size(), 2u);
    const std::string written =
        FormatRegistryFile(u"HKEY_LOCAL_MACHINE\\K", read.entries, read.kept);
    const RegFile again = ReadRegistryFile(written);
    ASSERT_EQ(again.entries.size(), 1u);
    EXPECT_EQ(again.entries[0].name, u"Next");
    ASSERT_EQ(again.kept.size(), 2u);
    EXPECT_EQ(again.kept[0].text, "\"Cut\"=hex:01,\\");
    EXPECT_EQ(again.kept[1].text, "\"Last\"=hex:02,\\");
}

}  // namespace
