// A failed library call, carrying what it was about and the library's own text for it, and
// the line the tool prints for it: "tavrin: Sim Lab 17/Nope: not found (error 1003)".
#pragma once

#include <stdexcept>
#include <string>

#include "tavrin/tavrin.h"

namespace cli {

class CTavrinFailure : public std::runtime_error {
  public:
    // Takes the failure's text from the library now (each text can be fetched only once).
    // `subject` is what the call was about as the user named it (a proofer name, a language).
    CTavrinFailure(TAVRIN_RESULT result, std::string subject);

    TAVRIN_RESULT Result() const { return m_result; }
    uint32_t Code() const { return TAVRIN_ERROR_CODE(m_result); }
    const std::string& Subject() const { return m_subject; }
    // The library's text without its "Event N: Error M: " prefix.
    const std::string& LibraryText() const { return m_text; }

    // "SUBJECT: WHAT (error CODE)". WHAT is a short English phrase for the failures a user of
    // the tool meets most (not found, no answer in time, ...) when `english`, else the
    // library's text in the language the user chose.
    std::string Line(bool english) const;

  private:
    TAVRIN_RESULT m_result;
    std::string m_subject;
    std::string m_text;
};

// Throws CTavrinFailure unless the call succeeded.
inline void Check(TAVRIN_RESULT result, const std::string& subject) {
    if (result != TAVRIN_SUCCESS)
        throw CTavrinFailure(result, subject);
}

// A command line the tool cannot run; main prints "tavrin: " and the text and exits with 2.
class CUsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Exit status of the tool (128 + the signal after SIGINT or SIGTERM, see Interrupt.h).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a library call failed (its text is printed)
inline constexpr int kExitUsage = 2;    // the command line was not understood

}  // namespace cli
