// Runs a piece of a test with a C numeric locale whose decimal separator is a comma, as a
// host process may: formatting that depends on the C locale then writes "1,5".
#pragma once

#include <memory>
#include <string>

#include "common/TempDir.h"

namespace tavrin_test {

class ScopedDecimalCommaLocale {
  public:
    // Tries the installed German and French locales; when none is installed, compiles the
    // German one with localedef into a private folder (named by LOCPATH). active() tells
    // whether LC_NUMERIC now has a decimal comma; why() says why not.
    ScopedDecimalCommaLocale();
    // Back to the "C" locale; the private folder is removed.
    ~ScopedDecimalCommaLocale();
    ScopedDecimalCommaLocale(const ScopedDecimalCommaLocale&) = delete;
    ScopedDecimalCommaLocale& operator=(const ScopedDecimalCommaLocale&) = delete;

    bool active() const { return m_active; }
    const std::string& why() const { return m_why; }

  private:
    bool m_active = false;
    std::string m_why;
    std::unique_ptr<TempDir> m_folder;
};

}  // namespace tavrin_test
