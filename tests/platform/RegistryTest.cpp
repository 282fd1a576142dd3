/*
 * Drives CRegKey against a registry kept on disk, where a key is a folder and its values are text
 * lines in that folder's .values.reg. TempRegistry gives a test its own root, and most tests write
 * through one key object and read through a second one or the raw file, so the file is what links
 * the two. The threaded tests let several key objects work on one key at once. The notification
 * tests arm an event with NotifyChange first, then change a value, then wait, because an armed
 * notification reports a single change.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Bytes.h"
#include "common/TempDir.h"
#include "common/TempRegistry.h"
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/RegistryFile.h"
#include "platform/Text.h"

namespace {

using namespace plat;
using tavrin_test::ReadTextFile;
using tavrin_test::TempRegistry;
using tavrin_test::WriteTextFile;

// Upper bound for a signal that must come; a passing run waits no longer than the delivery takes.
// Checks that no signal came use a timeout of 0 instead.
constexpr uint32_t kWaitMs = 5000;

using tavrin_test::Bytes;
using tavrin_test::Utf16Bytes;

class RegistryTest : public ::testing::Test {
  protected:
    // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. After a failed Create the test is marked failed but still
    // receives the key and runs on.
    CRegKey CreateKey(std::u16string_view path) {
        CRegKey key;
        EXPECT_EQ(key.Create(RegHive::LocalMachine, path), ERROR_SUCCESS);
        return key;
    }
    // Reads one value and records a failure if it is absent; the caller then compares against
    // whatever v holds. Not for values expected to be missing: those tests call QueryValue
    // themselves and check the error code.
    static RegValue Query(const CRegKey& key, std::u16string_view name) {
        RegValue v;
        EXPECT_EQ(key.QueryValue(name, v), ERROR_SUCCESS);
        return v;
    }

    // A new fixture object is built for every test, so no values carry over. As a base-class
    // member it outlives the keys held by a derived fixture and those local to a test body.
    TempRegistry m_registry;
};

// A value must come back as the bytes and type it was given, even where the bytes do not fit the
// type.
TEST_F(RegistryTest, TypedValuesKeepTypeAndRawBytes) {
    // Strings with an inner or trailing NUL pass an explicit length, since construction from the
    // pointer alone would stop at the first NUL: "ab\0cd\0" is 6 units, not 2. The odd rows are a
    // REG_DWORD of 3 bytes, text without its NUL, text of 3 bytes (half a unit left over), a lone
    // surrogate, an unknown type number, and the empty name of the default value.
    const struct {
        std::u16string name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {u"Dword", REG_DWORD, Bytes({0x2f, 0, 0, 0x80})},
        {u"ShortDword", REG_DWORD, Bytes({1, 2, 3})},
        {u"Text", REG_SZ, Utf16Bytes(std::u16string(u"Calibr\u00e4ted \"q\" \\x\0", 18))},
        {u"EmptyText", REG_SZ, Bytes({0, 0})},
        {u"TextWithoutNul", REG_SZ, Utf16Bytes(u"abc")},
        {u"TextWithEmbeddedNul", REG_SZ, Utf16Bytes(std::u16string(u"ab\0cd\0", 6))},
        {u"TextWithLineBreak", REG_SZ, Utf16Bytes(std::u16string(u"a\nb\0", 4))},
        {u"TextWithLoneSurrogate", REG_SZ, Utf16Bytes(std::u16string(u"a\xD800\0", 3))},
        {u"OddSizedText", REG_SZ, Bytes({0x41, 0, 0x42})},
        {u"NoData", REG_SZ, {}},
        {u"EmptyBinary", REG_BINARY, {}},
        {u"OneByte", REG_BINARY, Bytes({0xff})},
        {u"LongBinary", REG_BINARY, std::vector<uint8_t>(300, 0xa5)},
        {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0\0", 5))},
        {u"Qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {u"OddType", 0x12345u, Bytes({9})},
        {u"Name \"with\" \\quotes", REG_DWORD, Bytes({1, 0, 0, 0})},
        {u"", REG_SZ, Utf16Bytes(std::u16string(u"default\0", 8))},
    };
    {
        // The inner scope destroys the writing key before the reading starts.
        CRegKey key = CreateKey(u"Software\\Test");
        // For the rows without data, data() may be null with size 0, so SetValue has to accept
        // that pair.
        for (const auto& c : cases)
            ASSERT_EQ(key.SetValue(c.name, c.type, c.data.data(), c.data.size()), ERROR_SUCCESS);
    }
    // A second key object reads everything back from the file.
    CRegKey key;
    // Forward slashes name the same key that was created with backslashes.
    ASSERT_EQ(key.Open(RegHive::LocalMachine, u"Software/Test"), ERROR_SUCCESS);
    std::vector<std::u16string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name));
        const RegValue v = Query(key, c.name);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.data, c.data);
        names.push_back(c.name);
    }
    // Names come back in the order in which the values were first written, the default value
    // included.
    EXPECT_EQ(key.ValueNames(), names);
}

// Pins the file text byte for byte, so a change of layout, escaping or line wrapping fails here
// even if reading back still works.
TEST_F(RegistryTest, WrittenFileReadsLikeARegistryExport) {
    // The trailing backslash is accepted and leaves no trace in the section header or in the
    // folder path.
    CRegKey key = CreateKey(u"Software\\Osmor\\TAVRIN\\");
    ASSERT_EQ(key.SetDword(u"DebugFlags", 0x2f), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"Workflow", u"C:\\a \"b\""), ERROR_SUCCESS);
    // Thirty bytes are too many for one line: 22 pairs stand on the first, which ends in a comma
    // and a backslash, and 8 on the next after two spaces.
    const std::vector<uint8_t> guid(30, 0x01);
    ASSERT_EQ(key.SetValue(u"Guid", REG_BINARY, guid.data(), guid.size()), ERROR_SUCCESS);
    // The literal is one UTF-16 unit and one NUL, without the second NUL that ends a list. It must
    // be written as given, under hex(7), where 7 is the number of REG_MULTI_SZ.
    ASSERT_EQ(key.SetValue(u"Other", REG_MULTI_SZ, "A\0\0\0", 4), ERROR_SUCCESS);
    EXPECT_EQ(ReadTextFile(m_registry.key("Software/Osmor/TAVRIN/.values.reg")),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Osmor\\TAVRIN]\n"
              "\"DebugFlags\"=dword:0000002f\n"
              "\"Workflow\"=\"C:\\\\a \\\"b\\\"\"\n"
              "\"Guid\"=hex:01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,\\\n"
              "  01,01,01,01,01,01,01,01\n"
              "\"Other\"=hex(7):41,00,00,00\n"
              "\n");
}

// The reader has to put up with what an editor leaves behind: a byte order mark, mixed line ends,
// comments, blanks around names and bad lines.
TEST_F(RegistryTest, HandEditedFileIsParsedAndKeptOnRewrite) {
    // The section header names another key and is ignored: the folder decides which key the values
    // belong to. A faulty line costs just that line, so the values after it still load. DebugFlags
    // appears twice in different case, first as 0x7F and at the end as 3.
    WriteTextFile(m_registry.key("Software/Osmor/TAVRIN/.values.reg"),
                  "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                  "\r\n"
                  "; set by the administrator\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Somewhere\\Else]\n"
                  "\"DebugFlags\"=dword:0000007F\n"
                  "this line is garbage\n"
                  "\"Broken\"=dword:12345678X\n"
                  "\"Unterminated\"=\"abc\n"
                  "\"BadHex\"=hex:01,zz\n"
                  "  \"Path\" = \"C:\\\\dir\\\\\\\"x\\\"\"  \n"
                  "\"Guid\"=hex:01,02,\\\n"
                  "    03,04,\\\n"
                  "  05\n"
                  "\"Multi\"=hex(7):41,00,00,00,\\\n"
                  "  00,00\n"
                  "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
                  "@=\"default\"\n"
                  "\"Empty\"=hex:\n"
                  "\"debugflags\"=dword:00000003\n");
    // Run once on the hand-edited text and once after the rewrite, so both forms must give the
    // same values.
    const auto check = [&](const CRegKey& key) {
        EXPECT_EQ(Query(key, u"DebugFlags").data, Bytes({3, 0, 0, 0}));  // the later line wins
        const RegValue path = Query(key, u"Path");
        EXPECT_EQ(path.type, REG_SZ);
        // The file holds ten characters after unescaping and no NUL; the reader adds the eleventh
        // unit, the terminator.
        EXPECT_EQ(path.data, Utf16Bytes(std::u16string(u"C:\\dir\\\"x\"\0", 11)));
        EXPECT_EQ(Query(key, u"Guid").data, Bytes({1, 2, 3, 4, 5}));
        // The two hex lines join to 6 bytes: 4 before the continuation and 2 after it.
        const RegValue multi = Query(key, u"Multi");
        EXPECT_EQ(multi.type, REG_MULTI_SZ);
        EXPECT_EQ(multi.data, Bytes({0x41, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Query(key, u"Qword").type, REG_QWORD);
        EXPECT_EQ(Query(key, u"").data, Utf16Bytes(std::u16string(u"default\0", 8)));
        EXPECT_TRUE(Query(key, u"Empty").data.empty());
        RegValue v;
        // A line that cannot be parsed looks the same as a value that was never set, not like an
        // empty or cut one.
        for (const auto* skipped : {u"Broken", u"Unterminated", u"BadHex"})
            EXPECT_EQ(key.QueryValue(skipped, v), ERROR_FILE_NOT_FOUND);
    };
    CRegKey key;
    // The folder was made by writing the file, not by Create, and is found although the case
    // differs.
    ASSERT_EQ(key.Open(RegHive::LocalMachine, u"software\\osmor\\tavrin"), ERROR_SUCCESS);
    check(key);
    // Writing another value keeps every value read from the hand-edited file.
    ASSERT_EQ(key.SetDword(u"Added", 1), ERROR_SUCCESS);
    CRegKey again;
    ASSERT_EQ(again.Open(RegHive::LocalMachine, u"Software\\Osmor\\TAVRIN"), ERROR_SUCCESS);
    check(again);
    EXPECT_EQ(Query(again, u"Added").data, Bytes({1, 0, 0, 0}));
}

// A reader must see either the old or the new content of the file. Each write fills the value with
// one byte, so a mixture of two writes shows as unequal bytes and a cut file as a wrong size or a
// failed query.
TEST_F(RegistryTest, ReaderNeverSeesAPartialFile) {
    CRegKey writer = CreateKey(u"Software\\Big");
    constexpr size_t kSize = 64 * 1024;
    ASSERT_EQ(writer.SetValue(u"Big", REG_BINARY, std::vector<uint8_t>(kSize, 0).data(), kSize),
              ERROR_SUCCESS);
    // Shared by both threads, hence atomic. The reader counts its failures and leaves the
    // assertions to the main thread.
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        CRegKey key;
        if (key.Open(RegHive::LocalMachine, u"Software\\Big") != ERROR_SUCCESS) {
            ++bad;
            return;
        }
        while (!done.load()) {
            RegValue v;
            // The order of the conditions matters: the size is checked before v.data[0] is used,
            // which would be out of range on an empty value.
            const bool whole = key.QueryValue(u"Big", v) == ERROR_SUCCESS &&
                               v.data.size() == kSize &&
                               std::all_of(v.data.begin(), v.data.end(),
                                           [&](uint8_t b) { return b == v.data[0]; });
            if (!whole)
                ++bad;
            ++reads;
        }
    });
    // The fill bytes 1 to 40 differ from each other and from the initial 0, so two neighbouring
    // writes can be told apart.
    for (int round = 1; round <= 40; ++round) {
        const std::vector<uint8_t> data(kSize, static_cast<uint8_t>(round));
        ASSERT_EQ(writer.SetValue(u"Big", REG_BINARY, data.data(), data.size()), ERROR_SUCCESS);
    }
    // Must come before join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // Without a single read, a count of zero bad ones would prove nothing.
    EXPECT_GT(reads.load(), 0);
}

// Setting a value rewrites a file that also holds the other thread's values. If two writers both
// started from the same old content, the later one would drop what the earlier one added.
TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    CreateKey(u"Software\\Shared");
    constexpr int kPerThread = 40;
    // Each thread opens its own key object, so the writers have to be kept apart by something
    // other than a member of a shared object. The prefixes keep their names distinct.
    const auto write = [](char16_t prefix) {
        CRegKey key;
        ASSERT_EQ(key.Open(RegHive::LocalMachine, u"Software\\Shared"), ERROR_SUCCESS);
        for (int i = 0; i < kPerThread; ++i) {
            const std::u16string name = std::u16string(1, prefix) + Utf8ToUtf16(std::to_string(i));
            ASSERT_EQ(key.SetDword(name, static_cast<uint32_t>(i)), ERROR_SUCCESS);
        }
    };
    std::thread a(write, u'A');
    std::thread b(write, u'B');
    a.join();
    b.join();
    CRegKey key;
    ASSERT_EQ(key.Open(RegHive::LocalMachine, u"Software\\Shared"), ERROR_SUCCESS);
    // A0 to A39 and B0 to B39 make 80 values; a lost update leaves fewer.
    EXPECT_EQ(key.ValueNames().size(), 2u * kPerThread);
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCase) {
    CRegKey created = CreateKey(u"Software\\Osmor\\TAVRIN");
    ASSERT_EQ(created.SetDword(u"DebugFlags", 7), ERROR_SUCCESS);
    // Creating below an existing key under another spelling must reuse the folders on disk.
    CRegKey other = CreateKey(u"SOFTWARE/osmor/tavrin/Sub");

    CRegKey opened;
    ASSERT_EQ(opened.Open(RegHive::LocalMachine, u"software\\OSMOR\\Tavrin\\"), ERROR_SUCCESS);
    // Both report the folder as first created, not as spelled in the call.
    EXPECT_EQ(opened.Directory(), created.Directory());
    EXPECT_EQ(Query(opened, u"DEBUGFLAGS").data, Bytes({7, 0, 0, 0}));
    // Rewriting under another case replaces the value and keeps its stored name.
    ASSERT_EQ(opened.SetDword(u"debugflags", 8), ERROR_SUCCESS);
    EXPECT_EQ(opened.ValueNames(), std::vector<std::u16string>{u"DebugFlags"});
    // The older key object sees a write made through another one, so it does not answer from
    // values it read earlier.
    EXPECT_EQ(Query(created, u"DebugFlags").data, Bytes({8, 0, 0, 0}));
    // No second folder was made for a name that differs in case only.
    EXPECT_EQ(opened.SubkeyNames(), std::vector<std::u16string>{u"Sub"});
    CRegKey hive;
    // An empty path is valid for Open and means the hive itself.
    ASSERT_EQ(hive.Open(RegHive::LocalMachine, u""), ERROR_SUCCESS);
    EXPECT_EQ(hive.SubkeyNames(), std::vector<std::u16string>{u"Software"});

    CRegKey missing;
    EXPECT_EQ(missing.Open(RegHive::LocalMachine, u"Software\\Nothing"), ERROR_FILE_NOT_FOUND);
    RegValue v;
    EXPECT_EQ(opened.QueryValue(u"Nothing", v), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(opened.DeleteValue(u"Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(opened.DeleteValue(u"DEBUGflags"), ERROR_SUCCESS);
    EXPECT_TRUE(opened.ValueNames().empty());
}

// A path is refused as a whole if a component is empty, a dot or two dots, holds a NUL or is too
// long. The 300 characters exceed the 255-byte name limit common to Linux file systems.
TEST_F(RegistryTest, KeyPathsNeverLeaveTheRoot) {
    const std::u16string paths[] = {
        u"..",
        u"../escape",
        u"Software\\..\\..\\escape",
        u".",
        u"Software\\.\\x",
        u"\\Software",
        u"a\\\\b",
        u"a//b",
        std::u16string(u"a\0b", 3),
        std::u16string(300, u'x'),
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(Utf16ToUtf8(path));
        CRegKey key;
        // Open is tried after Create on the same object, so neither refusal may leave it open.
        EXPECT_EQ(key.Create(RegHive::LocalMachine, path), ERROR_BADKEY);
        EXPECT_EQ(key.Open(RegHive::LocalMachine, path), ERROR_BADKEY);
        EXPECT_FALSE(key.IsOpen());
    }
    // Where the escape paths would end up depends on the folder they are resolved from, so both
    // the root and its parent are searched.
    const auto parent = std::filesystem::path(m_registry.root()).parent_path();
    EXPECT_FALSE(std::filesystem::exists(parent / "escape"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_registry.root()) / "escape"));
}

// Adds a watched key and an event. Both are destroyed before the base class's registry, so the key
// is closed while its folder still exists.
class RegistryNotifyTest : public RegistryTest {
  protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so no test waits on an
        // invalid event.
        m_key = CreateKey(u"Software\\Watched");
        ASSERT_TRUE(m_event.valid());
    }
    CRegKey m_key;
    // Auto-reset and initially unset: a successful wait clears it, which lets one event serve
    // several rounds.
    CAutoHandle m_event{CreateEvent(false, false)};
};

// The watch has to extend to folders that did not exist when it was armed, two levels down here.
TEST_F(RegistryNotifyTest, ValueInSubkeyCreatedAfterArmingIsSeen) {
    ASSERT_EQ(m_key.NotifyChange(true, m_event), ERROR_SUCCESS);
    CRegKey deeper = CreateKey(u"Software\\Watched\\New\\Deeper");
    // Empty new subkeys are no change of a value.
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(deeper.SetDword(u"Value", 1), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(m_event, kWaitMs), WAIT_OBJECT_0);
}

TEST_F(RegistryNotifyTest, EachArmedNotificationReportsAValueChange) {
    CRegKey sub = CreateKey(u"Software\\Watched\\Sub");
    // The order counts: the third entry deletes the value that the first one set. The last
    // bypasses CRegKey and overwrites the file directly.
    const std::function<void()> changes[] = {
        [&] { ASSERT_EQ(m_key.SetDword(u"A", 1), ERROR_SUCCESS); },
        [&] { ASSERT_EQ(sub.SetString(u"B", u"x"), ERROR_SUCCESS); },
        [&] { ASSERT_EQ(m_key.DeleteValue(u"A"), ERROR_SUCCESS); },
        // A hand edit in place.
        [&] { WriteTextFile(sub.Directory() + "/.values.reg", "\"C\"=dword:00000001\n"); },
    };
    for (const auto& change : changes) {
        // Armed again in every round, and before the change, since a notification is used up by
        // the change it reports.
        ASSERT_EQ(m_key.NotifyChange(true, m_event), ERROR_SUCCESS);
        change();
        EXPECT_EQ(WaitForSingleObject(m_event, kWaitMs), WAIT_OBJECT_0);
    }
}

TEST_F(RegistryNotifyTest, ClosedOrReplacedNotificationSetsNoEvent) {
    // Manual-reset events stay set once signalled, so a wrong signal at any moment is still
    // visible in the checks at the end.
    CAutoHandle replaced(CreateEvent(true, false));
    CAutoHandle closed(CreateEvent(true, false));
    CAutoHandle control(CreateEvent(true, false));
    ASSERT_EQ(m_key.NotifyChange(true, replaced), ERROR_SUCCESS);
    ASSERT_EQ(m_key.NotifyChange(true, m_event), ERROR_SUCCESS);  // cancels the first
    {
        CRegKey other;
        ASSERT_EQ(other.Open(RegHive::LocalMachine, u"Software\\Watched"), ERROR_SUCCESS);
        ASSERT_EQ(other.NotifyChange(true, closed), ERROR_SUCCESS);
    }  // destroyed while armed
    // The control key is armed after another key on the same folder was destroyed, which shows
    // that dropping one watch leaves the others working.
    CRegKey third;
    ASSERT_EQ(third.Open(RegHive::LocalMachine, u"Software\\Watched"), ERROR_SUCCESS);
    ASSERT_EQ(third.NotifyChange(true, control), ERROR_SUCCESS);
    // Reuses the closed event, so that one event covers both ways to end a watch: the destructor
    // above and Close here.
    CRegKey fourth;
    ASSERT_EQ(fourth.Open(RegHive::LocalMachine, u"Software\\Watched"), ERROR_SUCCESS);
    ASSERT_EQ(fourth.NotifyChange(true, closed), ERROR_SUCCESS);
    fourth.Close();

    ASSERT_EQ(m_key.SetDword(u"A", 1), ERROR_SUCCESS);
    // The two signals that must come are awaited first. Checked earlier, the zero-timeout tests
    // below could pass merely because nothing had been delivered yet.
    EXPECT_EQ(WaitForSingleObject(m_event, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(control, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(replaced, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_TIMEOUT);
}

}  // namespace
