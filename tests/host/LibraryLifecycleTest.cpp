// The library as a host sees it: loaded with dlopen from a private folder, driven only
// through its exports.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstring>
#include <string>

#include "common/LibraryHost.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "platform/Text.h"

using tavrin_test::LibraryHost;
using tavrin_test::LogCapture;

namespace {

// Codes as TAVRIN_ERROR_CODE takes them out of a result: 1001 is 0x3E9, the low 16 bits of the
// 0x800003E9 expected for a first failure below, and 1002 is 0x3EA.
constexpr uint32_t kCodeInvalidArgument = 1001;
constexpr uint32_t kCodeUnsupportedProtocol = 1002;

// Fetching uses the text up, so call this once per result; a second call for the same result
// yields "No message found for nResult=...". The export returns 0 in that case too, so the
// expectation here does not catch it and the caller has to look at the text.
std::string MessageOf(LibraryHost& host, TAVRIN_RESULT result) {
    char16_t buffer[1024];
    EXPECT_EQ(TAVRIN(host, GetErrorMessage)(result, buffer, 1024), 0u);
    return plat::Utf16ToUtf8(buffer);
}

// There is no Initialize here: the version list and the choice of a protocol have to work on a
// library that is merely loaded. Just the first and last entries are compared with known GUIDs;
// those between are checked by being accepted.
TEST(LibraryLifecycle, VersionListHoldsTheNineSelectableVersionsInOrder) {
    LibraryHost host;
    VersionList* list = nullptr;
    ASSERT_EQ(TAVRIN(host, GetVersionList)(&list), 0u);
    ASSERT_NE(list, nullptr);
    // Must hold before entries 0 and 8 are read; in a shorter list pVersions[8] would lie past the
    // end.
    ASSERT_EQ(list->nVersions, 9u);
    EXPECT_EQ(std::memcmp(&list->pVersions[0], &TAVRIN_PROTOCOL_VERSION_2, sizeof(TAVRIN_GUID)), 0);
    EXPECT_EQ(std::memcmp(&list->pVersions[8], &TAVRIN_PROTOCOL_VERSION_10, sizeof(TAVRIN_GUID)),
              0);
    for (uint32_t i = 0; i < list->nVersions; ++i) {
        EXPECT_EQ(TAVRIN(host, SetProtocolVersion)(list->pVersions[i]), 0u) << i;
    }
    EXPECT_EQ(TAVRIN(host, ReleaseVersionList)(list), 0u);
    // Releasing null succeeds, so a host may release without testing its pointer first.
    EXPECT_EQ(TAVRIN(host, ReleaseVersionList)(nullptr), 0u);
}

TEST(LibraryLifecycle, UnselectableProtocolVersionsAreRefusedWithTheirText) {
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);  // loads the messages
    const TAVRIN_GUID version0 = {
        0xEAF32462, 0x3753, 0x4203, {0xA1, 0xA6, 0x0D, 0x71, 0xF5, 0x39, 0x32, 0x5C}};
    const TAVRIN_GUID version1 = {
        0xC8FEA4FE, 0x6302, 0x464d, {0x83, 0xE9, 0xD1, 0x38, 0x6B, 0xB2, 0x3E, 0x5B}};
    // Flipping the lowest bit of the last byte gives a GUID that equals version 10 in every other
    // bit. It is refused only if the comparison covers all 16 bytes.
    TAVRIN_GUID almost10 = TAVRIN_PROTOCOL_VERSION_10;
    almost10.Data4[7] ^= 1;
    for (const TAVRIN_GUID& g : {version0, version1, almost10}) {
        const TAVRIN_RESULT r = TAVRIN(host, SetProtocolVersion)(g);
        EXPECT_EQ(TAVRIN_ERROR_CODE(r), kCodeUnsupportedProtocol);
        // The top bit marks a failure. It is tested on its own because the error code is cut from
        // the low bits and does not show it.
        EXPECT_NE(r & 0x80000000u, 0u);
    }
    // The text names the GUID in registry form (braces, upper case).
    const TAVRIN_RESULT r = TAVRIN(host, SetProtocolVersion)(version1);
    EXPECT_NE(MessageOf(host, r).find("{C8FEA4FE-6302-464D-83E9-D1386BB23E5B}"), std::string::npos);
}

