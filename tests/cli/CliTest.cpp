// The tavrin tool end to end: the program itself, run as a child process against the
// simulator's built-in lab, both inside the test's private network namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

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

// The false argument turns parse exceptions off: bad text yields a discarded value, and the
// failure message then shows what the tool printed. Both checks are non-fatal, so the caller gets
// the value even after a failure.
json ParseJson(const Finished& run) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    json parsed = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << run.out;
    return parsed;
}

// A set drops order and duplicates, so comparisons made through it say nothing about either. An
// item that is not a string makes get throw.
std::set<std::string> Strings(const json& list) {
    std::set<std::string> out;
    for (const auto& item : list)
        out.insert(item.get<std::string>());
    return out;
}

// Each test: its own network namespace and settings store, discovery notifications on.
class CliTest : public ::testing::Test {
  protected:
    // The key is created here so that the tests can simply Open it. DiscoveryDisabled has to be
    // stored as 0 because its default is 1, as the settings report further down shows.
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
        // AwaitLine hands out a line only once, so the reply found here belongs to this command as
        // long as commands are sent one at a time. Other output before it is passed over. When the
        // time runs out the reply is empty, which compares unequal to "ok" and so counts as a
        // refusal.
        m_sim->Write(line + "\n");
        const auto reply = m_sim->AwaitLine(
            [](const std::string& l) { return l == "ok" || l.rfind("error:", 0) == 0; }, 10s);
        return reply == "ok";
    }

    // Declared before m_sim and therefore destroyed after it: the simulator is killed first, while
    // the settings store object still exists.
    tavrin_test::TempRegistry m_registry;
    std::unique_ptr<ChildProcess> m_sim;
};

