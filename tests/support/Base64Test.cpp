#include "support/Base64Coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/DebugOutputCapture.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace {

using tavrin_test::DebugOutputCapture;

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Encodes into a buffer of exactly the capacity given, with sentinels behind it.
struct Encoded {
    int32_t result;
    std::u16string text;  // what the buffer holds up to the NUL
    bool sentinelIntact;
};

Encoded EncodeInto(const std::vector<uint8_t>& bytes, uint32_t capacity) {
    std::vector<char16_t> buffer(capacity + 4, u'#');
    uint8_t dummy = 0;
    const int32_t result =
        Base64Encode(bytes.empty() ? &dummy : bytes.data(), static_cast<int32_t>(bytes.size()),
                     buffer.data(), capacity);
    // The text up to the NUL; a failed encoding may have written none.
    const auto end = std::find(buffer.begin(), buffer.begin() + capacity, u'\0');
    Encoded e{result, std::u16string(buffer.begin(), end), true};
    for (size_t i = capacity; i < buffer.size(); ++i)
        e.sentinelIntact &= buffer[i] == u'#';
    return e;
}

// Decodes a text held in a buffer of exactly its length (no NUL behind it).
std::vector<uint8_t> Decode(const std::u16string& text, int32_t* result = nullptr) {
    std::vector<char16_t> source(text.begin(), text.end());
    std::vector<uint8_t> out((text.size() + 3) / 4 * 3 + 1);
    const uint32_t n = Base64Decode(source.data(), static_cast<int32_t>(source.size()), out.data(),
                                    static_cast<uint32_t>(out.size()));
    if (result)
        *result = static_cast<int32_t>(n);
    out.resize(n);
    return out;
}

TEST(Base64, EncodesKnownVectors) {
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"abc", u"YWJj"}, {"ab", u"YWI="},         {"a", u"YQ=="},
        {"", u""},        {"foobar", u"Zm9vYmFy"}, {"\xff\xfe\x80\x7f", u"//6Afw=="},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = Bytes(c.bytes);
        const Encoded e = EncodeInto(bytes, 4 * ((bytes.size() + 2) / 3) + 1);
        EXPECT_EQ(e.result, static_cast<int32_t>(c.text.size())) << c.bytes;
        EXPECT_EQ(e.text, c.text) << c.bytes;
        EXPECT_TRUE(e.sentinelIntact) << c.bytes;
    }
}

TEST(Base64, DecodesKnownVectorsAndIgnoresALastSingleCharacter) {
    const struct {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"YWJj", "abc"},
        {u"YWI=", "ab"},
        {u"YQ==", "a"},
        {u"YWJjZ", "abc"},
        {u"YWI", "ab"},
        {u"YQ", "a"},
        {u"Zm9vYmFy", "foobar"},
        {u"//6Afw==", "\xff\xfe\x80\x7f"},
        {u"", ""},
        {u"====", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode(c.text), Bytes(c.bytes)) << plat::Utf16ToUtf8(c.text);
}

TEST(Base64, EveryByteValueSurvivesARoundTrip) {
    std::vector<uint8_t> bytes(256 * 3 + 1);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    const Encoded e = EncodeInto(bytes, 4 * ((bytes.size() + 2) / 3) + 1);
    ASSERT_GT(e.result, 0);
    EXPECT_EQ(Decode(e.text), bytes);
}

