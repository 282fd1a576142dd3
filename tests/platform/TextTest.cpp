/*
 * Checks the text helpers: conversion between UTF-8 and UTF-16, number formatting and parsing, the
 * WLine builder and case-insensitive comparison. Conversions do not fail on malformed input but
 * put U+FFFD in its place, whereas the strict parsers return nullopt. Most tests are tables of
 * input and expected output. The last one switches to a locale with a decimal comma and repeats
 * the number checks, since formatting and parsing must not depend on it.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <limits>
#include <ostream>

#include "common/DecimalCommaLocale.h"

using namespace plat;

namespace {

// One table row; the name labels failures and also becomes part of the test name.
struct Utf8Case {
    const char* name;
    std::string input;
    std::u16string expected;
};

// Found by the test framework through argument-dependent lookup; it prints the row's name in place
// of a dump of its bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Converts) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << c.name;
}

// The replacement character, kept short for the table below.
const char16_t R = 0xFFFD;

// A cut sequence gives one replacement for its valid start, so E2 82 before A becomes one R and
// then A. Bytes that cannot belong together give one each: E0 may not be followed by 80, so E0 80
// AF becomes three. "A" is appended separately because it is a hex digit and would be read as part
// of the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8ToUtf16Test,
    ::testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "Az09", u"Az09"},
                      Utf8Case{"two bytes", "\xC3\xA9", u"\u00E9"},
                      Utf8Case{"three bytes", "\xE2\x82\xAC", u"\u20AC"},
                      Utf8Case{"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      Utf8Case{"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      Utf8Case{"truncated three", std::string("\xE2\x82") + "A", {R, u'A'}},
                      Utf8Case{"truncated four at end", "\xF0\x9F\x98", {R}},
                      Utf8Case{"overlong two", "\xC0\xAF", {R, R}},
                      Utf8Case{"overlong three", "\xE0\x80\xAF", {R, R, R}},
                      Utf8Case{"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
                      Utf8Case{"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
                      Utf8Case{"lone continuation", "a\x80z", {u'a', R, u'z'}},
                      Utf8Case{"invalid byte", "\xFF\xFE", {R, R}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "above U+10FFFF" becomes
        // above_U_10FFFF. Row names must stay distinct after this replacement.
        std::string n = info.param.name;
        for (char& ch : n) {
            // The cast is needed because isalnum is undefined for negative char values.
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return n;
    });

TEST(Utf8ToUtf16, NeverReadsPastTheView) {
    // The bytes after the view would complete the sequences.
    const std::string buffer = "\xC3\xA9\xF0\x9F\x98\x80";
    // The view holds C3 alone; reading on to A9 would give an accented e instead of a replacement.
    EXPECT_EQ(Utf8ToUtf16(std::string_view(buffer.data(), 1)), std::u16string(1, R));
    EXPECT_EQ(Utf8ToUtf16(std::string_view(buffer.data() + 2, 3)), std::u16string(1, R));
}

// A surrogate without its partner becomes one replacement, and the unit next to it is still
// converted on its own.
TEST(Utf16ToUtf8, SurrogatesPairedOrReplaced) {
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // U+FFFF is a noncharacter but a valid code point, so it is encoded rather than replaced.
    EXPECT_EQ(Utf16ToUtf8(u"\u00E9\u20AC\uFFFF"), "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D}), r);              // lone high at end
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'A'}), r + "A");  // high, no low
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, u'A'}), r + "A");  // lone low
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, 0xD83D}), r + r);  // reversed pair
    // The first high surrogate is replaced alone; the second must remain available to pair with
    // the low one after it.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, 0xD83D, 0xDE00}), r + "\xF0\x9F\x98\x80");
    const std::u16string pair = u"\U0001F600";
    EXPECT_EQ(Utf16ToUtf8(std::u16string_view(pair.data(), 1)), r) << "read past the view";
}

// A null pointer counts as an empty text.
TEST(Utf16Pointers, NullAndNonNull) {
    EXPECT_EQ(U16Length(nullptr), 0u);
    EXPECT_EQ(U16Length(u"abc"), 3u);
    EXPECT_EQ(U16FromPtr(nullptr), u"");
    EXPECT_EQ(U16FromPtr(u"abc"), u"abc");
}

TEST(NumberFormatting, IntegersAndHex) {
    EXPECT_EQ(ToU16(int64_t{0}), u"0");
    // The minimum has no positive counterpart in int64_t, so formatting by negating it would
    // overflow.
    EXPECT_EQ(ToU16(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
    EXPECT_EQ(ToU16(std::numeric_limits<uint64_t>::max()), u"18446744073709551615");
    EXPECT_EQ(ToU16(int32_t{-17}), u"-17");
    EXPECT_EQ(ToU16(uint32_t{0xFFFFFFFFu}), u"4294967295");
    EXPECT_EQ(ToHexU16(0x2f), u"2f");
    EXPECT_EQ(ToHexU16(0), u"0");
    EXPECT_EQ(ToHexU16(0x2f, 8, true), u"0000002F");
    // The width is a minimum: three digits stay three although two were asked for.
    EXPECT_EQ(ToHexU16(0xabc, 2, false), u"abc");
    EXPECT_EQ(ToAscii(int64_t{-5}), "-5");
}

// Six significant digits without trailing zeros, as %g gives. The exponent form starts below
// 0.0001 and at 1e6, so 123456 is still written out.
TEST(NumberFormatting, DoublesAsTheStreamDefault) {
    const std::pair<double, const char16_t*> cases[] = {
        {0.0, u"0"},
        {1.0, u"1"},
        {12.5, u"12.5"},
        {-2.5, u"-2.5"},
        {0.001, u"0.001"},
        {0.0001, u"0.0001"},
        {0.00001, u"1e-05"},
        {123456.0, u"123456"},
        {1e6, u"1e+06"},
        {123456789.0, u"1.23457e+08"},
        {0.1234567, u"0.123457"},
        {3.0005, u"3.0005"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ToU16(value), text) << value;
    EXPECT_EQ(ToAscii(2.25), "2.25");
    EXPECT_EQ(ToU16Fixed(1.5, 2), u"1.50");
    // 2.5 is exact in binary and lies halfway, so it rounds to the even 2.
    EXPECT_EQ(ToU16Fixed(2.5, 0), u"2");
    EXPECT_EQ(ToU16Fixed(-0.125, 3), u"-0.125");
    // 301 integer digits, the point and 2 decimals make 304, and the next line needs 402; long
    // results must not be cut.
    EXPECT_EQ(ToU16Fixed(1e300, 2).size(), 304u);
    EXPECT_EQ(ToU16Fixed(0.5, 400).size(), 402u);
}

TEST(WLine, WritesEveryPieceAsText) {
    WLine line;
    // The bool is written as 1, the value inside HexPad pads to 8 upper-case digits, and the
    // pointer brings its own 0x. The null text pointers at the end add nothing.
    line << u"a" << std::string("b") << "c" << 'd' << u'e' << 5 << -6L << 7u << size_t{8} << true
         << 2.5 << u" 0x" << Hex{255} << u" " << HexPad{0x2f, 8, true} << u" "
         << reinterpret_cast<const void*>(uintptr_t{0x10}) << std::numeric_limits<long long>::min()
         << static_cast<const char16_t*>(nullptr) << static_cast<const char*>(nullptr);
    EXPECT_EQ(line.str(),
              u"abcde5-6781"
              u"2.5 0xff 0000002F 0x10-9223372036854775808");
    // Narrow text is decoded as UTF-8, so two bytes become one unit.
    EXPECT_EQ(WLine().operator<<("\xC3\xA9").take(), u"\u00E9");
}

// A parse succeeds if the whole text is a number in range; blanks, a second sign or leftovers give
// nullopt.
TEST(NumberParsing, WholeTextOnly) {
    EXPECT_EQ(ParseInt(u"42"), 42);
    EXPECT_EQ(ParseInt(u"-42"), -42);
    EXPECT_EQ(ParseInt(u"+7"), 7);
    EXPECT_EQ(ParseInt(u"-9223372036854775808"), std::numeric_limits<int64_t>::min());
    // 9223372036854775808 is one above the int64_t maximum, and U+0661 is a digit outside ASCII.
    for (const char16_t* bad : {u"", u" 1", u"1 ", u"12a", u"+", u"+-1", u"--1",
                                u"9223372036854775808", u"\u0661", u"0x10"}) {
        EXPECT_EQ(ParseInt(bad), std::nullopt) << Utf16ToUtf8(bad);
    }
    // A UTF-16 unit whose low byte is a digit is not that digit.
    EXPECT_EQ(ParseInt(std::u16string{u'1', char16_t(0x0132)}), std::nullopt);
    EXPECT_EQ(ParseUInt(u"18446744073709551615"), std::numeric_limits<uint64_t>::max());
    // Refused, not wrapped round to a large unsigned value.
    EXPECT_EQ(ParseUInt(u"-1"), std::nullopt);
    EXPECT_EQ(ParseDouble(u"1.5"), 1.5);
    EXPECT_EQ(ParseDouble(u"-1e3"), -1000.0);
    EXPECT_EQ(ParseDouble(u"1,5"), std::nullopt);
    EXPECT_EQ(ParseDouble(u"1.5x"), std::nullopt);
}

// The consumed count runs from the start of the text and includes leading blanks and the sign; it
// is 0 if no number was found.
struct CIntegerCase {
    const char16_t* text;
    int64_t value;
    size_t consumed;
};

TEST(NumberParsing, CIntegerAsStrtolBaseZero) {
    // "  -17xyz" consumes 2 blanks, the sign and 2 digits, so 5. In "08" the leading 0 selects
    // octal, where 8 is no digit, so only the 0 is taken; "0x" without a hex digit also ends after
    // its 0. Overflow clamps to the nearest limit but still consumes all the digits.
    const CIntegerCase cases[] = {
        {u"42", 42, 2},
        {u"  -17xyz", -17, 5},
        {u"\t\n+5", 5, 4},
        {u"0x1F", 31, 4},
        {u"0X1fz", 31, 4},
        {u"-0x10", -16, 5},
        {u"010", 8, 3},
        {u"08", 0, 1},
        {u"0", 0, 1},
        {u"0x", 0, 1},
        {u"0xg", 0, 1},
        {u"1}", 1, 1},
        {u"", 0, 0},
        {u"   ", 0, 0},
        {u"abc", 0, 0},
        {u"+", 0, 0},
        {u"- 1", 0, 0},
        {u"99999999999999999999", std::numeric_limits<int64_t>::max(), 20},
        {u"-9223372036854775808", std::numeric_limits<int64_t>::min(), 20},
        {u"-99999999999999999999", std::numeric_limits<int64_t>::min(), 21},
    };
    for (const auto& c : cases) {
        // Starts at a value found in no row, so a call that leaves it unset fails.
        size_t consumed = 99;
        EXPECT_EQ(ParseCInteger(c.text, &consumed), c.value) << Utf16ToUtf8(c.text);
        EXPECT_EQ(consumed, c.consumed) << Utf16ToUtf8(c.text);
    }
    EXPECT_EQ(ParseCInteger(u"12", nullptr), 12);
    // The view ends before the digits that follow it.
    const std::u16string_view partial(u"123", 2);
    EXPECT_EQ(ParseCInteger(partial, nullptr), 12);
}

TEST(Text, EqualsNoCaseFoldsAsciiOnly) {
    EXPECT_TRUE(EqualsNoCase(u"Software", u"SOFTWARE"));
    EXPECT_TRUE(EqualsNoCase(u"", u""));
    EXPECT_FALSE(EqualsNoCase(u"Soft", u"Software"));
    // The bracket and the brace differ by 0x20, just as upper and lower case letters do; folding
    // must be limited to letters.
    EXPECT_FALSE(EqualsNoCase(u"a[", u"A{"));
    EXPECT_FALSE(EqualsNoCase(u"\u00C9", u"\u00E9"));
}

TEST(Text, NumbersIgnoreADecimalCommaLocale) {
    tavrin_test::ScopedDecimalCommaLocale locale;
    if (!locale.active())
        GTEST_SKIP() << locale.why();
    // Confirms that the C library really writes a comma now; otherwise the checks below would pass
    // without testing anything.
    char c[16];
    std::snprintf(c, sizeof c, "%g", 1.5);
    ASSERT_STREQ(c, "1,5") << "the locale is not in effect";

    EXPECT_EQ(ToU16(1.5), u"1.5");
    EXPECT_EQ(ToAscii(1.5), "1.5");
    EXPECT_EQ(ToU16Fixed(1.5, 2), u"1.50");
    // The two numbers stand side by side: 2.25, then 1000000 without group separators.
    EXPECT_EQ((WLine() << 2.25 << 1000000).str(), u"2.251000000");
    EXPECT_EQ(ParseDouble(u"1.5"), 1.5);
    EXPECT_EQ(ParseDouble(u"1,5"), std::nullopt);
}

}  // namespace
