/*
 * Pins down the text form, parsing, ordering and generation of GUIDs, mostly against one sample
 * value. Formatting and parsing are checked as inverses, also on freshly generated values. The two
 * parsers differ: GuidFromText takes the braced form and answers bad text with the nil GUID, while
 * UuidFromString takes the bare form, returns a bool and leaves its output alone on failure.
 */
#include "platform/Guid.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using plat::GUID;

constexpr GUID kSample = {
    0x3273E780, 0xFBF7, 0x4B98, {0x8A, 0x05, 0xC2, 0x4A, 0xDF, 0xCB, 0xB8, 0x95}};

TEST(GuidTest, RegistryTextIsBracedUpperCase) {
    EXPECT_EQ(plat::GuidToString(kSample), u"{3273E780-FBF7-4B98-8A05-C24ADFCBB895}");
    EXPECT_EQ(plat::GuidToBareString(kSample), u"3273E780-FBF7-4B98-8A05-C24ADFCBB895");
    EXPECT_EQ(plat::GuidToString(plat::GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
    // Each field is padded to its full width: 0xA prints as 0000000A, and the first two Data4
    // bytes form the fourth group, 0001.
    const GUID leadingZeros = {0x0000000A, 0x000B, 0x000C, {0, 1, 2, 3, 4, 5, 6, 7}};
    EXPECT_EQ(plat::GuidToString(leadingZeros), u"{0000000A-000B-000C-0001-020304050607}");
}

TEST(GuidTest, TextParsesBackInEitherCase) {
    // The third text has an x in place of the opening brace and no closing brace, and the fourth
    // goes on after it; both still parse.
    for (const char16_t* text :
         {u"{3273E780-FBF7-4B98-8A05-C24ADFCBB895}", u"{3273e780-fbf7-4b98-8a05-c24adfcbb895}",
          u"x3273e780-FBF7-4b98-8A05-c24adfcbb895",
          u"{3273E780-FBF7-4B98-8A05-C24ADFCBB895}trailing"}) {
        EXPECT_EQ(plat::GuidFromText(text), kSample) << std::u16string(text).size();
    }
    GUID parsed{};
    ASSERT_TRUE(plat::UuidFromString(u"3273e780-FBF7-4b98-8A05-c24adfcbb895", parsed));
    EXPECT_EQ(parsed, kSample);
}

TEST(GuidTest, InvalidTextsGiveTheNilGuid) {
    const char16_t* invalid[] = {
        u"",
        u"{",
        u"{3273E780-FBF7-4B98-8A05-C24ADFCBB89",    // 36 characters in all
        u"{3273E780-FBF7-4B98-8A05-C24ADFCBB89G}",  // not hexadecimal
        u"{3273E780+FBF7-4B98-8A05-C24ADFCBB895}",  // hyphen missing
        u"{3273E780-FBF7-4B98-8A05C-24ADFCBB895}",  // hyphen misplaced
        u"{ 273E780-FBF7-4B98-8A05-C24ADFCBB895}",
        u"{3273E780-FBF7-4B98-8A05-C24ADFCBB8\u0665}",  // a non-ASCII digit
    };
    for (const char16_t* text : invalid) {
        EXPECT_TRUE(plat::IsNilGuid(plat::GuidFromText(text))) << std::u16string(text).size();
    }
    GUID untouched = kSample;
    // The braced form is refused here, and so is a bare text one digit short.
    EXPECT_FALSE(plat::UuidFromString(u"{3273E780-FBF7-4B98-8A05-C24ADFCBB895}", untouched));
    EXPECT_FALSE(plat::UuidFromString(u"3273E780-FBF7-4B98-8A05-C24ADFCBB89", untouched));
    EXPECT_EQ(untouched, kSample);
}

TEST(GuidTest, ShortTextIsNotReadPastItsEnd) {
    // The view ends one character short; the buffer behind it would complete a valid text.
    const std::u16string buffer = u"{3273E780-FBF7-4B98-8A05-C24ADFCBB895}";
    // 37 is the shortest length that parses: one leading character and 36 of GUID text, without
    // the closing brace.
    for (size_t length = 0; length < 37; ++length) {
        EXPECT_TRUE(plat::IsNilGuid(plat::GuidFromText(std::u16string_view(buffer.data(), length))))
            << length;
    }
    EXPECT_EQ(plat::GuidFromText(std::u16string_view(buffer.data(), 37)), kSample);
    GUID parsed{};
    EXPECT_FALSE(plat::UuidFromString(std::u16string_view(buffer.data() + 1, 35), parsed));
}

TEST(GuidTest, OrderingServesMaps) {
    GUID other = kSample;
    // Differs from the sample only in the last byte, 0x96 against 0x95, so the comparison must
    // reach the end of Data4.
    other.Data4[7] = 0x96;
    EXPECT_TRUE(kSample != other);
    EXPECT_TRUE(kSample < other);
    EXPECT_FALSE(other < kSample);
    EXPECT_FALSE(kSample < kSample);
    std::map<GUID, int> byGuid{{kSample, 1}, {other, 2}, {plat::GUID_NULL, 0}};
    EXPECT_EQ(byGuid.size(), 3u);
    EXPECT_EQ(byGuid.at(other), 2);
    EXPECT_TRUE(plat::IsNilGuid(byGuid.begin()->first));
}

TEST(GuidTest, SequentialGuidsAreTimeBasedAndDistinct) {
    std::set<GUID> seen;
    for (int i = 0; i < 100; ++i) {
        const GUID g = plat::UuidCreateSequential();
        // The version is the top four bits of Data3, the variant the top two bits of Data4[0].
        EXPECT_EQ(g.Data3 >> 12, 1) << "version nibble";
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80) << "RFC 4122 variant";
        EXPECT_EQ(plat::GuidFromText(plat::GuidToString(g)), g);
        EXPECT_TRUE(seen.insert(g).second);
    }
}

}  // namespace
