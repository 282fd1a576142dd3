/*
 * Turns an answer document into either nothing or a refusal that can be described for the log and
 * thrown as an exception. Both overloads of Of share one template, which looks for an "Error"
 * child first and reads the root status only when there is none. CsdAnswerAccepted stands apart:
 * it gives a plain yes or no from the status alone.
 */
#include "monitors/AnswerRefusal.h"

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/VariantConversion.h"

namespace {

template <class Element>
std::optional<AnswerRefusal> RefusalOf(const Element& root) {
    if (const Element error = root.FirstChild(u"Error")) {
        AnswerRefusal refusal;
        if (const std::optional<std::u16string> sNumber = error.Attribute(u"errorNumber")) {
            const std::optional<int64_t> nNumber = plat::ParseInt(*sNumber);
            // Parsed as 64 bits so that the range can be tested before narrowing. 3000000000 lies
            // above INT32_MAX (2147483647), so the number stays empty, but the answer still counts
            // as a refusal with its text.
            if (nNumber && *nNumber >= INT32_MIN && *nNumber <= INT32_MAX)
                refusal.nErrorNumber = static_cast<int32_t>(*nNumber);
        }
        refusal.sText = error.Text();
        return refusal;
    }
    const std::optional<std::u16string> status = root.Attribute(u"status");
    if (!status)
        return std::nullopt;
    bool bGranted = false;
    try {
        bGranted = VariantTextToBool(*status);
    } catch (const plat::CComError&) {
        bGranted = false;  // a status that says neither yes nor no grants nothing
    }
    if (bGranted)
        return std::nullopt;
    AnswerRefusal refusal;
    refusal.sText = root.AttributeOr(u"errorText", u"");
    return refusal;
}

}  // namespace

std::optional<AnswerRefusal> AnswerRefusal::Of(const plat::XmlDocument& in_answer) {
    // An empty document yields no refusal, so a caller must check separately that an answer came
    // at all.
    return in_answer ? RefusalOf(in_answer.Root()) : std::nullopt;
}

std::optional<AnswerRefusal> AnswerRefusal::Of(const plat::XmlOutline& in_answer) {
    return in_answer ? RefusalOf(in_answer.Root()) : std::nullopt;
}

std::u16string AnswerRefusal::Describe() const {
    plat::WLine line;
    if (nErrorNumber)
        line << *nErrorNumber << u' ';
    line << sText;
    return line.take();
}

void AnswerRefusal::Throw(std::u16string_view in_sWhat, const std::u16string& in_sProofer) const {
    LOG_ERROR(in_sWhat, u" refused by ", in_sProofer, u": ", Describe());
    throw TAVRIN_EXCEPTION(ERR_INVALID_PROOFER_RESPONSE).SetParam(0, in_sProofer);
}

bool CsdAnswerAccepted(const plat::XmlDocument& in_answer, std::u16string_view in_sWhat,
                       bool in_bLog) {
    if (!in_answer) {
        if (in_bLog)
            LOG_ERROR(u"No Response from ", in_sWhat);
        return false;
    }
    const plat::XmlElement root = in_answer.Root();
    const std::optional<std::u16string> status = root.Attribute(u"status");
    // Unlike RefusalOf, this lets the conversion's exception reach the caller, whatever in_bLog
    // says.
    if (status && VariantTextToBool(*status))
        return true;
    if (in_bLog) {
        if (const std::optional<std::u16string> errorText = root.Attribute(u"errorText"))
            LOG_ERROR(in_sWhat, u" failed with error ", *errorText);
        else
            LOG_ERROR(in_sWhat, u" failed with error (but no text)");
    }
    return false;
}
