/*
 * The constructor tries each candidate name through TrySetLocale and only when none fits has
 * RunLocaledef build one in a temporary folder. setlocale and LOCPATH act on the whole process, so
 * every thread sees the change while the holder lives. The destructor undoes both before the
 * folder member is destroyed.
 */
#include "common/DecimalCommaLocale.h"

#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern char** environ;

namespace tavrin_test {
namespace {

bool TrySetLocale(const char* name) {
    if (!std::setlocale(LC_NUMERIC, name))
        return false;
    // A name that loads is not enough: its separator must really be a comma, otherwise the setting
    // goes back to "C".
    if (std::strcmp(std::localeconv()->decimal_point, ",") == 0)
        return true;
    std::setlocale(LC_NUMERIC, "C");
    return false;
}

bool RunLocaledef(const std::string& output) {
    std::vector<std::string> args = {"localedef", "-i", "de_DE", "-f", "UTF-8", output};
    // The pointers refer into args, which must therefore stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "localedef", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ScopedDecimalCommaLocale::ScopedDecimalCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (TrySetLocale(name)) {
            m_active = true;
            return;
        }
    }
    m_folder = std::make_unique<TempDir>();
    if (!RunLocaledef(*m_folder / "de_DE.UTF-8")) {
        m_why = "no decimal-comma locale installed and localedef failed";
        return;
    }
    // Must precede TrySetLocale, which finds the compiled locale through this variable.
    setenv("LOCPATH", m_folder->path().c_str(), 1);
    m_active = TrySetLocale("de_DE.UTF-8");
    if (!m_active)
        m_why = "the compiled locale cannot be selected";
}

ScopedDecimalCommaLocale::~ScopedDecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (m_folder)
        unsetenv("LOCPATH");
}

}  // namespace tavrin_test
