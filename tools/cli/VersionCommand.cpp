// tavrin --version: the tool's version, and the version and file of the library it runs
// with (which may be another build than the tool's).
#include <dlfcn.h>

#include <iostream>
#include <mutex>
#include <string>

#include "Commands.h"
#include "Text.h"

namespace cli {
namespace {

// The library logs its version text once, when the first logging callback is installed;
// the tool has installed none yet.
std::mutex s_lock;
std::string s_versionLine;

void TAVRIN_CALL KeepInfoLine(void*, int32_t level, const char16_t* text) {
    try {
        if (level != TAVRIN_LOG_LEVEL_INFO)
            return;
        std::lock_guard<std::mutex> lock(s_lock);
        if (s_versionLine.empty())
            s_versionLine = Utf8(text);
    } catch (...) {
        // Nothing may unwind into the library.
    }
}

// "1.0.0.1" from a version text that ends in " v1.0.0.1"; empty when there is none.
std::string VersionNumber(const std::string& line) {
    const size_t v = line.rfind(" v");
    if (v == std::string::npos)
        return {};
    const std::string number = line.substr(v + 2);
    return number.find_first_not_of("0123456789.") == std::string::npos ? number : "";
}

std::string LibraryVersion() {
    uint32_t flags = 0;
    TAVRIN_GetLoggingFlags(&flags);
    TAVRIN_SetLoggingFlags(TAVRIN_LOG_FLAG_INFO);
    TAVRIN_SetLoggingCallback(&KeepInfoLine, nullptr);
    TAVRIN_SetLoggingCallback(nullptr, nullptr);
    TAVRIN_SetLoggingFlags(flags);
    std::lock_guard<std::mutex> lock(s_lock);
    return VersionNumber(s_versionLine);
}

std::string LibraryFile() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&TAVRIN_Initialize), &info) == 0 || !info.dli_fname)
        return "?";
    char resolved[4096];
    return ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
}

}  // namespace

int RunVersion() {
    const std::string library = LibraryVersion();
    std::cout << "tavrin " << TAVRIN_CLI_VERSION << '\n'
              << "libtavrin " << (library.empty() ? "(version unknown)" : library) << " ("
              << LibraryFile() << ")\n";
    return kExitSuccess;
}

}  // namespace cli
