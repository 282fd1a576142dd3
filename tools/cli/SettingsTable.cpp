/*
 * Builds the table of settings from the macro lists of the public header and judges values against
 * it, whether they come from the store or from the command line. Callers get a Setting from
 * AllSettings or FindSetting and pass it with an opened key to ReadStored, or with typed text to
 * ReadValue; both apply the limits held in the Setting. The table is built on first use and lives
 * until the program ends, so pointers and references into it may be kept.
 */
#include "SettingsTable.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "Failure.h"
#include "Text.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "tavrin/tavrin.h"

namespace cli {
namespace {

// The kind column of the header's list, NUMBER or TEXT, is pasted onto these prefixes, so a new
// kind needs a macro of each family.
#define CLI_SETTING_IS_NUMBER true
#define CLI_SETTING_IS_TEXT false
// The braces make a constant that does not fit 32 unsigned bits a compile error instead of a
// silently cut default.
#define CLI_SETTING_DEFAULT_NUMBER(value) Json(uint32_t{value})
#define CLI_SETTING_DEFAULT_TEXT(value) Json(std::string(value))
// The comma at the end turns the expanded list into initializer elements. The limits stay empty
// here and are filled in by MakeSettings.
#define CLI_SETTING(tag, name, kind, value, description) \
    Setting{name, CLI_SETTING_IS_##kind, CLI_SETTING_DEFAULT_##kind(value), description, {}},
// The empty u"" joins with the literal that follows it and makes the whole a UTF-16 literal.
#define CLI_SETTING_LIMITS(tag, lowest, highest, texts) \
    plat::RegValueLimits{lowest, highest, u"" texts},

// The two lists are matched by position alone, so their rows must stand in the same order in the
// header. The loop stops at the shorter one.
std::vector<Setting> MakeSettings() {
    std::vector<Setting> settings{TAVRIN_SETTINGS(CLI_SETTING)};
    const std::vector<plat::RegValueLimits> limits{TAVRIN_SETTING_LIMITS(CLI_SETTING_LIMITS)};
    for (size_t i = 0; i < settings.size() && i < limits.size(); ++i)
        settings[i].limits = limits[i];
    return settings;
}

#undef CLI_SETTING_LIMITS
#undef CLI_SETTING

// The whole text must be a number: "0x1F" gives 31, while "12a", "-1" and 4294967296 (one above
// the 32-bit range) give none.
std::optional<uint32_t> ReadNumber(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short for this branch; read as decimal, it stops at the x and is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

// The bounds go through Shown, so the range of DebugFlags reads in hexadecimal, like its value.
std::string Setting::Allowed() const {
    if (isNumber) {
        return "a whole number from " + Shown(Json(limits.lowest)) + " to " +
               Shown(Json(limits.highest));
    }
    const auto texts = limits.Texts();
    if (texts.empty())
        return "any text";
    std::string list;
    for (const auto text : texts)
        list += (list.empty() ? "" : ", ") + plat::Utf16ToUtf8(text);
    return "one of: " + list + " (case-sensitive)";
}

std::string Setting::Shown(const Json& value) const {
    if (value.is_string())
        return "\"" + value.get<std::string>() + "\"";
    if (name != "DebugFlags")
        return std::to_string(value.get<uint32_t>());
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x", value.get<uint32_t>());
    return hex;
}

const std::vector<Setting>& AllSettings() {
    static const std::vector<Setting> settings = MakeSettings();
    return settings;
}

const Setting* FindSetting(const std::string& name) {
    for (const Setting& setting : AllSettings()) {
        if (Lower(setting.name) == Lower(name))
            return &setting;
    }
    return nullptr;
}

// Three outcomes: nothing set when the value is absent, value set when the limits take it, or
// present with a refusal and no value.
StoredSetting ReadStored(const Setting& setting, const plat::CRegKey& key) {
    StoredSetting stored;
    plat::RegValue value;
    if (!key.IsOpen() ||
        key.QueryValue(plat::Utf8ToUtf16(setting.name), value) != plat::ERROR_SUCCESS)
        return stored;
    stored.present = true;
    if (setting.isNumber) {
        const std::optional<uint32_t> number = plat::NumberOfRegData(value.data);
        if (!number)
            stored.refusal = "not a number";
        else if (!setting.limits.TakesNumber(*number))
            stored.refusal = setting.Shown(Json(*number)) + " is not " + setting.Allowed();
        else
            stored.value = Json(*number);
        return stored;
    }
    const std::optional<std::u16string> text = plat::TextOfRegData(value.data);
    if (!text) {
        stored.present = false;  // an empty value counts as none
    } else if (!setting.limits.TakesText(*text)) {
        stored.refusal = "\"" + plat::Utf16ToUtf8(*text) + "\" is not " + setting.Allowed();
    } else {
        stored.value = Json(plat::Utf16ToUtf8(*text));
    }
    return stored;
}

// A refused value leaves the optional empty, so it yields the default just as an absent one does.
// The key is opened anew on each call, so a change to the store shows at the next call.
Json EffectiveValue(const Setting& setting) {
    return ReadStored(setting, OpenSettingsKey(false)).value.value_or(setting.byDefault);
}

Json ReadValue(const Setting& setting, const std::string& text) {
    const std::string wrong = setting.name + " must be " + setting.Allowed();
    if (setting.isNumber) {
        const std::optional<uint32_t> number = ReadNumber(text);
        if (!number || !setting.limits.TakesNumber(*number))
            throw CUsageError(wrong);
        return Json(*number);
    }
    if (!setting.limits.TakesText(plat::Utf8ToUtf16(text)))
        throw CUsageError(wrong);
    return Json(text);
}

std::u16string SettingsKeyPath() {
    return plat::Utf8ToUtf16(TAVRIN_SETTINGS_KEY);
}

plat::CRegKey OpenSettingsKey(bool create) {
    plat::CRegKey key;
    const uint32_t error = create ? key.Create(plat::RegHive::LocalMachine, SettingsKeyPath())
                                  : key.Open(plat::RegHive::LocalMachine, SettingsKeyPath());
    // Only a failed creation throws. After a failed open the caller gets the key back and has to
    // ask IsOpen, as ReadStored and Reset do.
    if (create && error != plat::ERROR_SUCCESS) {
        throw std::runtime_error("cannot create the settings key below " + plat::RegistryRoot() +
                                 " (error " + std::to_string(error) + ")");
    }
    return key;
}

}  // namespace cli
