// Answers to the proof status request ("PRFS") as a protocol-17 monitor reads them: up to
// kMaxDocuments documents separated by NUL bytes. A refusal must fail with 1021 and the
// proofer's name; otherwise the state is one of the table (0 with 0 percent unless the
// "Proof" element names a known status), a bad "progress" of a known status fails with a
// COM error only, and the same document gives the same answer every time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "monitors/AnswerRefusal.h"
#include "monitors/ProoferMonitor17.h"
#include "platform/Errors.h"
#include "platform/Xml.h"

namespace {

constexpr size_t kMaxDocuments = 3;
const std::u16string kProofer = u"Lab/Proofer";

enum class Outcome { kAnswer, kRefused, kComError };

struct Result {
    Outcome outcome = Outcome::kAnswer;
    int nStatus = -1;
    int nPercent = -1;
    bool operator==(const Result&) const = default;
};

Result Read(const plat::XmlDocument& in_answer) {
    Result result;
    try {
        result.nStatus = CProoferMonitor17::ReadProofStatus(in_answer, kProofer, result.nPercent);
    } catch (const CException& e) {
        FUZZ_CHECK(e.Code() == ERR_INVALID_PROOFER_RESPONSE);
        FUZZ_CHECK(e.Params().count(0) == 1 && e.Params().at(0) == kProofer);
        result = Result{Outcome::kRefused};
    } catch (const plat::CComError&) {
        result = Result{Outcome::kComError};
    }
    return result;
}

void Check(const plat::XmlDocument& in_answer) {
    const Result result = Read(in_answer);
    FUZZ_CHECK((result.outcome == Outcome::kRefused) == AnswerRefusal::Of(in_answer).has_value());
    const plat::XmlElement proof = in_answer.Root().Find(u"Proof");
    const std::optional<std::u16string> status = proof ? proof.Attribute(u"status") : std::nullopt;
    const std::optional<int> known =
        status ? CProoferMonitor17::ProofStatusFromName(*status) : std::nullopt;
    if (result.outcome == Outcome::kComError)
        FUZZ_CHECK(known.has_value());  // only the progress of a known status is read
    if (result.outcome == Outcome::kAnswer) {
        FUZZ_CHECK(result.nStatus >= 0 && result.nStatus <= 6);
        if (known) {
            FUZZ_CHECK(result.nStatus == *known);
        } else {
            FUZZ_CHECK(result.nStatus == 0);
            FUZZ_CHECK(result.nPercent == 0);
        }
    }
    FUZZ_CHECK(Read(in_answer) == result);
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
