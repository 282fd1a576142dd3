/*
 * Checks how error codes become texts, from loading a message file, through choosing a language
 * and filling placeholders, to the exported functions a host calls. Small XML files built by
 * helpers drive the loader's rules and failures, while the shipped file is used for completeness,
 * the built-in texts and the exports. The message table, the current language, the message file
 * path and the event texts are shared by the whole process. Tests that look up templates therefore
 * load their own table first, and those that redirect the path set it back.
 */
#include "frame/ErrorMap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FallbackMessages.h"
#include "api/MessageApi.h"
#include "common/ScopedLogCapture.h"
#include "common/TempDir.h"
#include "frame/Exception.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "tavrin/tavrin.h"

namespace {

std::string Narrow(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

using LogCapture = tavrin_test::ScopedLogCapture;
using tavrin_test::TempDir;
using tavrin_test::WriteTextFile;

std::u16string U16(const std::string& text) {
    return plat::Utf8ToUtf16(text);
}

// An "ErrorMessage" element with one "Message" per (language, text).
std::string Entry(uint32_t code, const std::vector<std::pair<std::string, std::string>>& messages,
                  const std::string& parameters = "") {
    // The message count is taken from the list and so is right; tests of wrong counts write their
    // XML by hand. Parameters and texts are inserted unescaped, so they have to be valid XML
    // already.
    std::string xml = "<ErrorMessage errorcode=\"" + std::to_string(code) + "\">" + parameters;
    xml += "<Messages count=\"" + std::to_string(messages.size()) + "\">";
    for (const auto& [language, text] : messages) {
        xml += "<Message isoLanguageCode=\"" + language + "\">" + text + "</Message>";
    }
    return xml + "</Messages></ErrorMessage>";
}

// With the default base of 0 the codes in the entries are the codes looked up later.
std::string File(const std::string& entries, int base = 0) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Errors errorcodebase=\"" +
           std::to_string(base) + "\">" + entries + "</Errors>";
}

// Returns 0 when the action throws nothing. Just CException is caught; any other exception goes on
// to the test framework and fails the test.
uint32_t CodeThrownBy(const std::function<void()>& action, CException* caught = nullptr) {
    try {
        action();
    } catch (const CException& e) {
        // Copied out so that parameters can be checked after the handler has ended.
        if (caught)
            *caught = e;
        return e.Code();
    }
    return 0;
}

// Fails the test if the code is unknown. A code that is known but has no text in a usable language
// passes and gives an empty string, so the two cases stay distinct.
std::u16string TemplateOf(uint32_t code) {
    std::u16string text;
    EXPECT_TRUE(FindMessageTemplate(code, text)) << code;
    return text;
}

// Formats a message through an exception that is never thrown and never turned into a result, so
// it uses up no event number.
std::u16string MessageOf(uint32_t code, const std::map<int, std::u16string>& params = {}) {
    CException e(code, "file.cpp", "Function", 1);
    for (const auto& [index, text] : params)
        e.SetParam(index, text);
    return e.GetMessage();
}

std::string RealMessageFile() {
    return std::string(TAVRIN_TEST_SOURCE_DIR) + "/data/TAVRIN.xml";
}

class ErrorMapTest : public ::testing::Test {
  protected:
    // Writes a message file and loads it for a language.
    void Load(const std::string& content, const std::u16string& language = u"en-US") {
        // Exceptions of the loader are let through, which is what LoadFails relies on.
        WriteTextFile(m_path, content);
        LoadErrorMapFromFile(language, U16(m_path));
    }
    uint32_t LoadFails(const std::string& content, CException* caught = nullptr) {
        return CodeThrownBy([&] { Load(content); }, caught);
    }

