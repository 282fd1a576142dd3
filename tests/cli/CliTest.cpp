// The tavrin tool end to end: the program itself, run as a child process against the
// simulator's built-in lab, both inside the test's private network namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "ChildProcess.h"
#include "common/NetNamespace.h"
#include "common/TempRegistry.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

json ParseJson(const Finished& run) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    json parsed = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << run.out;
    return parsed;
}

std::set<std::string> Strings(const json& list) {
    std::set<std::string> out;
    for (const auto& item : list)
        out.insert(item.get<std::string>());
    return out;
}

// Each test: its own network namespace and settings store, discovery notifications on.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(u"DiscoveryDisabled", 0), plat::ERROR_SUCCESS);
    }

    // tavrin-sim with its built-in lab, once it has said "ready".
    void StartSim() {
        m_sim = std::make_unique<ChildProcess>(TAVRIN_SIM_PROGRAM, std::vector<std::string>{});
        ASSERT_TRUE(m_sim->Started());
        ASSERT_TRUE(m_sim->AwaitLine([](const std::string& l) { return l == "ready"; }, 20s))
            << m_sim->Out() << m_sim->Err();
    }

    // One control command; true when the simulator answers "ok".
    bool Control(const std::string& line) {
        m_sim->Write(line + "\n");
        const auto reply = m_sim->AwaitLine(
            [](const std::string& l) { return l == "ok" || l.rfind("error:", 0) == 0; }, 10s);
        return reply == "ok";
    }

    tavrin_test::TempRegistry m_registry;
    std::unique_ptr<ChildProcess> m_sim;
};

TEST_F(CliTest, AFailurePrintsTheLibrarysTextInTheChosenLanguage) {
    const Finished english = RunTavrin({"caps", "No Such Proofer"});
    EXPECT_EQ(english.exitCode, 1);
    EXPECT_TRUE(Contains(english.err, "tavrin: "));
    EXPECT_TRUE(Contains(english.err, "The proofer or controller No Such Proofer was not found"))
        << english.err;
    EXPECT_EQ(english.out, "");

    const Finished german = RunTavrin({"--language", "de-DE", "caps", "No Such Proofer"});
    EXPECT_EQ(german.exitCode, 1);
    EXPECT_TRUE(Contains(german.err, "Der Proofer oder Controller No Such Proofer wurde nicht"))
        << german.err;

    // A language the message file does not have is the library's refusal, not a usage error.
    const Finished refused = RunTavrin({"--language", "xx-XX", "list", "--timeout", "0"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Contains(refused.err, "xx-XX")) << refused.err;
}

TEST_F(CliTest, LogLevelSelectsTheLibraryLinesPrinted) {
    // A refused language fails right after TAVRIN_Initialize, with the library's error line.
    const Finished traced = RunTavrin({"--trace", "--language", "xx-XX", "list"});
    EXPECT_EQ(traced.exitCode, 1);
    EXPECT_TRUE(Contains(traced.err, "TRACE: TAVRIN_Initialize\n")) << traced.err;
    EXPECT_TRUE(Contains(traced.err, "TRACE: Exiting TAVRIN_SetLanguage\n")) << traced.err;
    EXPECT_TRUE(Contains(traced.err, "ERROR: ")) << traced.err;

    const Finished warnings = RunTavrin({"--log-level", "WARNING", "--language", "xx-XX", "list"});
    EXPECT_EQ(warnings.exitCode, 1);
    EXPECT_TRUE(Contains(warnings.err, "ERROR: ")) << warnings.err;
    EXPECT_FALSE(Contains(warnings.err, "TRACE: ")) << warnings.err;
    EXPECT_FALSE(Contains(warnings.err, "INFO: ")) << warnings.err;

    // Without --log-level the lines go to the debug output, which is off unless asked for.
    unsetenv("TAVRIN_DEBUG_OUTPUT");
    const Finished silent = RunTavrin({"--language", "xx-XX", "list"});
    EXPECT_EQ(silent.err.find("ERROR: "), std::string::npos) << silent.err;
}

TEST_F(CliTest, UsageErrorsExitWithTwoWithoutStartingTheLibrary) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--api-version", "11", "list"},
                                               {"status", "Sim Lab 17/Contone", "not-a-guid"},
                                               {"list", "--kind", "everything"},
                                               {"caps"},
                                               {}}) {
        const Finished run = RunTavrin(args, 10s);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    }
}

