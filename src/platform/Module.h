// The library's own file, the host executable, environment variables and the folder for the
// files the library writes beside itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Full path of the file that holds this code (the shared library, or the program that links
// the static library), resolved with realpath once, while the file is loaded (so a relative
// load path still names it after the host changed its folder); no length limit. Throws
// CComError with the system error when it could not be found then.
std::u16string GetCurrentModuleFullPath();
// The folder of that file, without a trailing "/".
std::u16string GetCurrentModuleDirectory();
// The folder an installation keeps the library's read-only data in (<datadir>/tavrin), found
// from the module's folder by the path the build recorded between the two, without ".."
// ("/usr/lib/x86_64-linux-gnu" gives "/usr/share/tavrin"). Throws like the above.
std::u16string GetInstalledDataDirectory();
// Where the library writes files "beside itself" (traffic copies, temporary files):
// $TAVRIN_DATA_DIR when set and not empty, else the module's folder. Without a trailing "/"
// (the root folder stays "/").
std::u16string GetDataDirectory();
// Full path of the running executable (/proc/self/exe). Throws CComError like the above.
std::u16string GetExecutablePath();

// An environment variable (UTF-8 converted); nullopt when unset or when the name cannot
// name one (empty, or holding "=" or NUL).
std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name);

}  // namespace plat