    // Has to stay ahead of m_path, whose initialiser uses it; members are initialised in
    // declaration order.
    TempDir m_dir;
    std::string m_path = m_dir / "TAVRIN.xml";
};

// The file says 6001 with base 5000, so the entry is stored as 1001 and the number in the file
// finds nothing.
TEST_F(ErrorMapTest, ErrorCodeBaseIsSubtracted) {
    Load(File(Entry(6001, {{"en", "from base"}}), 5000));
    EXPECT_EQ(TemplateOf(1001), u"from base");
    std::u16string unused;
    EXPECT_FALSE(FindMessageTemplate(6001, unused));
}

// A placeholder without a parameter becomes a visible note, while text that is not a number, or a
// brace never closed, is kept as written. Numbers may be hexadecimal: "{0x1}" takes parameter 1,
// hence "Y".
TEST_F(ErrorMapTest, TemplatesFillTheirPlaceholders) {
    Load(File(Entry(1, {{"en", "Proofer {0} not found {1}"}}) + Entry(2, {{"en", "a{b}c"}}) +
              Entry(3, {{"en", "a{0"}}) + Entry(4, {{"en", "{0x1}"}})));
    EXPECT_EQ(MessageOf(1, {{0, u"X"}}), u"Proofer X not found [Unknown parameter 1]");
    EXPECT_EQ(MessageOf(2, {{0, u"X"}}), u"a{b}c");
    EXPECT_EQ(MessageOf(3, {{0, u"X"}}), u"a{0");
    EXPECT_EQ(MessageOf(4, {{0, u"X"}, {1, u"Y"}}), u"Y");
}

// For code 1 the French text replaces the English one read before it; for code 2 the later English
// text must not replace the French one. Code 3 has neither and code 4 has no messages at all, yet
// both are known codes with an empty text.
TEST_F(ErrorMapTest, RequestedLanguageWinsOverEnglishInEitherOrder) {
    const std::string file = File(Entry(1, {{"en", "english 1"}, {"fr-FR", "french 1"}}) +
                                  Entry(2, {{"fr-FR", "french 2"}, {"en", "english 2"}}) +
                                  Entry(3, {{"de-DE", "german 3"}, {"xx", "other 3"}}) +
                                  "<ErrorMessage errorcode=\"4\"/>");
    Load(file, u"fr-FR");
    EXPECT_EQ(TemplateOf(1), u"french 1");
    EXPECT_EQ(TemplateOf(2), u"french 2");
    EXPECT_EQ(TemplateOf(3), u"");
    EXPECT_EQ(TemplateOf(4), u"");
    // Every language in the file is listed, in order of first appearance, whichever one was asked
    // for.
    EXPECT_EQ(GetSupportedLanguages(),
              (std::vector<std::u16string>{u"en", u"fr-FR", u"de-DE", u"xx"}));

    Load(file, u"ja-JP");  // no text of its own: English
    EXPECT_EQ(TemplateOf(1), u"english 1");
    EXPECT_EQ(TemplateOf(2), u"english 2");
    EXPECT_EQ(TemplateOf(3), u"");
}

// A repeated code is not an error; the later entry is ignored.
TEST_F(ErrorMapTest, FirstEntryOfACodeWins) {
    Load(File(Entry(7, {{"en", "first"}}) + Entry(7, {{"en", "second"}})));
    EXPECT_EQ(TemplateOf(7), u"first");
}

// Such a load succeeds without doing anything: neither the templates nor the language list of the
// previous load is cleared.
TEST_F(ErrorMapTest, FileWithoutErrorMessagesKeepsTheTables) {
    Load(File(Entry(7, {{"en", "kept"}})));
    Load(File(""));
    EXPECT_EQ(TemplateOf(7), u"kept");
    EXPECT_EQ(GetSupportedLanguages(), std::vector<std::u16string>{u"en"});
}

// Each case breaks one rule: indexes must run from 0 without gaps, and the declared numbers of
// parameters and messages must match those present. In the first case index 2 follows index 0, so
// it is the index that is reported although the count of 2 is right.
TEST_F(ErrorMapTest, CorruptedFileFailsWithItsLogLine) {
    const std::string params2 =
        "<Parameters count=\"2\"><Parameter index=\"0\"/><Parameter index=\"2\"/></Parameters>";
    const std::string params3 =
        "<Parameters count=\"3\"><Parameter index=\"0\"/><Parameter index=\"1\"/></Parameters>";
    const std::string badMessageCount =
        "<ErrorMessage errorcode=\"1001\"><Messages count=\"2\">"
        "<Message isoLanguageCode=\"en\">x</Message></Messages></ErrorMessage>";
    struct Case {
        std::string entry;
        std::string line;
    };
    const Case cases[] = {
        {Entry(1001, {{"en", "x"}}, params2),
         "LoadLanguageMapThread: Error code 1001: index 1 expected, received 2"},
        {Entry(1001, {{"en", "x"}}, params3),
         "LoadLanguageMapThread: Error code 1001: incorrect number of parameters, expected 3 "
         "found 2"},
        {badMessageCount,
         "LoadLanguageMapThread: Error code 1001: incorrect number of messages, expected 2 found "
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Created anew for each case, so the single matching line counted below belongs to this
        // load.
        LogCapture log;
        CException e;
        // The entry before the fault stays loaded, the one after it is never read.
        EXPECT_EQ(
            LoadFails(File(Entry(5, {{"en", "before"}}) + c.entry + Entry(9, {{"en", "after"}})),
                      &e),
            ERR_GENERAL);
        // Stops here if parameter 0 is absent, because at(0) would throw.
        ASSERT_EQ(e.Params().count(0), 1u);
        EXPECT_EQ(e.Params().at(0), u"Corrupted error message XML file");
        const auto lines = log.Texts(c.line, LOG_LEVEL_ERROR);
        ASSERT_EQ(lines.size(), 1u);
        // Captured lines begin with a prefix, so only the end is compared, which also shows that
        // nothing follows the message.
        EXPECT_TRUE(lines[0].ends_with(c.line)) << lines[0];
        EXPECT_EQ(TemplateOf(5), u"before");
        std::u16string unused;
        EXPECT_FALSE(FindMessageTemplate(9, unused));
    }
}

// The first file lacks the code base, the second has a code that is not a number, and the third
// omits the message count. All are well-formed XML, so they count as corrupted content and not as
// read errors.
TEST_F(ErrorMapTest, MissingNumbersMakeTheFileCorrupted) {
    EXPECT_EQ(LoadFails("<Errors><ErrorMessage errorcode=\"1\"/></Errors>"), ERR_GENERAL);
    EXPECT_EQ(LoadFails(File("<ErrorMessage errorcode=\"x1\"/>")), ERR_GENERAL);
    EXPECT_EQ(LoadFails(File("<ErrorMessage errorcode=\"1\"><Messages><Message "
                             "isoLanguageCode=\"en\">x</Message></Messages></ErrorMessage>")),
              ERR_GENERAL);
}

// A file that cannot be opened or parsed gives ERR_COM_ERROR, in contrast to the ERR_GENERAL of
// well-formed XML with wrong content. For a missing file, parameter 0 holds the system's own text
// for that error.
TEST_F(ErrorMapTest, UnreadableFilesAreComErrors) {
    LogCapture log;
    CException e;
    EXPECT_EQ(CodeThrownBy([&] { LoadErrorMapFromFile(u"en-US", U16(m_dir / "missing.xml")); }, &e),
              ERR_COM_ERROR);
    ASSERT_EQ(e.Params().count(0), 1u);
    EXPECT_EQ(e.Params().at(0),
              plat::SystemErrorMessage(plat::HResultFromWin32(plat::ERROR_FILE_NOT_FOUND)));
    EXPECT_TRUE(log.Contains("LoadLanguageMap thread terminated abnormally. ", LOG_LEVEL_ERROR));

    // The root element is never closed, so parsing the XML already fails.
    EXPECT_EQ(LoadFails("<Errors errorcodebase=\"0\">"), ERR_COM_ERROR);
}

TEST_F(ErrorMapTest, ShippedMessageFileCoversEveryCodeInBothLanguages) {
    const uint32_t codes[] = {0,    1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                              1009, 1010, 1011, 1013, 1014, 1015, 1016, 1017, 1018, 1019,
                              1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029,
                              1030, 1031, 1033, 1034, 1036, 1037, 1038, 1040, 1041, 1042};
    // Every placeholder of every template has a declared parameter.
    const auto document = plat::XmlDocument::Load(RealMessageFile());
    // Codes without an entry would read as 0 parameters through operator[].
    std::map<uint32_t, int> parameterCount;
    for (const auto& entry : document.Root().Children(u"ErrorMessage")) {
        const auto code = static_cast<uint32_t>(*plat::ParseUInt(*entry.Attribute(u"errorcode")));
        const auto parameters = entry.FirstChild(u"Parameters");
        parameterCount[code] =
            parameters ? static_cast<int>(*plat::ParseUInt(*parameters.Attribute(u"count"))) : 0;
    }

    std::map<uint32_t, std::u16string> english;
    // "en-US" has to come before "de-DE", because its pass fills the map that the German texts are
    // compared with.
    for (const std::u16string language : {u"en-US", u"de-DE", u"en"}) {
        SCOPED_TRACE(Narrow(language));
        LoadErrorMapFromFile(language, U16(RealMessageFile()));
        EXPECT_EQ(GetSupportedLanguages(),
                  (std::vector<std::u16string>{u"en", u"en-US", u"de-DE"}));
        for (const uint32_t code : codes) {
            SCOPED_TRACE(code);
            const std::u16string text = TemplateOf(code);
            EXPECT_FALSE(text.empty());
            std::map<int, std::u16string> params;
            // Supplies one dummy value for each declared parameter. If a template used an index
            // beyond the declared count, the "[Unknown parameter" note would appear; if a
            // placeholder were malformed, its brace would remain.
            for (int i = 0; i < parameterCount[code]; ++i)
                params.emplace(i, std::u16string(1, u'P'));
            const std::u16string message = MessageOf(code, params);
            EXPECT_EQ(message.find(u"[Unknown parameter"), std::u16string::npos) << Narrow(message);
            EXPECT_EQ(message.find(u'{'), std::u16string::npos) << Narrow(message);
            if (language == u"en-US")
                english[code] = text;
            if (language == u"de-DE") {
                EXPECT_NE(text, english[code]);  // really translated
            }
        }
    }
}

// ---- event messages ------------------------------------------------------------------------

TEST(EventMessages, ResultsNumberEveryFailure) {
    const uint32_t first = ExceptionToResult(CException(ERR_INVALID_ARGUMENT, "f.cpp", "F", 1));
    const uint32_t second = ExceptionToResult(CException(ERR_INVALID_ARGUMENT, "f.cpp", "F", 1));
    // A result has the failure bit on top, a 15-bit event number below it and the error code in
    // the low 16 bits. The mask leaves out the event number, and 0x3E9 is code 1001.
    EXPECT_EQ(first & 0x8000FFFFu, 0x800003E9u);
    // If the first event number was 0x7FFF, adding 0x10000 overflows 32 bits and clears the top
    // bit. Setting that bit again gives event number 0 with the same code.
    EXPECT_EQ(second, (first + 0x10000u) | 0x80000000u);  // next event number, wrapping at 15 bits
}

// The text is stored when the exception is turned into a result, and taking it removes it, so a
// second take with the same result finds nothing.
TEST(EventMessages, EachTextIsTakenOnce) {
    LogCapture log;
    constexpr uint32_t kUnusedCode = 1012;  // no message file has a template for it
    const uint32_t result = ExceptionToResult(CException(kUnusedCode, "where.cpp", "Where", 12));
    std::u16string text;
    ASSERT_TRUE(TakeEventMessage(result, text));
    plat::WLine expected;
    // The number in the text is the one in bits 16 to 30 of the result; the failure bit is masked
    // off.
    expected << u"Event " << ((result >> 16) & 0x7FFFu) << u": Error 1012: Unknown error code";
    EXPECT_EQ(text, expected.str());
    EXPECT_FALSE(TakeEventMessage(result, text));
    // Logged at error level whatever the mask, with the raising location.
    EXPECT_TRUE(log.Contains("where.cpp(12) Where: " + Narrow(expected.str()), LOG_LEVEL_ERROR));
}

// There are 32768 event numbers. One failure and 32767 more use each of them once, so the next
// failure gets the first number again and, having the same code, an identical result. Its text
// must replace the old one that nobody took.
TEST(EventMessages, WrappedEventNumberShowsTheNewFailure) {
    SetLoggingCallbackPair(nullptr, nullptr);  // 32768 failure lines go nowhere
    const uint32_t first =
        ExceptionToResult(CException(ERR_GENERAL, "f.cpp", "F", 1).SetParam(0, u"old failure"));
    for (int i = 0; i < 32767; ++i) {
        (void)ExceptionToResult(CException(ERR_NOT_FOUND, "f.cpp", "F", 1));
    }
    const uint32_t again =
        ExceptionToResult(CException(ERR_GENERAL, "f.cpp", "F", 1).SetParam(0, u"new failure"));
    EXPECT_EQ(again, first);
    std::u16string text;
    ASSERT_TRUE(TakeEventMessage(again, text));
    EXPECT_NE(text.find(u"new failure"), std::u16string::npos) << Narrow(text);
    // Shows that the old text was overwritten, not left waiting behind the new one.
    EXPECT_FALSE(TakeEventMessage(again, text));
    // The other failures of the lap are still there.
    const uint32_t firstNotFound =
        0x80000000u | (((first >> 16) + 1) & 0x7FFFu) << 16 | ERR_NOT_FOUND;
    // The first failure of the loop got the number right after "first", wrapped to 15 bits. Its
    // text was not disturbed when the number before it was reused.
    EXPECT_TRUE(TakeEventMessage(firstNotFound, text));
}

// ---- built-in English texts ------------------------------------------------------------------

// The build's reading of data/TAVRIN.xml agrees with the library's XML reader: every code,
// every "en" template, nothing more.
TEST_F(ErrorMapTest, BuiltInTextsAreTheEnglishTextsOfTheMessageFile) {
    // Loaded for plain "en", so TemplateOf below gives the texts the built-in table is meant to
    // hold.
    LoadErrorMapFromFile(u"en", U16(RealMessageFile()));
    std::map<uint32_t, std::u16string> builtIn;
    for (const CFallbackMessage& message : kFallbackMessages)
        builtIn.emplace(message.code, message.text);
    std::map<uint32_t, std::u16string> fromFile;
    const plat::XmlDocument document =
        plat::XmlDocument::Parse(tavrin_test::ReadTextFile(RealMessageFile()));
    for (const auto& element : document.Root().Children(u"ErrorMessage")) {
        const uint32_t code =
            static_cast<uint32_t>(*plat::ParseUInt(*element.Attribute(u"errorcode")));
        fromFile.emplace(code, TemplateOf(code));
    }
    EXPECT_EQ(builtIn, fromFile);
    // The map keeps only the first entry of a repeated code, so a duplicate would make it smaller
    // than the array.
    EXPECT_EQ(builtIn.size(), std::size(kFallbackMessages));  // no code twice
}

// Falling back ignores the requested German: the built-in table has English only, and the language
// list then says so.
TEST_F(ErrorMapTest, AMissingMessageFileGivesTheBuiltInTextsAndOneWarning) {
    const std::string missing = m_dir / "nowhere/TAVRIN.xml";
    SetMessageFilePathForTesting(U16(missing));
    LogCapture log;
    LoadErrorMapFromFile(u"de-DE", U16(RealMessageFile()));  // a table to be replaced
    LoadErrorMap(u"de-DE");
    // Put back before the first assertion that can leave the test, so a failure here does not
    // redirect later tests.
    SetMessageFilePathForTesting({});
    const std::vector<std::string> warnings =
        log.Texts("Message file not found", LOG_LEVEL_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Message file not found at " + missing +
                               "; using the built-in English texts"),
              std::string::npos)
        << warnings[0];
    EXPECT_EQ(GetSupportedLanguages(), std::vector<std::u16string>{u"en"});
    EXPECT_EQ(MessageOf(ERR_NOT_FOUND, {{0, u"Sim Lab 17/Nope"}}),
              u"The proofer or controller Sim Lab 17/Nope was not found, or its address could not "
              u"be resolved.");

    // Something there that cannot be read is still an error, not a reason to fall back.
    SetMessageFilePathForTesting(U16(m_dir.path()));
    EXPECT_EQ(CodeThrownBy([] { LoadErrorMap(u"en-US"); }), ERR_COM_ERROR);
    SetMessageFilePathForTesting({});
}

// ---- exports -------------------------------------------------------------------------------

class ErrorMapExports : public ErrorMapTest {
  protected:
    // The path stays set during the test because TAVRIN_SetLanguage reloads the table from it.
    // This fixture replaces no SetUp work of its base, which has none.
    void SetUp() override {
        SetMessageFilePathForTesting(U16(RealMessageFile()));
        LoadErrorMap(u"en-US");
    }
    void TearDown() override { SetMessageFilePathForTesting({}); }
};

// The expected text is put together from the event number in the result and the template filled by
// MessageOf, which leaves the stored text untaken.
TEST_F(ErrorMapExports, GetErrorMessageHandsOutEachTextOnce) {
    const uint32_t result = ExceptionToResult(
        CException(ERR_UNSUPPORTED_LANGUAGE, "f.cpp", "F", 1).SetParam(0, u"xx-XX"));
    std::u16string expected;
    {
        plat::WLine l;
        l << u"Event " << ((result >> 16) & 0x7FFFu) << u": Error 1029: "
          << MessageOf(1029, {{0, u"xx-XX"}});
        expected = l.take();
    }
    char16_t buffer[256];
    // Filled with a marker so that a terminator the function failed to write would not be hidden
    // by a zero already there.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    ASSERT_EQ(TAVRIN_GetErrorMessage(result, buffer, 256), TAVRIN_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), expected);

    // A text already taken is not an error for the caller: the call succeeds and writes a note
    // with the result as eight hexadecimal digits.
    ASSERT_EQ(TAVRIN_GetErrorMessage(result, buffer, 256), TAVRIN_SUCCESS);
    plat::WLine none;
    none << u"No message found for nResult=0x" << plat::HexPad{result, 8, false};
    EXPECT_EQ(std::u16string(buffer), none.str());
}

// The size counts characters including the terminator. Size 1 leaves room for the terminator alone
// and must not touch the next character; size 8 holds the seven characters of "No mess" and the
// terminator.
TEST_F(ErrorMapExports, GetErrorMessageCutsToTheBuffer) {
    const uint32_t result = ExceptionToResult(CException(ERR_JOB_ABORTED, "f.cpp", "F", 1));
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    ASSERT_EQ(TAVRIN_GetErrorMessage(result, buffer, 1), TAVRIN_SUCCESS);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(buffer[1], u'#');

    ASSERT_EQ(TAVRIN_GetErrorMessage(0x12345678u, buffer, 8), TAVRIN_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), u"No mess");

