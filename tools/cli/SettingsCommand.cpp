// tavrin settings: every setting of the library with its value in the settings store, its
// default and its description, and where the store lives. Reads the store directly, as
// the library does; the library itself is not started.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "Commands.h"
#include "api/Settings.h"
#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace cli {
namespace {

// The library's settings, in the order of its own table.
constexpr std::array<const CRegistrySetting*, 12> kSettings = {&g_settingDebugFlags,
                                                               &g_settingWorkflow,
                                                               &g_settingTimeoutShort,
                                                               &g_settingTimeoutLong,
                                                               &g_settingDiscoveryWaitTimeout,
                                                               &g_settingRetryDelay,
                                                               &g_settingNumberRetries,
                                                               &g_settingDiscoveryDisabled,
                                                               &g_settingControllerBlacklist,
                                                               &g_settingTiffFileName,
                                                               &g_settingDebugXml,
                                                               &g_settingLogDiscovery};

// A bit mask reads best in hexadecimal, as its description gives it.
bool ShownInHex(const CRegistrySetting& setting) {
    return &setting == &g_settingDebugFlags;
}

// The key folder below the root: "HKEY_LOCAL_MACHINE/Software/Osmor/TAVRIN".
std::string KeyFolder() {
    std::string path = plat::Utf16ToUtf8(kSettingsKeyPath);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return "HKEY_LOCAL_MACHINE/" + path;
}

// A value as the library takes it: a number from exactly four bytes (little-endian,
// whatever the value's type), a text as UTF-16 up to its first NUL (an odd last byte
// dropped) from any data that is not empty. Anything else leaves the default in force.
std::optional<Json> StoredValue(const CRegistrySetting& setting, const plat::CRegKey& key) {
    plat::RegValue value;
    if (!key.IsOpen() || key.QueryValue(setting.ValueName(), value) != plat::ERROR_SUCCESS)
        return std::nullopt;
    const auto& d = value.data;
    if (setting.GetKind() == CRegistrySetting::Kind::Number) {
        if (d.size() != 4)
            return std::nullopt;
        return Json(d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24));
    }
    if (d.empty())
        return std::nullopt;
    std::u16string text;
    for (size_t i = 0; i + 1 < d.size(); i += 2) {
        const auto c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return Json(plat::Utf16ToUtf8(text));
}

Json DefaultValue(const CRegistrySetting& setting) {
    if (setting.GetKind() == CRegistrySetting::Kind::Number)
        return Json(setting.DefaultNumber());
    return Json(plat::Utf16ToUtf8(setting.DefaultText()));
}

std::string Shown(const CRegistrySetting& setting, const Json& value) {
    if (value.is_string())
        return "\"" + value.get<std::string>() + "\"";
    if (!ShownInHex(setting))
        return std::to_string(value.get<uint32_t>());
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x", value.get<uint32_t>());
    return hex;
}

Json Report() {
    plat::CRegKey key;
    key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath);
    const char* fromEnvironment = std::getenv("TAVRIN_REGISTRY_ROOT");
    const std::string root = plat::RegistryRoot();
    const std::string folder = key.IsOpen() ? key.Directory() : root + "/" + KeyFolder();

    Json settings = Json::array();
    for (const CRegistrySetting* setting : kSettings) {
        const std::optional<Json> stored = StoredValue(*setting, key);
        const Json byDefault = DefaultValue(*setting);
        settings.push_back({{"name", plat::Utf16ToUtf8(setting->ValueName())},
                            {"value", stored.value_or(byDefault)},
                            {"default", byDefault},
                            {"stored", stored.has_value()},
                            {"description", plat::Utf16ToUtf8(setting->Description())}});
    }
    return {{"store",
             {{"root", root},
              {"rootFromEnvironment", fromEnvironment != nullptr && *fromEnvironment != '\0'},
              {"file", folder + "/.values.reg"},
              {"exists", key.IsOpen()}}},
            {"settings", settings}};
}

void PrintReport(std::ostream& out, const Json& report) {
    const Json& store = report["store"];
    out << "Settings store: " << store["file"].get<std::string>()
        << (store["exists"].get<bool>() ? "" : " (not created yet: every setting has its default)")
        << '\n'
        << "Root: " << store["root"].get<std::string>()
        << (store["rootFromEnvironment"].get<bool>()
                ? " (from TAVRIN_REGISTRY_ROOT)"
                : " (the default; TAVRIN_REGISTRY_ROOT selects another)")
        << "\n";
    for (size_t i = 0; i < kSettings.size(); ++i) {
        const Json& s = report["settings"][i];
        out << '\n'
            << s["name"].get<std::string>() << " = " << Shown(*kSettings[i], s["value"])
            << (s["stored"].get<bool>() ? "  (default " + Shown(*kSettings[i], s["default"]) + ")"
                                        : "  (default)")
            << "\n    " << s["description"].get<std::string>() << '\n';
    }
}

}  // namespace

int RunSettings(const SettingsArgs& args) {
    const Json report = Report();
    if (args.json)
        std::cout << JsonText(report);
    else
        PrintReport(std::cout, report);
    return kExitSuccess;
}

}  // namespace cli
