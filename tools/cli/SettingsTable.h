// The library's settings as the public header lists them (TAVRIN_SETTINGS with
// TAVRIN_SETTING_LIMITS), and the settings store read and written the way the library reads
// it: a stored value counts only when the library would take it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Records.h"
#include "platform/Registry.h"

namespace cli {

struct Setting {
    std::string name;
    bool isNumber;
    Json byDefault;
    std::string description;
    plat::RegValueLimits limits;

    // The value in words: "a whole number from 1 to 86400000", "one of: A, B, C", "any text".
    std::string Allowed() const;
    // How the tool shows a value: numbers in decimal (DebugFlags, a mask, in hexadecimal),
    // texts in quotes.
    std::string Shown(const Json& value) const;
};

// Every setting, in the order of the library's table.
const std::vector<Setting>& AllSettings();
// The setting of that name (compared without regard to case, as the store compares names);
// nullptr when there is none.
const Setting* FindSetting(const std::string& name);

// What the store holds for a setting.
struct StoredSetting {
    bool present = false;       // the store has a value of that name
    std::optional<Json> value;  // the value the library takes from it (none: refused)
    std::string refusal;        // why the library refuses a present value
};
StoredSetting ReadStored(const Setting& setting, const plat::CRegKey& key);

// The value a library started now takes: the stored one when it takes it, else the default.
Json EffectiveValue(const Setting& setting);

// Reads VALUE for the setting: a number (decimal, or hexadecimal after 0x) or a text, in its
// limits; throws CUsageError saying what is allowed.
Json ReadValue(const Setting& setting, const std::string& text);

// The settings key, opened (created when `create`); its folder is in the message of the
// std::runtime_error thrown when it cannot be.
plat::CRegKey OpenSettingsKey(bool create);
// The settings key with "\" between its names, as the platform layer opens it.
std::u16string SettingsKeyPath();

}  // namespace cli