    // A null buffer or a size of 0 leaves no place even for the terminator, so both are refused.
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN_GetErrorMessage(result, nullptr, 8)), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN_GetErrorMessage(result, buffer, 0)), ERR_INVALID_ARGUMENT);
}

// The structure, the pointer array and the strings lie one after another in a single allocation,
// so a host releases everything with one call.
TEST_F(ErrorMapExports, LanguageListIsOneBlock) {
    LanguageList* list = nullptr;
    ASSERT_EQ(TAVRIN_GetLanguageList(&list), TAVRIN_SUCCESS);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->nLanguages, 3u);
    const auto* base = reinterpret_cast<const std::byte*>(list);
    EXPECT_EQ(reinterpret_cast<const std::byte*>(list->ppLanguages), base + sizeof(LanguageList));
    const std::u16string expected[] = {u"en", u"en-US", u"de-DE"};
    // The strings start right behind the three pointers.
    const std::byte* next = reinterpret_cast<const std::byte*>(list->ppLanguages + 3);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<const std::byte*>(list->ppLanguages[i]), next);
        EXPECT_EQ(std::u16string(list->ppLanguages[i]), expected[i]);
        // Steps over one string and its terminator: "en" takes three char16_t, "en-US" and "de-DE"
        // take six each. No padding is allowed between them.
        next += sizeof(char16_t) * (expected[i].size() + 1);
    }
    EXPECT_EQ(TAVRIN_ReleaseLanguageList(list), TAVRIN_SUCCESS);
    // Unknown, released and null lists are ignored.
    LanguageList stranger{};
    EXPECT_EQ(TAVRIN_ReleaseLanguageList(&stranger), TAVRIN_SUCCESS);
    EXPECT_EQ(TAVRIN_ReleaseLanguageList(nullptr), TAVRIN_SUCCESS);
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN_GetLanguageList(nullptr)), ERR_INVALID_ARGUMENT);
}

