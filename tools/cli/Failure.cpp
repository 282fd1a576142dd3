/*
 * Turns a library result code into an exception that can describe itself in one line. The
 * constructor fetches the library's message and strips its event prefix; Line later chooses
 * between that text and a short built-in phrase, then adds the subject and the code.
 */
#include "Failure.h"

#include <array>
#include <cstdio>
#include <map>

#include "Text.h"

namespace cli {
namespace {

// Returns an empty string when the call fails or yields no text; Line relies on that to fall back
// to its own wording.
std::string MessageOf(TAVRIN_RESULT result) {
    std::array<char16_t, 2048> buffer{};
    if (TAVRIN_GetErrorMessage(result, buffer.data(), static_cast<uint32_t>(buffer.size())) ==
            TAVRIN_SUCCESS &&
        buffer[0] != u'\0') {
        return Utf8(buffer.data());
    }
    return {};
}

// "Event 3: Error 1003: The proofer ..." -> "The proofer ...".
std::string WithoutEventPrefix(const std::string& text) {
    if (text.rfind("Event ", 0) != 0)
        return text;
    const size_t error = text.find(": Error ");
    if (error == std::string::npos)
        return text;
    // In the example ": Error " starts at 7, so the search resumes at 15, on "1003". Starting
    // earlier would find the same colon again and leave "Error 1003: " in the text.
    const size_t rest = text.find(": ", error + 8);
    return rest == std::string::npos ? text : text.substr(rest + 2);
}

// Failures whose subject says it all: the library's longer text adds nothing a user needs.
const std::map<uint32_t, const char*>& ShortPhrases() {
    static const std::map<uint32_t, const char*> phrases = {
        {TAVRIN_E_NOT_FOUND, "not found"},
        {TAVRIN_E_CONNECT, "cannot connect"},
        {TAVRIN_E_CONNECTION_CLOSED, "the connection was closed"},
        {TAVRIN_E_TIMEOUT, "no answer in time"},
        {TAVRIN_E_UNSUPPORTED_LANGUAGE, "not a language of the message file"},
        {TAVRIN_E_NOT_SUPPORTED, "not supported by this kind of proofer"},
        {TAVRIN_E_DISCOVERY_STOPPED, "discovery has stopped"},
    };
    return phrases;
}

}  // namespace

// m_text copies what(), which works because the base class is built before the members.
CTavrinFailure::CTavrinFailure(TAVRIN_RESULT result, std::string subject)
    : std::runtime_error(WithoutEventPrefix(MessageOf(result))),
      m_result(result),
      m_subject(std::move(subject)),
      m_text(what()) {}

// A code without a short phrase keeps the library's text even when english is true; "failed" is
// left for when there is neither.
std::string CTavrinFailure::Line(bool english) const {
    std::string what = m_text;
    if (english || what.empty()) {
        const auto phrase = ShortPhrases().find(Code());
        if (phrase != ShortPhrases().end())
            what = phrase->second;
    }
    if (what.empty())
        what = "failed";
    return (m_subject.empty() ? "" : m_subject + ": ") + what + " (error " +
           std::to_string(Code()) + ")";
}

}  // namespace cli
