/*
 * Checks MD5 digests against known pairs of input and digest, compared as lower-case hexadecimal
 * text.
 */
#include "platform/Md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::array<uint8_t, 16>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        // The high half goes first: byte 0xd4 gives d, then 4.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

TEST(Md5Test, Rfc1321Vectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The last input has 80 bytes and so runs past one 64-byte MD5 block.
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(plat::Md5Digest(c.input.data(), c.input.size())), c.digest) << c.input;
    }
    // A null pointer is accepted with size 0 and counts as empty input.
    EXPECT_EQ(Hex(plat::Md5Digest(nullptr, 0)), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