// The table is loaded first and the current language changes only if that worked, so a failure
// cannot leave the two in disagreement.
TEST_F(ErrorMapExports, SetLanguageReloadsAndThenSwitches) {
    EXPECT_EQ(GetCurrentLanguage(), u"en-US");
    const std::u16string english = TemplateOf(ERR_JOB_ABORTED);
    ASSERT_EQ(TAVRIN_SetLanguage(u"de-DE"), TAVRIN_SUCCESS);
    EXPECT_EQ(GetCurrentLanguage(), u"de-DE");
    EXPECT_NE(TemplateOf(ERR_JOB_ABORTED), english);

    // Language names are compared exactly, so "de-de" is refused beside the listed "de-DE". None
    // of these calls may change the current language.
    for (const char16_t* refused : {static_cast<const char16_t*>(nullptr), u"de-de", u"fr-FR"}) {
        EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN_SetLanguage(refused)), ERR_UNSUPPORTED_LANGUAGE);
    }
    EXPECT_EQ(GetCurrentLanguage(), u"de-DE");

    // A load that fails leaves the language as it was.
    WriteTextFile(m_path, "<Errors errorcodebase=\"0\">");
    // "en-US" is still in the loaded list, so the request passes that check and fails only while
    // reading the broken file. TearDown sets the path back.
    SetMessageFilePathForTesting(U16(m_path));
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN_SetLanguage(u"en-US")), ERR_COM_ERROR);
    EXPECT_EQ(GetCurrentLanguage(), u"de-DE");
}