TEST(Base64, CharactersOutsideTheAlphabetCountAlikeWhateverTheirCode) {
    // Codes of 128 and more must not index past the table; they count like "!" does.
    const std::vector<uint8_t> reference = Decode(u"!!!!!!");
    EXPECT_EQ(reference.size(), 4u);
    EXPECT_EQ(Decode(u"\u00e9\u0080\uffff\u4e2d\u00ff\u0100"), reference);
    // An outside character corrupts its own group only.
    const std::vector<uint8_t> mixed = Decode(u"YWJj!!!!YWJj");
    ASSERT_EQ(mixed.size(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(mixed.begin(), mixed.begin() + 3), Bytes("abc"));
    EXPECT_EQ(std::vector<uint8_t>(mixed.begin() + 6, mixed.end()), Bytes("abc"));
}

TEST(Base64, RefusesTooSmallBuffersWithoutWriting) {
    DebugOutputCapture capture;
    const Encoded tooSmall = EncodeInto(Bytes("abc"), 4);
    EXPECT_EQ(tooSmall.result, 0);
    EXPECT_TRUE(tooSmall.sentinelIntact);
    EXPECT_EQ(capture.Matching("Destination buffer (4) is too small for source buffer (3)").size(),
              1u);
    EXPECT_EQ(EncodeInto(Bytes("abc"), 5).result, 4);

    // Decoding asks for ((n + 3) / 4) * 3 bytes, padding or not.
    const std::u16string text = u"YQ==";
    uint8_t out[3] = {0xAA, 0xAA, 0xAA};
    EXPECT_EQ(Base64Decode(text.data(), 4, out, 2), 0u);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(capture.Matching("Destination buffer (2) is too small for source buffer (4)").size(),
              1u);
    EXPECT_EQ(Base64Decode(text.data(), 4, out, 3), 1u);
}

TEST(Base64, RefusesNullBuffersAndLengthsOutOfRange) {
    DebugOutputCapture capture;
    uint8_t byte = 'a';
    char16_t text[8] = u"YWJj";
    uint8_t out[8] = {};
    EXPECT_EQ(Base64Encode(nullptr, 1, text, 8), 0);
    EXPECT_EQ(Base64Encode(&byte, 1, nullptr, 8), 0);
    EXPECT_EQ(Base64Decode(nullptr, 4, out, 8), 0u);
    EXPECT_EQ(Base64Decode(text, 4, nullptr, 8), 0u);
    EXPECT_EQ(capture.Matching("pSrc parameter is NULL").size(), 2u);
    EXPECT_EQ(capture.Matching("pDst parameter is NULL").size(), 2u);

    // Lengths whose needs overflow 32-bit arithmetic must be refused before anything is read
    // (the buffers here are far shorter than the lengths claim).
    EXPECT_EQ(Base64Encode(&byte, -1, text, 8), 0);
    EXPECT_EQ(Base64Encode(&byte, INT32_MAX, text, UINT32_MAX), 0);
    EXPECT_EQ(Base64Decode(text, -4, out, 8), 0u);
    EXPECT_EQ(Base64Decode(text, INT32_MAX, out, 8), 0u);
    EXPECT_EQ(capture.Matching("Invalid source length (-1)").size(), 1u);
    EXPECT_EQ(capture.Matching("Invalid source length (-4)").size(), 1u);

    CBase64Encoder encoder;
    try {
        encoder.Encode(&byte, size_t{1} << 31);
        FAIL() << "no COM error";
    } catch (const plat::CComError& e) {
        EXPECT_EQ(e.Error(), plat::E_INVALIDARG);
    }
}

TEST(Base64, EncoderKeepsTextAndLengths) {
    CBase64Encoder encoder;
    const std::vector<uint8_t> bytes = Bytes("abcd");
    encoder.Encode(bytes.data(), bytes.size());
    EXPECT_EQ(encoder.GetText(), u"YWJjZA==");
    EXPECT_EQ(encoder.GetEncodedLength(), 8u);
    EXPECT_EQ(encoder.GetSourceLength(), 4u);
}

TEST(Base64, EncodeFileToStringGivesTextOrFailureText) {
    tavrin_test::TempDir dir;
    tavrin_test::WriteTextFile(dir / "abc.bin", "abc");
    tavrin_test::WriteTextFile(dir / "empty.bin", "");
    const struct {
        std::string path;
        std::u16string result;
        const char* record;  // expected Error record, or none
    } cases[] = {
        {dir / "abc.bin", u"YWJj", nullptr},
        {dir / "empty.bin", u"", nullptr},
        // 0x80070002: the system's file-not-found error.
        {dir / "missing.bin", u"-2147024894", "Errorcode:2</Error>"},
        // A folder cannot be opened as a file: 0x80070005.
        {dir.path(), u"-2147024891", "Errorcode:5</Error>"},
    };
    for (const auto& c : cases) {
        DebugOutputCapture capture;
        CBase64Encoder encoder;
        EXPECT_EQ(encoder.EncodeFileToString(plat::Utf8ToUtf16(c.path)), c.result) << c.path;
        if (c.record) {
            ASSERT_EQ(capture.Records().size(), 1u) << c.path;
            EXPECT_NE(capture.Records()[0].find("Failed to open file:" + c.path + " " + c.record),
                      std::string::npos)
                << capture.Records()[0];
        } else {
            EXPECT_TRUE(capture.Records().empty()) << c.path;
        }
    }
}

// The strict form takes exactly what an encoder writes, and nothing else.
TEST(Base64Strict, TakesOnlyCanonicalText) {
    const struct {
        std::u16string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {u"", true, ""},
        {u"YQ==", true, "a"},
        {u"YWI=", true, "ab"},
        {u"YWJj", true, "abc"},
        {u"+/+/", true, "\xfb\xff\xbf"},
        {u"YQ", false, ""},    // no padding
        {u"YQ=", false, ""},   // length not a multiple of 4
        {u"YR==", false, ""},  // bits beyond the byte set
        {u"YWJ=", false, ""},  // the same for two bytes
        {u"Y===", false, ""},  // one character cannot make a byte
        {u"====", false, ""},
        {u"YQ==YWJj", false, ""},  // padding inside
        {u"YW=j", false, ""},
        {u"YW\nJj", false, ""},  // a line break
        {u"YW J", false, ""},
        {u"-_-_", false, ""},       // URL-safe alphabet
        {u"YW\u00e9j", false, ""},  // outside ASCII
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(Base64DecodeStrict(c.text, out), c.ok) << plat::Utf16ToUtf8(c.text);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << plat::Utf16ToUtf8(c.text);
    }
}

}  // namespace