TEST_F(CliTest, CapsAsJsonFollowsTheApiVersionsLayout) {
    StartSim();
    const json caps = ParseJson(RunTavrin({"caps", "Sim Lab 17/Contone", "--json"}));
    EXPECT_EQ(caps["fullName"], "Sim Lab 17/Contone");
    EXPECT_EQ(caps["controllerName"], "Sim Lab 17");
    EXPECT_EQ(caps["product"], "Tollmere 24");
    EXPECT_EQ(caps["port"], 30208);
    EXPECT_EQ(caps["remote"], false);
    ASSERT_EQ(caps["mediaConfigurations"].size(), 2u);
    const json& matte = caps["mediaConfigurations"][1];
    EXPECT_EQ(matte["guid"], "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E02}");
    EXPECT_EQ(matte["media"], "Matte 180");
    EXPECT_EQ(matte["resWidth"], 1440.0);
    EXPECT_EQ(matte["resHeight"], 720.0);
    EXPECT_EQ(matte["isCalibrated"], false);
    EXPECT_EQ(matte["colorSpace"], "CMYK");
    EXPECT_EQ(Strings(caps["mediaConfigurations"][0]["profileIds"])
                  .count("{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E11}"),
              1u);
    ASSERT_EQ(caps["layouts"].size(), 2u);
    EXPECT_EQ(caps["layouts"][0]["name"], "A3 single");
    EXPECT_EQ(caps["defaultLayout"], "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E21}");
    EXPECT_EQ(Strings(json::array(
                  {caps["iccProfiles"][0]["description"], caps["iccProfiles"][1]["description"]})),
              (std::set<std::string>{"Gloss 250 output", "Press reference"}));

    // Version 2 has no remote flag; every field after it moves up by one word.
    const json v2 = ParseJson(
        RunTavrin({"--api-version", "2", "caps", "Harbour Site/Remote Contone", "--json"}));
    EXPECT_FALSE(v2.contains("remote"));
    EXPECT_EQ(v2["fullName"], "Harbour Site/Remote Contone");
    ASSERT_EQ(v2["mediaConfigurations"].size(), 1u);
    EXPECT_EQ(v2["mediaConfigurations"][0]["friendlyName"], "Remote Gloss");
    ASSERT_EQ(v2["layouts"].size(), 1u);
    EXPECT_EQ(v2["layouts"][0]["cellWidth"], 8.5);
    EXPECT_EQ(v2["defaultLayout"], "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E71}");

    // The tables carry the same record.
    const Finished table = RunTavrin({"caps", "Sim Lab 16"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_TRUE(Contains(table.out, "Media configurations (2)")) << table.out;
    EXPECT_TRUE(Contains(table.out, "360 x 360 dpi")) << table.out;
    EXPECT_TRUE(Contains(table.out, "Tabloid")) << table.out;
}

TEST_F(CliTest, ListKindsSelectTheNames) {
    StartSim();
    EXPECT_EQ(Strings(ParseJson(RunTavrin({"list", "--kind", "discovered", "--json"}))),
              (std::set<std::string>{"Sim Lab 17/Contone", "Sim Lab 17/Halftone", "Sim Lab 16"}));
    EXPECT_EQ(Strings(ParseJson(RunTavrin({"list", "--kind", "phantom", "--json"}))),
              (std::set<std::string>{"Harbour Site/Remote Contone"}));
    const Finished all = RunTavrin({"list"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out,
              "Sim Lab 17/Contone\nSim Lab 17/Halftone\nHarbour Site/Remote Contone\nSim Lab 16\n");
}

TEST_F(CliTest, WatchPrintsChangesAndRemovalsUntilInterrupted) {
    StartSim();
    ChildProcess watch(TAVRIN_CLI_PROGRAM, {"watch", "--timeout", "100", "Sim Lab 17/Halftone"});
    ASSERT_TRUE(watch.Started());
    // The lab is known before it changes.
    ASSERT_TRUE(watch.AwaitLine(
        [](const std::string& l) { return l == "changed Sim Lab 17/Contone"; }, 30s))
        << watch.Out() << watch.Err();

    ASSERT_TRUE(
        Control("<AddProofer controller=\"Sim Lab 17\"><Proofer name=\"Proof Room\" "
                "dfePort=\"auto\" uiPort=\"auto\"/></AddProofer>"));
    EXPECT_TRUE(watch.AwaitLine(
        [](const std::string& l) { return l == "changed Sim Lab 17/Proof Room"; }, 30s))
        << watch.Out();
    ASSERT_TRUE(Control("<RemoveProofer controller=\"Sim Lab 17\" proofer=\"Halftone\"/>"));
    EXPECT_TRUE(watch.AwaitLine(
        [](const std::string& l) { return l == "removed Sim Lab 17/Halftone"; }, 30s))
        << watch.Out();

    watch.Signal(SIGINT);
    const Finished end = watch.Wait(30s);
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

TEST_F(CliTest, StatusReportsTheProofState) {
    StartSim();
    const Finished run = RunTavrin(
        {"status", "Sim Lab 17/Contone", "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E31}", "--json"});
    if (Contains(run.err, "has no TAVRIN_GetProofStatus"))
        GTEST_SKIP() << "this build of the library has no proof status export yet";
    const json status = ParseJson(run);
    EXPECT_EQ(status["status"], "printing");
    EXPECT_EQ(status["statusCode"], 5);
    EXPECT_EQ(status["percent"], 40);
    const Finished text =
        RunTavrin({"status", "Sim Lab 17/Contone", "5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E31"});
    EXPECT_EQ(text.out, "printing 40%\n") << text.err;
}

TEST_F(CliTest, SettingsListsEverySettingWithValueAndDefault) {
    plat::CRegKey key;
    ASSERT_EQ(key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"Workflow", u"Certified"), plat::ERROR_SUCCESS);
    // Not four bytes: the library keeps its default, and so does the report.
    ASSERT_EQ(key.SetString(u"TAVRINTimeoutShort", u"5000"), plat::ERROR_SUCCESS);

    const json report = ParseJson(RunTavrin({"settings", "--json"}));
    EXPECT_EQ(report["store"]["root"], m_registry.root());
    EXPECT_EQ(report["store"]["rootFromEnvironment"], true);
    EXPECT_EQ(report["store"]["file"], m_registry.key("Software/Osmor/TAVRIN") + "/.values.reg");
    const json& settings = report["settings"];
    ASSERT_EQ(settings.size(), AllSettings().size());
    for (size_t i = 0; i < settings.size(); ++i) {
        const CRegistrySetting& setting = *AllSettings()[i];
        EXPECT_EQ(settings[i]["name"], plat::Utf16ToUtf8(setting.ValueName()));
        EXPECT_EQ(settings[i]["description"], plat::Utf16ToUtf8(setting.Description()));
        if (setting.GetKind() == CRegistrySetting::Kind::Number)
            EXPECT_EQ(settings[i]["default"], setting.DefaultNumber());
        else
            EXPECT_EQ(settings[i]["default"], plat::Utf16ToUtf8(setting.DefaultText()));
    }
    const auto byName = [&](const std::string& name) {
        for (const auto& s : settings) {
            if (s["name"] == name)
                return s;
        }
        return json();
    };
    EXPECT_EQ(byName("DiscoveryDisabled")["value"], 0);
    EXPECT_EQ(byName("DiscoveryDisabled")["stored"], true);
    EXPECT_EQ(byName("Workflow")["value"], "Certified");
    EXPECT_EQ(byName("TAVRINTimeoutShort")["value"], 10000);
    EXPECT_EQ(byName("TAVRINTimeoutShort")["stored"], false);
    EXPECT_EQ(byName("DebugFlags")["stored"], false);

    const Finished text = RunTavrin({"settings"});
    EXPECT_TRUE(Contains(text.out, "DiscoveryDisabled = 0  (default 1)\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "DebugFlags = 0x2f  (default)\n")) << text.out;
}

}  // namespace
}  // namespace clitest
