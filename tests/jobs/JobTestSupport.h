// Shared pieces of the job tests: a private settings store with short time-outs and retry
// pauses, the target of a proofer at 127.0.0.1, and the code of a failing call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/TempRegistry.h"
#include "frame/Exception.h"
#include "frame/SettingsCache.h"
#include "jobs/JobTarget.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace jobs_test {

// Bytes of noise that does not compress.
inline std::vector<uint8_t> Noise(size_t in_nBytes, uint32_t in_nSeed) {
    std::vector<uint8_t> bytes(in_nBytes);
    uint64_t state = in_nSeed * 0x9E3779B97F4A7C15ull + 1;
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// A golden document's text without its layout: no white space between tags, one blank
// between attributes written on several lines.
inline std::string Golden(const std::string& in_sText) {
    std::string out;
    for (size_t i = 0; i < in_sText.size(); ++i) {
        if (in_sText[i] != '\n') {
            out += in_sText[i];
            continue;
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        while (i + 1 < in_sText.size() && in_sText[i + 1] == ' ')
            ++i;
        const bool betweenTags =
            out.empty() || out.back() == '>' || i + 1 >= in_sText.size() || in_sText[i + 1] == '<';
        if (!betweenTags)
            out += ' ';
    }
    return out;
}

// A document's text after its declaration line.
inline std::string Body(const plat::XmlDocument& in_doc) {
    std::string text = in_doc.Serialize();
    text = text.substr(text.find('\n') + 1);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

inline JobTarget LoopbackTarget(int in_nPort, bool in_bHalftone) {
    JobTarget target;
    target.address.sController = u"Ctrl";
    target.address.sProoferPart = u"Prf";
    target.address.sHost = u"127.0.0.1";
    target.address.nDfePort = in_nPort;
    target.generation = ProtocolGeneration::Protocol17;
    target.bHalftone = in_bHalftone;
    target.mediaResolution.resolution = MediaResolution{1200.0, 1200.0};
    return target;
}

// What a call threw: its code and parameter 0 (0 and "" when it returned).
struct Failure {
    uint32_t nCode = 0;
    std::string sParam;
    std::string sMessage;
};
template <class Call>
Failure FailureOf(Call&& call) {
    try {
        call();
    } catch (const CException& e) {
        const auto it = e.Params().find(0);
        return {e.Code(), it == e.Params().end() ? "" : plat::Utf16ToUtf8(it->second),
                plat::Utf16ToUtf8(e.GetMessage())};
    }
    return {};
}

class JobTest : public ::testing::Test {
  protected:
    // Long enough for a large proof under a sanitizer on a busy machine; cases that wait for
    // a time-out set their own.
    static constexpr uint32_t kLongMs = 10000;
    static constexpr uint32_t kRetryDelayMs = 150;

    void SetUp() override {
        plat::XmlInitialize();
        SetSetting(u"TAVRINTimeoutLong", kLongMs);
        SetSetting(u"RetryDelay", kRetryDelayMs);
    }

    static void SetSetting(const char16_t* in_sName, uint32_t in_nValue) {
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        key.SetDword(in_sName, in_nValue);
    }
    static void SetText(const char16_t* in_sName, const std::u16string& in_sValue) {
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        key.SetString(in_sName, in_sValue);
    }

    tavrin_test::TempRegistry m_registry;
};

}  // namespace jobs_test
