// tavrin settings: every setting of the library with its value in the settings store, its
// default and its description, and where the store lives. Reads the store directly, as
// the library does (the table and the rules are those of the public header); the library
// itself is not started.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "Commands.h"
#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "tavrin/tavrin.h"

namespace cli {
namespace {

// One setting of the library's table (TAVRIN_SETTINGS).
struct Setting {
    std::string name;
    bool isNumber;
    Json byDefault;
    std::string description;
};

#define CLI_SETTING_IS_NUMBER true
#define CLI_SETTING_IS_TEXT false
#define CLI_SETTING_DEFAULT_NUMBER(value) Json(uint32_t{value})
#define CLI_SETTING_DEFAULT_TEXT(value) Json(std::string(value))
#define CLI_SETTING(tag, name, kind, value, description) \
    Setting{name, CLI_SETTING_IS_##kind, CLI_SETTING_DEFAULT_##kind(value), description},

// The library's settings, in the order of its own table.
const std::array kSettings{TAVRIN_SETTINGS(CLI_SETTING)};

#undef CLI_SETTING

// A bit mask reads best in hexadecimal, as its description gives it.
bool ShownInHex(const Setting& setting) {
    return setting.name == "DebugFlags";
}

// The settings key with "\" between its names.
std::u16string KeyPath() {
    return plat::Utf8ToUtf16(TAVRIN_SETTINGS_KEY);
}

// The key folder below the root: "HKEY_LOCAL_MACHINE/Software/Osmor/TAVRIN".
std::string KeyFolder() {
    std::string path = TAVRIN_SETTINGS_KEY;
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return "HKEY_LOCAL_MACHINE/" + path;
}

// A value as the library takes it (plat::NumberOfRegData, TextOfRegData); nullopt leaves
// the default in force.
std::optional<Json> StoredValue(const Setting& setting, const plat::CRegKey& key) {
    plat::RegValue value;
    if (!key.IsOpen() ||
        key.QueryValue(plat::Utf8ToUtf16(setting.name), value) != plat::ERROR_SUCCESS)
        return std::nullopt;
    if (setting.isNumber) {
        if (const std::optional<uint32_t> number = plat::NumberOfRegData(value.data))
            return Json(*number);
        return std::nullopt;
    }
    if (const std::optional<std::u16string> text = plat::TextOfRegData(value.data))
        return Json(plat::Utf16ToUtf8(*text));
    return std::nullopt;
}

std::string Shown(const Setting& setting, const Json& value) {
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
    key.Open(plat::RegHive::LocalMachine, KeyPath());
    const char* fromEnvironment = std::getenv("TAVRIN_REGISTRY_ROOT");
    const std::string root = plat::RegistryRoot();
    const std::string folder = key.IsOpen() ? key.Directory() : root + "/" + KeyFolder();

    Json settings = Json::array();
    for (const Setting& setting : kSettings) {
        const std::optional<Json> stored = StoredValue(setting, key);
        settings.push_back({{"name", setting.name},
                            {"value", stored.value_or(setting.byDefault)},
                            {"default", setting.byDefault},
                            {"stored", stored.has_value()},
                            {"description", setting.description}});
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
            << s["name"].get<std::string>() << " = " << Shown(kSettings[i], s["value"])
            << (s["stored"].get<bool>() ? "  (default " + Shown(kSettings[i], s["default"]) + ")"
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
