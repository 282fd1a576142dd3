// A failed library call, carrying the library's own text for it.
#pragma once

#include <stdexcept>
#include <string>

#include "tavrin/tavrin.h"

namespace cli {

class CTavrinFailure : public std::runtime_error {
  public:
    // Takes the failure's text from the library now (each text can be fetched only once).
    explicit CTavrinFailure(TAVRIN_RESULT result);

    TAVRIN_RESULT Result() const { return m_result; }
    uint32_t Code() const { return TAVRIN_ERROR_CODE(m_result); }

  private:
    TAVRIN_RESULT m_result;
};

// Throws CTavrinFailure unless the call succeeded.
inline void Check(TAVRIN_RESULT result) {
    if (result != TAVRIN_SUCCESS)
        throw CTavrinFailure(result);
}

// Exit status of the tool.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a library call failed (its text is printed)
inline constexpr int kExitUsage = 2;    // the command line was not understood

}  // namespace cli