TEST_F(CliTest, AFailureIsOneLineNamingWhatWasAsked) {
    plat::CRegKey key;
    ASSERT_EQ(key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    // No simulator is started in this test, so the names asked for below cannot be found. 2000
    // replaces the default of 10000 for the short time-out.
    ASSERT_EQ(key.SetDword(u"TAVRINTimeoutShort", 2000), plat::ERROR_SUCCESS);
    const Finished english = RunTavrin({"caps", "No Such Proofer/Nope"});
    EXPECT_EQ(english.exitCode, 1);
    // Comparing the whole of standard error, and not just a part, is what proves that the failure
    // is a single line.
    EXPECT_EQ(english.err, "tavrin: No Such Proofer/Nope: not found (error 1003)\n");
    EXPECT_EQ(english.out, "");

    // In another language the library's own text, without its "Event N:" prefix.
    const Finished german = RunTavrin({"--language", "de-DE", "caps", "No Such Proofer"});
    EXPECT_EQ(german.exitCode, 1);
    EXPECT_TRUE(Contains(german.err,
                         "tavrin: No Such Proofer: Der Proofer oder Controller No "
                         "Such Proofer wurde nicht"))
        << german.err;
    // The number stays 1003 in both languages; only the text in front of it is translated. Exit
    // code 1 marks a failure reported by the library, while the usage errors tested below end with
    // 2.
    EXPECT_TRUE(Contains(german.err, "(error 1003)\n")) << german.err;
    EXPECT_FALSE(Contains(german.err, "Event ")) << german.err;

    // A language the message file does not have is the library's refusal, not a usage error.
    const Finished refused = RunTavrin({"--language", "xx-XX", "list", "--timeout", "0"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "tavrin: xx-XX: not a language of the message file (error 1029)\n");
}

TEST_F(CliTest, LogLevelSelectsTheLibraryLinesPrinted) {
    // A refused language fails right after TAVRIN_Initialize, with the library's error line.
    const Finished traced = RunTavrin({"--trace", "--language", "xx-XX", "list"});
    EXPECT_EQ(traced.exitCode, 1);
    EXPECT_TRUE(Contains(traced.err, "TRACE: TAVRIN_Initialize\n")) << traced.err;
    EXPECT_TRUE(Contains(traced.err, "TRACE: Exiting TAVRIN_SetLanguage\n")) << traced.err;
    EXPECT_TRUE(Contains(traced.err, "ERROR: ")) << traced.err;

    // The level is given in capitals here although the usage message lists the names in lower
    // case, so case does not matter. The level is a threshold: errors still pass at "WARNING",
    // while INFO and TRACE lines are held back.
    const Finished warnings = RunTavrin({"--log-level", "WARNING", "--language", "xx-XX", "list"});
    EXPECT_EQ(warnings.exitCode, 1);
    EXPECT_TRUE(Contains(warnings.err, "ERROR: ")) << warnings.err;
    EXPECT_FALSE(Contains(warnings.err, "TRACE: ")) << warnings.err;
    EXPECT_FALSE(Contains(warnings.err, "INFO: ")) << warnings.err;

    // Without --log-level the lines go to the debug output, which is off unless asked for.
    unsetenv("TAVRIN_DEBUG_OUTPUT");
    // The child inherits this process's environment, which is why the variable is removed here
    // first. The tool's own line still appears on standard error, but it says "(error 1029)" in
    // lower case and so does not match "ERROR: ".
    const Finished silent = RunTavrin({"--language", "xx-XX", "list"});
    EXPECT_EQ(silent.err.find("ERROR: "), std::string::npos) << silent.err;
}

TEST_F(CliTest, UsageErrorsSayWhatIsAllowedAndExitWithTwo) {
    // Each message is compared as a prefix, so an entry may stop in the middle of a longer text,
    // as the list of settings ending in "TAVRINTimeoutShort," does. The number cases go past both
    // ends of the range: -1 lies below 0, and 1e999 is larger than a double can hold.
    const struct {
        std::vector<std::string> args;
        std::string message;  // the first line on standard error
    } cases[] = {
        {{}, "a command is required: list, watch, caps, status, send, settings"},
        {{"frobnicate"},
         "unknown command \"frobnicate\"; the commands are: list, watch, caps, "
         "status, send, settings"},
        {{"--api-version", "11", "list"}, "--api-version must be a whole number from 2 to 10"},
        {{"--api-version", "ten", "list"}, "--api-version must be a whole number from 2 to 10"},
        {{"list", "--kind", "everything"}, "--kind must be one of: discovered, phantom, all"},
        {{"list", "--timeout", "-1"}, "--timeout must be a number of seconds from 0 to 86400"},
        {{"watch", "--timeout", "1e999"}, "--timeout must be a number of seconds from 0 to 86400"},
        {{"--log-level", "loud", "list"},
         "--log-level must be one of: error, warning, info, debug, trace"},
        {{"status", "Sim Lab 17/Contone", "not-a-guid"},
         "GUID must be a proof's GUID, such as {5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E31} (braces "
         "optional)"},
        {{"caps"}, "caps NAME must name a proofer (\"tavrin list\" shows the names)"},
        {{"caps", ""}, "caps NAME must name a proofer (\"tavrin list\" shows the names)"},
        {{"watch", " "}, "NAME must name a proofer (\"tavrin list\" shows the names)"},
        {{"list", "--wait-for", ""},
         "--wait-for must name a proofer (\"tavrin list\" shows the "
         "names)"},
        {{"list", "extra"}, "unexpected argument: extra"},
        {{"settings", "set", "Nope", "1"},
         "no setting is called \"Nope\"; the settings are: "
         "DebugFlags, Workflow, TAVRINTimeoutShort,"},
        {{"settings", "set", "DebugXml", "3"}, "DebugXml must be a whole number from 0 to 2"},
        {{"settings", "set", "TAVRINTimeoutShort", "fast"},
         "TAVRINTimeoutShort must be a whole number from 1 to 86400000"},
        {{"settings", "set", "Workflow", "certified"},
         "Workflow must be one of: NotCalibrated, Calibrated, Certified (case-sensitive)"},
        {{"settings", "reset"}, "name is required"},
    };
    for (const auto& c : cases) {
        // No simulator runs, so these refusals have to come from the arguments alone, without a
        // proofer to ask.
        const Finished run = RunTavrin(c.args, 10s);
        // The cases have no names. The trace adds what the tool printed to a failed check, which
        // tells the cases apart.
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.exitCode, 2);
        // rfind with position 0 can only match at the very start, so a result of 0 means "begins
        // with" and npos means it does not.
        EXPECT_EQ(run.err.rfind("tavrin: " + c.message, 0), 0u);
        EXPECT_EQ(run.out, "");
    }
    // Nothing was written to the store.
    plat::CRegKey key;
    ASSERT_EQ(key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    plat::RegValue value;
    // One of the cases tried to set DebugXml to 3. A successful query here would mean that the
    // refused value had been stored all the same.
    EXPECT_NE(key.QueryValue(u"DebugXml", value), plat::ERROR_SUCCESS);
}

TEST_F(CliTest, VersionNamesTheToolAndTheLibraryItRunsWith) {
    const Finished run = RunTavrin({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    char resolved[4096];
    // The tool prints the library's path with symbolic links resolved, so the expected path is
    // resolved in the same way. If the tool loaded a libtavrin from another place, the second line
    // would differ.
    ASSERT_NE(::realpath(TAVRIN_SHARED_LIBRARY, resolved), nullptr);
    EXPECT_EQ(run.out, "tavrin " TAVRIN_PROJECT_VERSION "\nlibtavrin " TAVRIN_PROJECT_VERSION " (" +
                           std::string(resolved) + ")\n");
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
    // Taken by position: the order of the media configurations is part of what is checked, with
    // the matte one second.
    const json& matte = caps["mediaConfigurations"][1];
    EXPECT_EQ(matte["guid"], "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E02}");
    EXPECT_EQ(matte["media"], "Matte 180");
    EXPECT_EQ(matte["resWidth"], 1440.0);
    EXPECT_EQ(matte["resHeight"], 720.0);
    EXPECT_EQ(matte["isCalibrated"], false);
    EXPECT_EQ(matte["colorSpace"], "CMYK");
    // Asks only that this profile is among the identifiers; the configuration may list others.
    EXPECT_EQ(Strings(caps["mediaConfigurations"][0]["profileIds"])
                  .count("{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E11}"),
              1u);
    ASSERT_EQ(caps["layouts"].size(), 2u);
    EXPECT_EQ(caps["layouts"][0]["name"], "A3 single");
    EXPECT_EQ(caps["defaultLayout"], "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E21}");
    // The two descriptions are gathered into a set because the order of the profiles does not
    // matter here, unlike that of the media configurations and layouts.
    EXPECT_EQ(Strings(json::array(
                  {caps["iccProfiles"][0]["description"], caps["iccProfiles"][1]["description"]})),
              (std::set<std::string>{"Gloss 250 output", "Press reference"}));

    // Version 2 has no remote flag; every field after it moves up by one word.
    const json v2 = ParseJson(
        RunTavrin({"--api-version", "2", "caps", "Harbour Site/Remote Contone", "--json"}));
    // The absent key shows that the tool leaves the flag out instead of reporting a false value.
    // The correct values that follow show that it reads the rest of the record with the offsets of
    // version 2.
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
    // Without --kind both kinds are listed: the three discovered names and the one phantom, four
    // in all. This comparison also fixes their order, which the sets above leave open.
    const Finished all = RunTavrin({"list"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out,
              "Sim Lab 17/Contone\nSim Lab 17/Halftone\nHarbour Site/Remote Contone\nSim Lab 16\n");
    EXPECT_EQ(all.err, "");  // no progress lines when standard error is not a terminal
}

// "TIME EVENT NAME" with TIME as 2026-12-25T00:43:16.123+01:00; the event and name.
std::string EventOf(const std::string& line) {
    // The example time has 10 characters of date, the T at index 10, the point at 19, the sign of
    // the offset at 23 and its colon at 26, which makes 29 in all, so the space must be at index
    // 29. That is tested first, and the indexing after it then stays inside the line. Any other
    // line gets a prefix that matches no awaited event.
    const size_t space = line.find(' ');
    const bool timed = space == 29 && line[4] == '-' && line[10] == 'T' && line[19] == '.' &&
                       (line[23] == '+' || line[23] == '-') && line[26] == ':';
    return timed ? line.substr(space + 1) : "untimed: " + line;
}

TEST_F(CliTest, WatchReportsAddedChangedAndRemovedOnceEachUntilCtrlC) {
    StartSim();
    ChildProcess watch(TAVRIN_CLI_PROGRAM, {"--trace", "watch", "Sim Lab 17/Contone"});
    ASSERT_TRUE(watch.Started());
    // Lines passed over on the way to a match are not offered again, so the calls below must
    // follow the order in which the tool prints the events. "added Sim Lab 17/Contone" is not
    // awaited, since it may come on either side of the first one; it is looked up in the complete
    // output at the end.
    const auto awaitEvent = [&](const std::string& event) {
        return watch.AwaitLine([&](const std::string& l) { return EventOf(l) == event; }, 30s)
            .has_value();
    };
    // The lab is known before it changes.
    ASSERT_TRUE(awaitEvent("added Sim Lab 17/Halftone")) << watch.Out() << watch.Err();

    ASSERT_TRUE(
        Control("<AddProofer controller=\"Sim Lab 17\"><Proofer name=\"Proof Room\" "
                "dfePort=\"auto\" uiPort=\"auto\"/></AddProofer>"));
    EXPECT_TRUE(awaitEvent("added Sim Lab 17/Proof Room")) << watch.Out();
    // The monitored proofer's new capabilities.
    ASSERT_TRUE(Control(
        "<SetCapabilities controller=\"Sim Lab 17\" proofer=\"Contone\"><MediaConfigurations>"
        "<MediaConfiguration guid=\"{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E09}\" "
        "friendlyName=\"Satin 200\" ink=\"Proof Inks\" media=\"Satin 200\" "
        "screening=\"Contone\" isCalibrated=\"true\" isCertified=\"false\" resWidth=\"720\" "
        "resHeight=\"720\" resUnits=\"dpi\" resFastScanIsWidth=\"true\"/>"
        "</MediaConfigurations></SetCapabilities>"));
    EXPECT_TRUE(awaitEvent("changed Sim Lab 17/Contone")) << watch.Out();
    // A proofer nobody monitors: seen gone from the list.
    ASSERT_TRUE(Control("<RemoveProofer controller=\"Sim Lab 17\" proofer=\"Halftone\"/>"));
    EXPECT_TRUE(awaitEvent("removed Sim Lab 17/Halftone")) << watch.Out();

    // Ctrl-C: the library is shut down, then the tool ends with 130.
    watch.Signal(SIGINT);
    // Wait returns the whole output from the start, including the lines AwaitLine has already
    // handed out, so the count below covers the full run.
    const Finished end = watch.Wait(30s);
    // 130 is 128 plus 2, the number of SIGINT, as a shell reports a program ended by that signal.
    EXPECT_EQ(end.exitCode, 130) << end.err;
    EXPECT_TRUE(Contains(end.err, "TRACE: Exiting TAVRIN_Shutdown\n")) << end.err;

    // The key is event and name together, so "added Sim Lab 17/Halftone" and "removed Sim Lab
    // 17/Halftone" count separately, while a repeated report of the same change gives 2 and fails.
    std::map<std::string, int> seen;
    std::istringstream lines(end.out);
    for (std::string line; std::getline(lines, line);)
        ++seen[EventOf(line)];
    for (const auto& [event, count] : seen) {
        EXPECT_EQ(count, 1) << event << " in:\n" << end.out;
        EXPECT_NE(event.rfind("untimed", 0), 0u) << event;
    }
    EXPECT_EQ(seen.count("added Sim Lab 17/Contone"), 1u) << end.out;
}

TEST_F(CliTest, WatchAsJsonLinesAndWhatDiscoveryDisabledLeavesOut) {
    plat::CRegKey key;
    ASSERT_EQ(key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    // Replaces the 0 stored by SetUp, and does so before the simulator and the tool are started.
    ASSERT_EQ(key.SetDword(u"DiscoveryDisabled", 1), plat::ERROR_SUCCESS);
    StartSim();
    // The 60 seconds are only an upper bound; the signal at the end is meant to stop the tool well
    // before, and the exit code shows which of the two did.
    ChildProcess watch(TAVRIN_CLI_PROGRAM, {"watch", "--json", "--timeout", "60"});
    ASSERT_TRUE(watch.Started());
    const auto first =
        watch.AwaitLine([](const std::string& l) { return Contains(l, "Sim Lab 16"); }, 30s);
    ASSERT_TRUE(first) << watch.Out() << watch.Err();
    const json event = json::parse(*first, nullptr, false);
    ASSERT_TRUE(event.is_object()) << *first;
    EXPECT_EQ(event["event"], "added");
    EXPECT_EQ(event["proofer"], "Sim Lab 16");
    // The JSON field holds only the time, while EventOf expects a time, a space and a name.
    // Appending " x" puts the space at index 29 if the time has the full form, and "x" comes back;
    // otherwise the result begins with "untimed: ".
    EXPECT_EQ(EventOf(event["time"].get<std::string>() + " x"), "x");
    // Still seen without a callback: the list is compared every few seconds.
    ASSERT_TRUE(Control("<RemoveProofer controller=\"Sim Lab 17\" proofer=\"Halftone\"/>"));
    EXPECT_TRUE(watch.AwaitLine(
        [](const std::string& l) {
            // Matches the raw text, so it relies on compact JSON in which "proofer" directly
            // follows "event".
            return l.find("\"event\":\"removed\",\"proofer\":\"Sim Lab 17/Halftone\"") !=
                   std::string::npos;
        },
        30s))
        << watch.Out();
    watch.Signal(SIGTERM);
    const Finished end = watch.Wait(30s);
    // 143 is 128 plus 15, the number of SIGTERM.
    EXPECT_EQ(end.exitCode, 143) << end.err;
    const std::string note =
        "DiscoveryDisabled 1 the library reports changes of monitored "
        "proofers only";
    EXPECT_TRUE(Contains(end.err, note)) << end.err;
    // The first and the last occurrence are the same, so the note is printed once. The check
    // before it is needed: with no note at all both searches return npos and would be equal too.
    EXPECT_EQ(end.err.find(note), end.err.rfind(note));
}

TEST_F(CliTest, CtrlCEndsACallThatWaitsForAProoferAtOnce) {
    // The proofer takes its time: the capabilities call waits up to the long time-out.
    plat::CRegKey key;
    ASSERT_EQ(key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    // With the fault set below, the call could wait a full minute. The limit of 10 seconds checked
    // at the end lies far below that, so a call that merely timed out cannot pass for one that was
    // interrupted.
    ASSERT_EQ(key.SetDword(u"TAVRINTimeoutLong", 60000), plat::ERROR_SUCCESS);
    StartSim();
    ASSERT_TRUE(
        Control("<AddFault controller=\"Sim Lab 17\" proofer=\"Contone\" "
                "exchange=\"capabilities\" kind=\"noAnswer\"/>"));
    // The tool ends at once without stopping the library's threads (a running export cannot
    // be shut down): a ThreadSanitizer build would report those threads as leaked.
    const char* tsan = getenv("TSAN_OPTIONS");
    // The option is appended so that options already set stay in force: "a=1" becomes
    // "a=1:report_thread_leaks=0". The child inherits it, so it must be set before the spawn.
    setenv("TSAN_OPTIONS", (std::string(tsan ? tsan : "") + ":report_thread_leaks=0").c_str(), 1);
    ChildProcess caps(TAVRIN_CLI_PROGRAM, {"--trace", "caps", "Sim Lab 17/Contone"});
    // The signal must arrive while the library call is running. The trace line shows that the call
    // has been entered; sent earlier, the signal would only test the start of the tool.
    ASSERT_TRUE(caps.AwaitErr("TRACE: TAVRIN_GetProoferCapabilities\n", 30s)) << caps.Err();
    const auto start = std::chrono::steady_clock::now();
    caps.Signal(SIGINT);
    const Finished end = caps.Wait(30s);
    EXPECT_EQ(end.exitCode, 130) << end.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(end.out, "");
}

TEST_F(CliTest, StatusReportsTheProofState) {
    StartSim();
    const Finished run = RunTavrin(
        {"status", "Sim Lab 17/Contone", "{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E31}", "--json"});
    const json status = ParseJson(run);
    EXPECT_EQ(status["status"], "printing");
    EXPECT_EQ(status["statusCode"], 5);
    EXPECT_EQ(status["percent"], 40);
    // The same proof, asked for without braces around its GUID, which the usage message calls
    // optional.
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
    // The store is a directory tree: the key's path is a directory, and its values lie in a file
    // inside it.
    EXPECT_EQ(report["store"]["file"], m_registry.key("Software/Osmor/TAVRIN") + "/.values.reg");
    const json& settings = report["settings"];
    // The expected list comes from the table compiled into the test, so a new setting is covered
    // without a change here. The report must also keep the order of that table.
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
    // Returns a copy, or a null value for an unknown name. Looking up a field in that null gives
    // null again, so a missing setting fails the comparison instead of ending the test.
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
    // The stored text "5000" is not converted. The default of 10000 stays in force, and the report
    // says "stored": false together with the reason for the refusal.
    EXPECT_EQ(byName("TAVRINTimeoutShort")["value"], 10000);
    EXPECT_EQ(byName("TAVRINTimeoutShort")["stored"], false);
    EXPECT_EQ(byName("TAVRINTimeoutShort")["refused"], "not a number");
    EXPECT_EQ(byName("DebugFlags")["stored"], false);

    const Finished text = RunTavrin({"settings"});
    EXPECT_TRUE(Contains(text.out, "DiscoveryDisabled = 0  (default 1)\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "DebugFlags = 0x2f  (default)\n")) << text.out;
}

TEST_F(CliTest, SettingsSetAndResetGoThroughTheStoreTheLibraryReads) {
    // Runs the tool anew on each call, so the answer reflects the store after the latest change
    // and not an earlier report.
    const auto setting = [&](const std::string& name) {
        const json report = ParseJson(RunTavrin({"settings", "--json"}));
        for (const auto& s : report["settings"]) {
            if (s["name"] == name)
                return s;
        }
        return json();
    };
    // The name is given in lower case and the value in hexadecimal. The tool accepts both and
    // answers with the spelling of the table.
    const Finished set = RunTavrin({"settings", "set", "debugflags", "0x7f"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "DebugFlags = 0x7f  (default 0x2f)\n");
    // Where the library reads it, as the library reads it.
    EXPECT_EQ(g_settingDebugFlags.GetDword(0), 0x7fu);
    EXPECT_EQ(setting("DebugFlags")["value"], 0x7f);
    EXPECT_EQ(setting("DebugFlags")["stored"], true);

    ASSERT_EQ(RunTavrin({"settings", "set", "Workflow", "Certified"}).exitCode, 0);
    // The argument is what comes back when no value is stored, as the 0x1234 further down shows.
    // The checks on a stored value therefore pass something other than what they expect, so a
    // missing value cannot look like a stored one.
    EXPECT_EQ(g_settingWorkflow.GetString(u""), u"Certified");
    ASSERT_EQ(RunTavrin({"settings", "set", "ControllerBlacklist", ""}).exitCode, 0);
    EXPECT_EQ(g_settingControllerBlacklist.GetString(u"unset"), u"");

    const Finished reset = RunTavrin({"settings", "reset", "DebugFlags"});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(reset.out, "DebugFlags = 0x2f  (default)\n");
    EXPECT_TRUE(Contains(reset.err, "\"tavrin settings set DebugFlags 0x2f\" changes it at once"))
        << reset.err;
    EXPECT_EQ(g_settingDebugFlags.GetDword(0x1234), 0x1234u);  // no value stored
    EXPECT_EQ(setting("DebugFlags")["stored"], false);
    EXPECT_EQ(RunTavrin({"settings", "reset", "DebugFlags"}).err, "");  // nothing to remove

    // A value the library refuses is shown as refused, with the default in force.
    plat::CRegKey key;
    ASSERT_EQ(key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    // Written straight to the store, because the tool itself refuses a number outside 0 to 2.
    ASSERT_EQ(key.SetDword(u"DebugXml", 9), plat::ERROR_SUCCESS);
    EXPECT_EQ(setting("DebugXml")["value"], 0);
    EXPECT_EQ(setting("DebugXml")["refused"], "9 is not a whole number from 0 to 2");
}

// What the bash completion offers after the words typed so far.
std::set<std::string> Completions(const std::string& typed) {
    const std::string script =
        std::string(TAVRIN_TEST_SOURCE_DIR) + "/tools/cli/completion/tavrin.bash";
    // The typed words are passed as $1, after "bash" as $0, so they need no quoting inside the
    // script. The read drops a trailing blank, so an empty word is added for it: "tavrin list
    // --kind " gives four words with COMP_CWORD 3, and "tavrin se" gives two with COMP_CWORD 1.
    ChildProcess bash("/bin/bash", {"-c",
                                    "source '" + script +
                                        "'; read -ra COMP_WORDS <<< \"$1\"; "
                                        "[[ \"$1\" == *' ' ]] && COMP_WORDS+=(''); "
                                        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tavrin; "
                                        "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                    "bash", typed});
    std::set<std::string> words;
    std::istringstream lines(bash.Wait(10s).out);
    for (std::string line; std::getline(lines, line);) {
        // With nothing to offer, printf still prints one empty line, which must not count as a
        // word.
        if (!line.empty())
            words.insert(line);
    }
    return words;
}

// Uses no fixture: completion needs neither the simulator nor a private network, only bash and the
// script.
TEST(CliCompletion, OffersCommandsOptionsAndTheSettingsOfTheTable) {
    EXPECT_EQ(Completions("tavrin se"), (std::set<std::string>{"send", "settings"}));
    EXPECT_EQ(Completions("tavrin send --ab"), std::set<std::string>{"--abort-after"});
    EXPECT_EQ(Completions("tavrin list --kind "),
              (std::set<std::string>{"discovered", "phantom", "all"}));
    EXPECT_TRUE(Completions("tavrin --trace list --").count("--wait-for"));
    // Built from the library's own table, so a setting that is added there but not offered by the
    // completion makes the next two checks fail.
    std::set<std::string> names;
    for (const CRegistrySetting* setting : AllSettings())
        names.insert(plat::Utf16ToUtf8(setting->ValueName()));
    EXPECT_EQ(Completions("tavrin settings set "), names);
    EXPECT_EQ(Completions("tavrin settings reset "), names);
    EXPECT_EQ(Completions("tavrin settings set Workflow "),
              (std::set<std::string>{"NotCalibrated", "Calibrated", "Certified"}));
}

}  // namespace
}  // namespace clitest
