// Messages, languages and settings as a host sees them through the shared library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LibraryHost.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "platform/Text.h"

using tavrin_test::LibraryHost;
using tavrin_test::LogCapture;

namespace {

// Converts to UTF-8 so that texts with umlauts can be compared with plain string literals. The
// text is handed out once per result, so each check below provokes a failure of its own.
std::string MessageOf(LibraryHost& host, TAVRIN_RESULT result) {
    char16_t buffer[1024];
    EXPECT_EQ(TAVRIN(host, GetErrorMessage)(result, buffer, 1024), 0u);
    return plat::Utf16ToUtf8(buffer);
}

// Returns copies in the library's order, which stay valid after the list is released. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value; a null list
// therefore has to be handled by hand and gives an empty vector.
std::vector<std::string> Languages(LibraryHost& host) {
    LanguageList* list = nullptr;
    EXPECT_EQ(TAVRIN(host, GetLanguageList)(&list), 0u);
    std::vector<std::string> out;
    if (!list)
        return out;
    for (uint32_t i = 0; i < list->nLanguages; ++i)
        out.push_back(plat::Utf16ToUtf8(list->ppLanguages[i]));
    EXPECT_EQ(TAVRIN(host, ReleaseLanguageList)(list), 0u);
    EXPECT_EQ(TAVRIN(host, ReleaseLanguageList)(list), 0u);  // a second release is harmless
    return out;
}

TEST(LibraryMessages, LanguagesAreListedAndChosen) {
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
    const auto languages = Languages(host);
    // The order is part of the check, and it is not alphabetical: de-DE comes last.
    EXPECT_EQ(languages, (std::vector<std::string>{"en", "en-US", "de-DE"}));

    ASSERT_EQ(TAVRIN(host, SetLanguage)(u"de-DE"), 0u);
    const TAVRIN_RESULT failure = TAVRIN(host, GetVersionList)(nullptr);
    EXPECT_NE(MessageOf(host, failure).find("Ungültiges Argument"), std::string::npos);

    // Unknown, differently cased and missing languages are refused with 1029; the language
    // in use stays.
    for (const char16_t* bad : {u"xx-XX", u"DE-de", static_cast<const char16_t*>(nullptr)}) {
        EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN(host, SetLanguage)(bad)), 1029u);
    }
    // A new failure is needed here, since the text of the earlier one has already been fetched.
    // German text shows that the three refusals did not fall back to another language.
    const TAVRIN_RESULT again = TAVRIN(host, GetVersionList)(nullptr);
    EXPECT_NE(MessageOf(host, again).find("Ungültiges Argument"), std::string::npos);
    EXPECT_EQ(TAVRIN(host, Shutdown)(), 0u);
}

TEST(LibraryMessages, LanguageListNeedsItsPointer) {
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
    // The two calls treat null differently: fetching needs somewhere to put the list and fails
    // with 1001, while releasing null has nothing to do and succeeds.
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN(host, GetLanguageList)(nullptr)), 1001u);
    EXPECT_EQ(TAVRIN(host, ReleaseLanguageList)(nullptr), 0u);
}

TEST(LibraryMessages, ACorruptedMessageFileFailsInitialize) {
    LibraryHost::Options options;
    // Well-formed XML whose content contradicts itself: the entry for 1001 declares two parameters
    // but holds one, which gives the "expected 2 found 1" below.
    options.messageFile =
        "<?xml version=\"1.0\"?><ErrorMessages errorcodebase=\"0\">"
        "<ErrorMessage errorcode=\"1001\"><Parameters count=\"2\"><Parameter index=\"0\"/>"
        "</Parameters></ErrorMessage></ErrorMessages>";
    LogCapture log;
    LibraryHost host(options);
    // Installed before Initialize, because the messages are loaded there and the complaint would
    // otherwise not reach this log.
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &log), 0u);
    const TAVRIN_RESULT r = TAVRIN(host, Initialize)();
    // Initialize reports the general code 1000. The 1001 in the log line is not its result but the
    // entry in the file that was found faulty.
    EXPECT_EQ(TAVRIN_ERROR_CODE(r), 1000u);
    EXPECT_FALSE(log.Matching("Error code 1001: incorrect number of parameters, expected 2 found 1")
                     .empty());
}

