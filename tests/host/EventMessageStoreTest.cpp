// The texts of failures the library keeps for the host: bounded in size, gone after
// TAVRIN_Shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LibraryHost.h"
#include "platform/Text.h"

using tavrin_test::LibraryHost;

namespace {

// The whole stored text of a failure (the buffer holds far more than any text may be).
std::u16string FullMessageOf(LibraryHost& in_host, TAVRIN_RESULT in_result) {
    std::vector<char16_t> buffer(300000, u'#');
    EXPECT_EQ(TAVRIN(in_host, GetErrorMessage)(in_result, buffer.data(),
                                               static_cast<uint32_t>(buffer.size())),
              0u);
    return buffer.data();
}

TEST(EventMessageStore, LongParametersAreCutAndShutdownEmptiesTheStore) {
    LibraryHost host;
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
    // An unsupported language fails 1029 and its message shows the language.
    const std::u16string language = u"xx-" + std::u16string(100000, u'L');
    std::vector<TAVRIN_RESULT> failures;
    for (int i = 0; i < 600; ++i) {
        failures.push_back(TAVRIN(host, SetLanguage)(language.c_str()));
        ASSERT_EQ(TAVRIN_ERROR_CODE(failures.back()), 1029u);
    }
    const std::u16string text = FullMessageOf(host, failures.front());
    EXPECT_LT(text.size(), 2048u + 200u);
    const size_t cut = text.find(u"xx-LLL");
    ASSERT_NE(cut, std::u16string::npos) << plat::Utf16ToUtf8(text.substr(0, 200));
    EXPECT_EQ(text.substr(cut, 2048), language.substr(0, 2047) + u"\u2026");

    // After a shut-down no earlier failure has a text any more.
    ASSERT_EQ(TAVRIN(host, Shutdown)(), 0u);
    for (const TAVRIN_RESULT failure : {failures[1], failures.back()}) {
        const std::string after = plat::Utf16ToUtf8(FullMessageOf(host, failure));
        EXPECT_EQ(after.rfind("No message found for nResult=0x", 0), 0u) << after.substr(0, 200);
    }
}

}  // namespace
