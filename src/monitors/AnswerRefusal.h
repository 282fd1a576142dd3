// AnswerRefusal: how a proofer or a controller says no to a request. A proofer answers with
// an "Error" child of the root (the number in "errorNumber", its text as the element's text,
// error number 34 meaning busy); a controller's CSD service with a root "status" that is not
// true (and an optional "errorText"). Whatever else the answer holds, a refusal is never
// taken as what was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Xml.h"
#include "platform/XmlOutline.h"

struct AnswerRefusal {
    std::optional<int32_t> nErrorNumber;  // the proofer's number, when it gave a readable one
    std::u16string sText;                 // the proofer's or controller's text (may be empty)

    // The refusal an answer carries: an "Error" child of the root, or a root "status" that
    // is not true (false, or no truth value at all). None for an answer that has neither.
    static std::optional<AnswerRefusal> Of(const plat::XmlDocument& in_answer);
    static std::optional<AnswerRefusal> Of(const plat::XmlOutline& in_answer);

    // The number (when there is one), a blank and the text, for log lines.
    std::u16string Describe() const;

    // Logs "<in_sWhat> refused by <in_sProofer>: <Describe>" at Error level and throws
    // CException 1021 (invalid proofer response) with the proofer's name as parameter 0.
    [[noreturn]] void Throw(std::u16string_view in_sWhat, const std::u16string& in_sProofer) const;
};

// Whether a CSD answer grants its request: there is one and its "status" reads as true. A
// missing or refused answer is logged when in_bLog ("No Response from " + in_sWhat, or
// in_sWhat + " failed with error " + the errorText, or + " failed with error (but no text)").
// A status that is no truth value throws plat::CComError.
bool CsdAnswerAccepted(const plat::XmlDocument& in_answer, std::u16string_view in_sWhat,
                       bool in_bLog);
