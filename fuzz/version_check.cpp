// Answers to a remote monitor's version check, as it reads them on its own connection and on
// a remote job's: up to kMaxDocuments documents separated by NUL bytes. Only a "status" that
// reads as true lets the monitor go on; any other answer fails with E_FAIL, a status that is
// no truth value with the conversion's error, and the same document the same way every time.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzSupport.h"
#include "monitors/ProoferMonitorRemote.h"
#include "platform/Errors.h"
#include "platform/VariantConversion.h"
#include "platform/Xml.h"

namespace {

constexpr size_t kMaxDocuments = 3;

// 0 when the check passes, else the HRESULT it fails with.
plat::HRESULT Verdict(const plat::XmlDocument& in_answer) {
    try {
        CProoferMonitorRemote::CheckVersionCheckAnswer(in_answer);
        return 0;
    } catch (const plat::CComError& e) {
        FUZZ_CHECK(e.Error() != 0);
        return e.Error();
    }
}

void Check(const plat::XmlDocument& in_answer) {
    const plat::HRESULT nVerdict = Verdict(in_answer);
    const std::optional<std::u16string> status = in_answer.Root().Attribute(u"status");
    std::optional<bool> bStatus;
    if (status) {
        try {
            bStatus = VariantTextToBool(*status);
        } catch (const plat::CComError& e) {
            FUZZ_CHECK(nVerdict == e.Error());
        }
    }
    if (bStatus && *bStatus)
        FUZZ_CHECK(nVerdict == 0);
    else if (!status || bStatus)
        FUZZ_CHECK(nVerdict == plat::E_FAIL);
    FUZZ_CHECK(Verdict(in_answer) == nVerdict);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    // No answer at all fails the check.
    FUZZ_CHECK(Verdict(plat::XmlDocument()) == plat::E_FAIL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavrin_fuzz::ForEachDocument(data, size, kMaxDocuments, Check);
    return 0;
}
