// Answers to the compatibility request, as the factory of the proofer monitors reads them to
// choose the protocol: up to kMaxDocuments documents separated by NUL bytes (a document cannot
// contain one). A refusal must fail with 1021 and the proofer's name, every other document
// must decide by its "protocolVersion" alone, and the same document the same way every time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "monitors/AnswerRefusal.h"
#include "monitors/ProoferMonitor17.h"
#include "platform/Xml.h"

namespace {

constexpr size_t kMaxDocuments = 3;
const std::u16string kProofer = u"Lab/Proofer";

struct Verdict {
    bool bRefused = false;
    CProoferMonitor17::ProbeAnswer answer;

    bool operator==(const Verdict& in_other) const {
        return bRefused == in_other.bRefused && answer.bCompatible == in_other.answer.bCompatible &&
               answer.sControllerName == in_other.answer.sControllerName &&
               answer.sFriendlyName == in_other.answer.sFriendlyName;
    }
};

Verdict Read(const plat::XmlDocument& in_answer) {
    Verdict verdict;
    try {
        verdict.answer = CProoferMonitor17::ReadProbeAnswer(in_answer, kProofer);
    } catch (const CException& e) {
        FUZZ_CHECK(e.Code() == ERR_INVALID_PROOFER_RESPONSE);
        FUZZ_CHECK(e.Params().count(0) == 1 && e.Params().at(0) == kProofer);
        verdict.bRefused = true;
    }
    return verdict;
}

void Check(const plat::XmlDocument& in_answer) {
    const Verdict verdict = Read(in_answer);
    const plat::XmlElement root = in_answer.Root();
    FUZZ_CHECK(verdict.bRefused == AnswerRefusal::Of(in_answer).has_value());
    if (verdict.bRefused) {
        // Refused only for an "Error" child or a status that is not true.
        FUZZ_CHECK(root.FirstChild(u"Error") || root.HasAttribute(u"status"));
    } else {
        FUZZ_CHECK(verdict.answer.bCompatible == root.HasAttribute(u"protocolVersion"));
        const plat::XmlElement proofer = root.Find(u"Proofer");
        if (!proofer) {
            FUZZ_CHECK(verdict.answer.sControllerName.empty());
            FUZZ_CHECK(verdict.answer.sFriendlyName.empty());
        } else {
            FUZZ_CHECK(verdict.answer.sFriendlyName == proofer.AttributeOr(u"friendlyName", u""));
            const std::optional<std::u16string> controller = proofer.Attribute(u"controllerName");
            FUZZ_CHECK(verdict.answer.sControllerName ==
                       (controller ? *controller : verdict.answer.sFriendlyName));
        }
    }
    FUZZ_CHECK(Read(in_answer) == verdict);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavrin_fuzz::ForEachDocument(data, size, kMaxDocuments, Check);
    return 0;
}
