#include "platform/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "BuildInfo.h"
#include "platform/Errors.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"

namespace plat {
namespace {

// Windows' "The specified module could not be found."
constexpr uint32_t kErrorModNotFound = 126;

[[noreturn]] void ThrowLastError() {
    throw CComError(HResultFromWin32(GetLastError()));
}

[[noreturn]] void ThrowErrno(int err) {
    SetLastErrorFromErrno(err);
    ThrowLastError();
}

struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};

std::string ReadLink(const char* path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(path, buffer.data(), buffer.size());
        if (length < 0)
            ThrowErrno(errno);
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ResolvePath(const char* path) {
    std::unique_ptr<char, MallocFree> resolved(::realpath(path, nullptr));
    if (!resolved)
        ThrowErrno(errno);
    return resolved.get();
}

std::string ModulePathUtf8() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&ModulePathUtf8), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        SetLastError(kErrorModNotFound);
        ThrowLastError();
    }
    // Linked into the program itself: the loader only knows argv[0] for it, which may be
    // relative to a folder the process has left, so the kernel's link is the answer.
    if (map->l_name == nullptr || map->l_name[0] == '\0')
        return ReadLink("/proc/self/exe");
    return ResolvePath(map->l_name);
}

// The module's path as it was when the module was loaded, or the error that kept it from
// being found then. Resolved once: a relative load path names another file, or none, once
// the process has changed its folder.
struct CModulePath {
    std::u16string path;
    uint32_t error = ERROR_SUCCESS;
};

CModulePath ResolveModulePath() {
    CModulePath resolved;
    try {
        resolved.path = Utf8ToUtf16(ModulePathUtf8());
    } catch (const CComError&) {
        resolved.error = GetLastError();
        if (resolved.error == ERROR_SUCCESS)
            resolved.error = kErrorModNotFound;
    }
    return resolved;
}

const CModulePath& ModulePath() {
    static NoDestructor<CModulePath> s_path(ResolveModulePath());
    return *s_path;
}

// Runs while the module is being loaded, before any code of the host can change its folder.
__attribute__((constructor)) void ResolveModulePathAtLoad() {
    (void)ModulePath();
}

std::u16string DirectoryOf(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos)
        return u".";
    if (slash == 0)
        return u"/";
    return path.substr(0, slash);
}

}  // namespace

std::u16string GetCurrentModuleFullPath() {
    const CModulePath& resolved = ModulePath();
    if (resolved.error != ERROR_SUCCESS) {
        SetLastError(resolved.error);
        ThrowLastError();
    }
    return resolved.path;
}

std::u16string GetCurrentModuleDirectory() {
    return DirectoryOf(GetCurrentModuleFullPath());
}

std::u16string GetInstalledDataDirectory() {
    const std::filesystem::path folder =
        (std::filesystem::path(Utf16ToUtf8(GetCurrentModuleFullPath())).parent_path() /
         Utf16ToUtf8(TAVRIN_BUILD_DATA_DIR_FROM_LIBRARY))
            .lexically_normal();
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return Utf8ToUtf16(text);
}

std::u16string GetDataDirectory() {
    auto configured = GetEnvironmentVariable(u"TAVRIN_DATA_DIR");
    if (!configured || configured->empty())
        return GetCurrentModuleDirectory();
    std::u16string folder = std::move(*configured);
    while (folder.size() > 1 && folder.back() == u'/')
        folder.pop_back();
    return folder;
}

std::u16string GetExecutablePath() {
    return Utf8ToUtf16(ReadLink("/proc/self/exe"));
}

std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name) {
    const std::string key = Utf16ToUtf8(name);
    if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    const char* value = std::getenv(key.c_str());
    if (!value)
        return std::nullopt;
    return Utf8ToUtf16(value);
}

}  // namespace plat