// Each switch changes both the table and the language name, and these must change as one step. If
// two switches mixed, the final text could be German while the current language says "en-US".
TEST_F(ErrorMapExports, ConcurrentLanguageChangesLeaveTableAndLanguageInAgreement) {
    std::map<std::u16string, std::u16string> expected;
    // The right text for each language is recorded before any thread starts.
    for (const std::u16string language : {u"en-US", u"de-DE"}) {
        LoadErrorMapFromFile(language, U16(RealMessageFile()));
        expected[language] = TemplateOf(ERR_JOB_ABORTED);
    }
    const auto worker = [](const char16_t* language) {
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(TAVRIN_SetLanguage(language), TAVRIN_SUCCESS);
    };
    std::thread english(worker, u"en-US");
    std::thread german(worker, u"de-DE");
    // Reads while both writers replace the table, so a lookup that met a table being rebuilt would
    // show up as an empty message.
    std::thread reader([] {
        for (int i = 0; i < 200; ++i)
            EXPECT_FALSE(MessageOf(ERR_JOB_ABORTED).empty());
    });
    english.join();
    german.join();
    reader.join();
    // Which writer finishes last is open, so the text is compared with that of whatever language
    // is now current.
    EXPECT_EQ(TemplateOf(ERR_JOB_ABORTED), expected[GetCurrentLanguage()]);
}

}  // namespace