// A result packs three parts: the top bit for failure, the event number from bit 16 up, and the
// error code in the low 16 bits. The first failure of a freshly loaded library is event 0, so it
// is 0x80000000 + 0x3E9 = 0x800003E9; the next one adds 1 << 16 and becomes 0x800103E9. The
// successful Initialize before them takes no number.
TEST(LibraryLifecycle, FailuresAreNumberedAndTheirTextIsFetchedOnce) {
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);  // loads the messages
    const TAVRIN_RESULT first = TAVRIN(host, GetVersionList)(nullptr);
    const TAVRIN_RESULT second = TAVRIN(host, GetVersionList)(nullptr);
    EXPECT_EQ(first, 0x800003E9u);
    EXPECT_EQ(second, 0x800103E9u);

    const std::string text = MessageOf(host, first);
    // rfind with position 0 can match only at the very beginning, so this is a prefix test. The
    // event number in the text is the one packed into the result.
    EXPECT_EQ(text.rfind("Event 0: Error 1001: ", 0), 0u) << text;
    EXPECT_NE(text.find("NULL VersionList pointer"), std::string::npos) << text;
    // The fetch above consumed this text. The call still succeeds, with a substitute that quotes
    // the result in lower-case hex.
    EXPECT_EQ(MessageOf(host, first), "No message found for nResult=0x800003e9");
    // Texts are kept per result: asking twice for event 0 leaves the text of event 1 in place.
    EXPECT_EQ(MessageOf(host, second).rfind("Event 1: Error 1001: ", 0), 0u);
}

TEST(LibraryLifecycle, GetErrorMessageChecksItsBuffer) {
    LibraryHost host;
    const TAVRIN_RESULT failure = TAVRIN(host, GetVersionList)(nullptr);
    // A null buffer is refused even with a usable length; the zero length further down is refused
    // even with a usable buffer.
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN(host, GetErrorMessage)(failure, nullptr, 10)),
              kCodeInvalidArgument);
    // Filled with x so that a write past the permitted length shows up in buffer[1].
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN(host, GetErrorMessage)(failure, buffer, 0)),
              kCodeInvalidArgument);
    // A buffer of one character receives just the terminator.
    EXPECT_EQ(TAVRIN(host, GetErrorMessage)(failure, buffer, 1), 0u);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(buffer[1], u'x');
}

TEST(LibraryLifecycle, ExportsTraceTheirEntryAndExit) {
    LogCapture log;  // outlives the library, which logs while it unloads
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &log), 0u);
    // Drops the lines of SetLoggingCallback itself, so that the first line left is the entry of
    // Initialize.
    log.Clear();
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
    // Held as one local copy, so the iterators below stay within a single container while other
    // threads may still be logging.
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().level, 4);
    EXPECT_EQ(lines.front().text, "TAVRIN_Initialize");
    // The export's exit line ends its own lines; threads it started may log after it.
    const auto isExit = [](const auto& line) { return line.text == "Exiting TAVRIN_Initialize"; };
    const auto exit = std::find_if(lines.begin(), lines.end(), isExit);
    ASSERT_NE(exit, lines.end());
    EXPECT_EQ(exit->level, 4);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isExit), 1);
    // What follows the exit line may come from other threads but not from an export, so neither an
    // entry nor an exit prefix may occur there.
    EXPECT_TRUE(std::none_of(exit + 1, lines.end(), [](const auto& line) {
        return line.text.rfind("TAVRIN_", 0) == 0 || line.text.rfind("Exiting ", 0) == 0;
    }));
    EXPECT_EQ(TAVRIN(host, Shutdown)(), 0u);
}

TEST(LibraryLifecycle, WithoutCallbackLinesGoToTheDebugOutput) {
    tavrin_test::TempDir dir;
    const std::string sink = dir / "debug.log";
    // Set before the host exists, so the value is in place whenever the library reads it.
    setenv("TAVRIN_DEBUG_OUTPUT", ("file:" + sink).c_str(), 1);
    {
        // The inner block destroys the host before the file is read, so the output is complete by
        // then.
        LibraryHost host;
        ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
        ASSERT_EQ(TAVRIN(host, Shutdown)(), 0u);
    }
    // The export's own lines open and close its output (the message loader's thread logs
    // its start and end in between).
    const std::string out = tavrin_test::ReadTextFile(sink);
    const std::string entry = "TRACE: TAVRIN_Initialize\n";
    const std::string exit = "TRACE: Exiting TAVRIN_Initialize\n";
    const size_t at = out.find(entry);
    ASSERT_NE(at, std::string::npos) << out;
    // Searching from just behind the entry line, the next TRACE line has to be the exit line, so
    // both searches must land on the same offset. Lines of other levels may stand between the two.
    EXPECT_EQ(out.find(exit, at), out.find("TRACE: ", at + entry.size())) << out;
}

