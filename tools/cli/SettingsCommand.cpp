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
constexpr auto kSettings = AllSettings();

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

// A value as the library takes it (CRegistrySetting::NumberOfData, TextOfData); nullopt
// leaves the default in force.
std::optional<Json> StoredValue(const CRegistrySetting& setting, const plat::CRegKey& key) {
    plat::RegValue value;
    if (!key.IsOpen() || key.QueryValue(setting.ValueName(), value) != plat::ERROR_SUCCESS)
        return std::nullopt;
    if (setting.GetKind() == CRegistrySetting::Kind::Number) {
        if (const std::optional<uint32_t> number = CRegistrySetting::NumberOfData(value.data))
            return Json(*number);
        return std::nullopt;
    }
    if (const std::optional<std::u16string> text = CRegistrySetting::TextOfData(value.data))
        return Json(plat::Utf16ToUtf8(*text));
    return std::nullopt;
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
