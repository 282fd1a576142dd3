// tavrin settings: every setting of the library with its value in the settings store, its
// default and its description, and where the store lives; "settings set" and "settings
// reset" change the store. Reads and writes the store directly, as the library reads it (the
// table and its limits are those of the public header); the library itself is not started.
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "Commands.h"
#include "SettingsTable.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace cli {
namespace {

// The key folder below the root: "HKEY_LOCAL_MACHINE/Software/Osmor/TAVRIN".
std::string KeyFolder() {
    std::string path = TAVRIN_SETTINGS_KEY;
    // Trailing backslashes go first: once turned into slashes they would leave a double slash
    // before the file name that Report appends.
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return "HKEY_LOCAL_MACHINE/" + path;
}

// Builds the one Json that both output forms use: RunSettings prints it as it is or hands it to
// PrintReport. The key is opened without creating it, so showing the settings does not create the
// store.
Json Report() {
    const plat::CRegKey key = OpenSettingsKey(false);
    const char* fromEnvironment = std::getenv("TAVRIN_REGISTRY_ROOT");
    const std::string root = plat::RegistryRoot();
    // Without an open key there is no directory to ask for, so the folder is put together from the
    // root and the key path; the user still learns where the file would be.
    const std::string folder = key.IsOpen() ? key.Directory() : root + "/" + KeyFolder();

    Json settings = Json::array();
    for (const Setting& setting : AllSettings()) {
        // With a closed key ReadStored returns an empty result, so a store that does not exist yet
        // gives each setting its default.
        const StoredSetting stored = ReadStored(setting, key);
        // "value" is the one in effect: the stored value if it is within the limits, else the
        // default. A refused value therefore has "stored" false, the default in "value" and the
        // reason in "refused", which is null otherwise.
        settings.push_back({{"name", setting.name},
                            {"value", stored.value.value_or(setting.byDefault)},
                            {"default", setting.byDefault},
                            {"stored", stored.value.has_value()},
                            {"refused", stored.refusal.empty() ? Json() : Json(stored.refusal)},
                            {"allowed", setting.Allowed()},
                            {"description", setting.description}});
    }
    // A variable that is set but empty does not count as choosing the root.
    return {{"store",
             {{"root", root},
              {"rootFromEnvironment", fromEnvironment != nullptr && *fromEnvironment != '\0'},
              {"file", folder + "/.values.reg"},
              {"exists", key.IsOpen()}}},
            {"settings", settings}};
}

// The stored flag, not a comparison of values, picks the ending: a stored 5 with default 5 gives
// "= 5  (default 5)", while 5 that comes from the table gives "= 5  (default)".
std::string ValueLine(const Setting& setting, const Json& value, bool stored) {
    return setting.name + " = " + setting.Shown(value) +
           (stored ? "  (default " + setting.Shown(setting.byDefault) + ")" : "  (default)");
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
    // Pairs each table entry with the report's entry by index, which works because Report fills
    // its array from AllSettings in the same order. The Setting itself is needed for Shown, which
    // the Json cannot provide.
    for (size_t i = 0; i < AllSettings().size(); ++i) {
        const Setting& setting = AllSettings()[i];
        const Json& s = report["settings"][i];
        out << '\n' << ValueLine(setting, s["value"], s["stored"].get<bool>()) << '\n';
        if (!s["refused"].is_null())
            out << "    the stored value is not taken: " << s["refused"].get<std::string>() << '\n';
        out << "    " << s["description"].get<std::string>() << '\n';
    }
}

// The search ignores case, and the result carries the table's spelling, which Set and Reset then
// use for the store and for their messages. The reference points into the static table, so it
// stays valid after the call.
const Setting& RequireSetting(const std::string& name) {
    if (const Setting* setting = FindSetting(name))
        return *setting;
    std::string names;
    for (const Setting& setting : AllSettings())
        names += (names.empty() ? "" : ", ") + setting.name;
    throw CUsageError("no setting is called \"" + name + "\"; the settings are: " + names);
}

// Name and value are checked before the key is opened for creation, so a mistyped name or a value
// outside the limits ends in a usage error without creating or changing the store.
int Set(const SettingsArgs& args) {
    const Setting& setting = RequireSetting(args.name);
    const Json value = ReadValue(setting, args.value);
    plat::CRegKey key = OpenSettingsKey(true);
    const std::u16string name = plat::Utf8ToUtf16(setting.name);
    // ReadValue returns a Json string only for text settings and an unsigned number otherwise, so
    // the Json type is enough to choose between a string value and a DWORD.
    const uint32_t error = value.is_string()
                               ? key.SetString(name, plat::Utf8ToUtf16(value.get<std::string>()))
                               : key.SetDword(name, value.get<uint32_t>());
    if (error != plat::ERROR_SUCCESS) {
        throw std::runtime_error("cannot write " + setting.name + " to " + key.Directory() +
                                 "/.values.reg (error " + std::to_string(error) + ")");
    }
    std::cout << ValueLine(setting, value, true) << '\n';
    return kExitSuccess;
}

// Succeeds also when there is nothing to remove: the key is opened without creating it, and a
// missing key or value goes straight to the line with the default.
int Reset(const SettingsArgs& args) {
    const Setting& setting = RequireSetting(args.name);
    plat::CRegKey key = OpenSettingsKey(false);
    plat::RegValue existing;
    const std::u16string name = plat::Utf8ToUtf16(setting.name);
    // The query only tells whether the value exists, and its data is not used. Without it, a
    // missing value would reach DeleteValue and the notice about running libraries would appear
    // for nothing.
    if (key.IsOpen() && key.QueryValue(name, existing) == plat::ERROR_SUCCESS) {
        const uint32_t error = key.DeleteValue(name);
        if (error != plat::ERROR_SUCCESS) {
            throw std::runtime_error("cannot remove " + setting.name + " from " + key.Directory() +
                                     "/.values.reg (error " + std::to_string(error) + ")");
        }
        // The library keeps the last value it read when a value goes away.
        std::cerr << "tavrin: a library running now keeps its current " << setting.name
                  << " until it starts again; \"tavrin settings set " << setting.name << ' '
                  << setting.Shown(setting.byDefault) << "\" changes it at once\n";
    }
    std::cout << ValueLine(setting, setting.byDefault, false) << '\n';
    return kExitSuccess;
}

}  // namespace

int RunSettings(const SettingsArgs& args) {
    switch (args.action) {
        case SettingsArgs::Action::Set:
            return Set(args);
        case SettingsArgs::Action::Reset:
            return Reset(args);
        case SettingsArgs::Action::Show:
            break;
    }
    // Only Show gets here, since Set and Reset return from inside the switch.
    const Json report = Report();
    if (args.json)
        std::cout << JsonText(report);
    else
        PrintReport(std::cout, report);
    return kExitSuccess;
}

}  // namespace cli