TEST(LibraryLifecycle, FailureLineIsLoggedWhateverTheMask) {
    LogCapture log;  // outlives the library, which logs while it unloads
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &log), 0u);
    ASSERT_EQ(TAVRIN(host, SetLoggingFlags)(0), 0u);
    // Removes what the two setup calls logged; the count of exactly one line below depends on it.
    log.Clear();
    TAVRIN(host, GetVersionList)(nullptr);
    const auto lines = log.Lines();
    // With mask 0 the entry and exit lines are suppressed, and the failure line at level 0 is all
    // that remains.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 0);
    // Something precedes the export's name in the text, hence a search instead of a prefix test.
    // The event and code are present although Initialize was not called.
    EXPECT_NE(lines[0].text.find(" TAVRIN_GetVersionList: Event 0: Error 1001: "),
              std::string::npos)
        << lines[0].text;
}

TEST(LibraryLifecycle, LoggingFlagsAndTheirTrace) {
    LogCapture log;  // outlives the library, which logs while it unloads
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &log), 0u);
    log.Clear();
    // Switching tracing off still logs the exit line of this very call.
    ASSERT_EQ(TAVRIN(host, SetLoggingFlags)(0x41), 0u);
    // The log was cleared just before, so the two lines are the entry and exit of SetLoggingFlags
    // alone.
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[1].text, "Exiting TAVRIN_SetLoggingFlags");
    uint32_t flags = 0;
    ASSERT_EQ(TAVRIN(host, GetLoggingFlags)(&flags), 0u);
    // The mask comes back bit for bit. As flags started at 0, the 0x41 must have been written by
    // the call.
    EXPECT_EQ(flags, 0x41u);
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN(host, GetLoggingFlags)(nullptr)), kCodeInvalidArgument);
}

// The version line belongs to the change from no callback to some callback, not to one particular
// callback. Going from none to first logs it, from first to second does not, and from none to
// second logs it again.
TEST(LibraryLifecycle, FirstCallbackHearsTheVersionTextOnce) {
    LogCapture first;  // outlive the library, which logs while it unloads
    LogCapture second;
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &first), 0u);
    auto lines = first.Lines();
    // The three lines are entry, version text and exit. The new callback already hears the entry
    // line of the very call that installs it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "TAVRIN_SetLoggingCallback");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_NE(lines[1].text.find(host.libraryPath()), std::string::npos) << lines[1].text;
    EXPECT_NE(lines[1].text.find(" v1."), std::string::npos) << lines[1].text;

    // A second callback replacing the first: no version line.
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &second), 0u);
    EXPECT_TRUE(second.Matching(" v1.").empty());
    // Back to none, then a callback again: the version line comes again.
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(nullptr, nullptr), 0u);
    // second has been listening since it replaced first; clearing it makes the single version line
    // below attributable to the next call.
    second.Clear();
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &second), 0u);
    EXPECT_EQ(second.Matching(" v1.").size(), 1u);

    TAVRIN_LOGGING_CALLBACK installed = nullptr;
    ASSERT_EQ(TAVRIN(host, GetLoggingCallback)(&installed), 0u);
    EXPECT_EQ(installed, &LogCapture::Callback);
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN(host, GetLoggingCallback)(nullptr)), kCodeInvalidArgument);
}

// The calls need no pairing to succeed: a Shutdown may come first, and two Initialize calls
// followed by one Shutdown still allow a new Initialize.
TEST(LibraryLifecycle, InitializeAndShutdownInAnyOrder) {
    LibraryHost host;
    EXPECT_EQ(TAVRIN(host, Shutdown)(), 0u);  // without Initialize
    EXPECT_EQ(TAVRIN(host, Initialize)(), 0u);
    EXPECT_EQ(TAVRIN(host, Initialize)(), 0u);  // twice
    EXPECT_EQ(TAVRIN(host, Shutdown)(), 0u);
    EXPECT_EQ(TAVRIN(host, Initialize)(), 0u);  // again after a shutdown
    EXPECT_EQ(TAVRIN(host, Shutdown)(), 0u);
}

TEST(LibraryLifecycle, UnloadingSilencesTheLog) {
    LogCapture log;
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &log), 0u);
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
    ASSERT_EQ(TAVRIN(host, Shutdown)(), 0u);
    host.Unload();
    // Counted after the unload, so lines logged while unloading are part of the baseline.
    const size_t count = log.Lines().size();
    // A settings change after unloading reaches nobody (the monitor thread has stopped).
    tavrin_test::WriteTextFile(
        host.registryRoot() + "/HKEY_LOCAL_MACHINE/Software/Osmor/TAVRIN/.values.reg",
        "Windows Registry Editor Version 5.00\n\n\"DebugFlags\"=dword:0000007f\n");
    // A loaded library reports such an edit with this text. Showing that nothing comes means
    // sitting out the full 300 ms, and the count below then rules out lines of any other kind.
    EXPECT_FALSE(log.WaitFor("DebugFlags changed", std::chrono::milliseconds(300)));
    EXPECT_EQ(log.Lines().size(), count);
}

}  // namespace