TEST(LibraryMessages, AMissingMessageFileFallsBackToTheBuiltInEnglishTexts) {
    LibraryHost::Options options;
    options.withoutMessageFile = true;
    LogCapture log;
    LibraryHost host(options);
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &log), 0u);
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
    // One line names every place looked in: beside the library, then the data folder of an
    // installation (<datadir>/tavrin, found from the library's folder).
    const auto warnings = log.Matching("Message file not found");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, TAVRIN_LOG_LEVEL_WARNING);
    const std::string beside = host.folder() + "/TAVRIN.xml";
    // The slash after "or" requires the second place to be an absolute path as well; its folder
    // depends on the installation, so just its ending is checked next.
    EXPECT_NE(warnings[0].text.find("at " + beside + " or /"), std::string::npos)
        << warnings[0].text;
    EXPECT_NE(warnings[0].text.find("/tavrin/TAVRIN.xml; using the built-in English texts"),
              std::string::npos)
        << warnings[0].text;

    const TAVRIN_RESULT failure = TAVRIN(host, GetVersionList)(nullptr);
    EXPECT_NE(MessageOf(host, failure).find("Invalid argument or call: "), std::string::npos);
    // The built-in texts offer "en" alone. de-DE comes from the message file, so choosing it is
    // now refused with 1029 like an unknown language.
    EXPECT_EQ(Languages(host), std::vector<std::string>{"en"});
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN(host, SetLanguage)(u"de-DE")), 1029u);
    EXPECT_EQ(TAVRIN(host, Shutdown)(), 0u);
}

TEST(LibraryMessages, SettingChangesAreLoggedAndTakeEffect) {
    LogCapture log;
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, SetLoggingCallback)(&LogCapture::Callback, &log), 0u);
    // Loading wrote a description beside every setting.
    const std::string values = tavrin_test::ReadTextFile(
        host.registryRoot() + "/HKEY_LOCAL_MACHINE/Software/Osmor/TAVRIN/.values.reg");
    EXPECT_NE(values.find("\"DebugFlags_Comment\"=\"Mask that controls logging verbosity"),
              std::string::npos)
        << values;
    EXPECT_NE(values.find("\"RetryDelay_Comment\""), std::string::npos);

    // Hand-edit the store as an administrator would, keeping the descriptions. The monitor
    // thread arms its watch shortly after loading; the edit is repeated until it is seen.
    bool seen = false;
    // At most 40 rounds of 250 ms, so a change that is never noticed fails the test after about
    // ten seconds.
    for (int attempt = 0; attempt < 40 && !seen; ++attempt) {
        // Each round appends to the saved copy and not to the current file, so repeated writes
        // give the same content and the settings do not pile up.
        tavrin_test::WriteTextFile(
            host.registryRoot() + "/HKEY_LOCAL_MACHINE/Software/Osmor/TAVRIN/.values.reg",
            values + "\"DebugFlags\"=dword:0000007f\n\"Workflow\"=\"Certified\"\n");
        seen = log.WaitFor("DebugFlags changed from 0x2f to 0x7f", std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(seen);
    // Both settings are changed by the same write but logged as separate lines, so the second one
    // gets a wait of its own.
    ASSERT_TRUE(log.WaitFor("Workflow changed from 'Calibrated' to 'Certified'"));
    // Element 0 exists because the wait for this line succeeded above.
    EXPECT_EQ(log.Matching("DebugFlags changed")[0].level, 2);
    uint32_t flags = 0;
    ASSERT_EQ(TAVRIN(host, GetLoggingFlags)(&flags), 0u);
    // The edited setting and the flags export share one value: 0x7f was written to the store and
    // comes back without a SetLoggingFlags call.
    EXPECT_EQ(flags, 0x7fu);
}

}  // namespace
