/*
 * Reads settings from the registry, puts a fallback in place of missing or refused values and
 * passes changes on to the modules. At load the fallback is the setting's own default. Later, in
 * the passes of s_CheckRegistryValues, it is the value in use, so deleting or spoiling a stored
 * value leaves the current one in force. Each pass ends with the registered handlers, which
 * therefore see the new logging flags and workflow. Refused values are remembered between passes,
 * so that a bad value does not fill the log.
 */
#include "frame/Settings.h"

#include <algorithm>
#include <map>
#include <vector>

#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"

namespace {

// The workflow text and the modules' change handlers are used by the registry monitor
// thread, which may still run while static objects are destroyed at exit.
plat::NoDestructor<CSettingText> s_sWorkflow{g_settingWorkflow.DefaultText()};

// A handler with a lower rank runs earlier; the id serves only to find the entry again when it is
// unregistered.
struct ChangeHandler {
    RegistryChangeHandlerId id;
    int nRank;
    std::function<void()> handler;
};
struct ChangeHandlers {
    std::mutex lock;                      // guards the two below; taken alone
    std::vector<ChangeHandler> handlers;  // by rank, then by registration
    RegistryChangeHandlerId nNextId = 1;
};
plat::NoDestructor<ChangeHandlers> s_changeHandlers;

void LogUnreadableSettingsLine(std::u16string_view in_sText) {
    LOG_WARNING(in_sText);
}

// Lines of the settings store that cannot be read are named in the log (once each).
[[maybe_unused]] const bool s_bWarningSinkInstalled =
    (plat::SetRegistryWarningSink(&LogUnreadableSettingsLine), true);

std::vector<ChangeHandler> ChangeHandlersCopy() {
    std::lock_guard<std::mutex> lock(s_changeHandlers->lock);
    return s_changeHandlers->handlers;
}

// The stored values last refused, by setting: a refusal is logged once for as long as the
// store keeps the value. Guarded by its lock, which is taken alone.
struct RefusedValues {
    std::mutex lock;
    // The key is a view and does not own its characters, so the name of a setting must outlive its
    // entry here.
    std::map<std::u16string_view, plat::RegValue> values;
};
plat::NoDestructor<RefusedValues> s_refused;

bool SameValue(const plat::RegValue& a, const plat::RegValue& b) {
    return a.type == b.type && a.data == b.data;
}

// True the first time `value` is refused for the setting since it was last taken or absent.
bool FirstRefusal(std::u16string_view name, const plat::RegValue& value) {
    // If 7 is refused it is logged, and further passes that find 7 stay silent. If 9 is then
    // stored and refused, it differs from the remembered value, replaces it and is logged. Once a
    // good value has been taken, ForgetRefusal drops the entry and a return of 9 is logged again.
    std::lock_guard<std::mutex> lock(s_refused->lock);
    auto [it, inserted] = s_refused->values.try_emplace(name, value);
    if (inserted)
        return true;
    if (SameValue(it->second, value))
        return false;
    it->second = value;
    return true;
}

void ForgetRefusal(std::u16string_view name) {
    std::lock_guard<std::mutex> lock(s_refused->lock);
    s_refused->values.erase(name);
}

void AppendNumber(plat::WLine& l, uint32_t value) {
    l << value << u" (0x" << plat::Hex{value} << u")";
}

// A stored value as an administrator wrote it: a text in quotes, a number, else its bytes.
void AppendStored(plat::WLine& l, const plat::RegValue& value) {
    // The type decides only whether the value is shown as text; text that cannot be decoded
    // appears as an empty pair of quotes. For other types the data is tried as a number first, and
    // what remains is listed byte by byte, so that bytes 1, 2 and 3 read "hex:01,02,03".
    if (value.type == plat::REG_SZ || value.type == plat::REG_EXPAND_SZ) {
        l << u'"' << plat::TextOfRegData(value.data).value_or(u"") << u'"';
    } else if (const auto number = plat::NumberOfRegData(value.data)) {
        AppendNumber(l, *number);
    } else {
        l << u"hex:";
        for (size_t i = 0; i < value.data.size(); ++i)
            l << (i == 0 ? u"" : u",") << plat::HexPad{value.data[i], 2, false};
    }
}

}  // namespace

void CRegistrySetting::LogRefused(const plat::RegValue& in_value, std::u16string_view in_sWhy,
                                  const std::u16string& in_sUsed) const {
    // Asked before the line is put together, so a repeated refusal costs a lookup and no
    // formatting.
    if (!FirstRefusal(m_valueName, in_value))
        return;
    plat::WLine l;
    l << u"Setting \"" << m_valueName << u"\": the stored value ";
    AppendStored(l, in_value);
    l << u' ' << in_sWhy << u"; " << in_sUsed << u" is used instead";
    LOG_WARNING(l.take());
}

// Opens the key anew for each query, so no handle is kept between passes. A missing key, a missing
// value and a failed read all give false, and callers treat each of them as "not set".
bool CRegistrySetting::Query(std::u16string_view name, plat::RegValue& out) const {
    plat::CRegKey key;
    return key.Open(m_hive, m_keyPath) == plat::ERROR_SUCCESS &&
           key.QueryValue(name, out) == plat::ERROR_SUCCESS;
}

// Returns the stored number when it is readable and within the limits, else the fallback, which is
// not itself checked against them. An absent value is not reported; a refused one is logged
// through LogRefused with the reason and the number used instead.
uint32_t CRegistrySetting::GetDword(uint32_t in_nDefault) const {
    plat::RegValue value;
    if (!Query(m_valueName, value)) {
        // With the value gone its refusal is forgotten too, so the same bad value is reported
        // again if it is put back.
        ForgetRefusal(m_valueName);
        return in_nDefault;
    }
    const std::optional<uint32_t> number = plat::NumberOfRegData(value.data);
    if (number && m_limits.TakesNumber(*number)) {
        ForgetRefusal(m_valueName);
        return *number;
    }
    plat::WLine why;
    if (number) {
        why << u"is outside " << m_limits.lowest << u" to " << m_limits.highest;
    } else {
        why << u"is not a number";
    }
    plat::WLine used;
    AppendNumber(used, in_nDefault);
    LogRefused(value, why.take(), used.take());
    return in_nDefault;
}

std::u16string CRegistrySetting::GetString(std::u16string_view in_sDefault) const {
    plat::RegValue value;
    std::optional<std::u16string> text;
    if (Query(m_valueName, value))
        text = plat::TextOfRegData(value.data);
    // Empty both when the value is absent and when its data is not readable as text. Either way
    // the fallback is returned without a log line; a refusal is logged only for text outside the
    // permitted ones.
    if (!text) {
        ForgetRefusal(m_valueName);
        return std::u16string(in_sDefault);
    }
    if (m_limits.TakesText(*text)) {
        ForgetRefusal(m_valueName);
        return std::move(*text);
    }
    // Names the permitted texts in the log line, so that an administrator can correct the value
    // from it.
    plat::WLine why;
    why << u"is not one of ";
    const std::vector<std::u16string_view> texts = m_limits.Texts();
    for (size_t i = 0; i < texts.size(); ++i)
        why << (i == 0 ? u"" : u", ") << u'"' << texts[i] << u'"';
    LogRefused(value, why.take(), u"\"" + std::u16string(in_sDefault) + u"\"");
    return std::u16string(in_sDefault);
}

void CRegistrySetting::WriteDescriptionIfMissing() const {
    try {
        if (m_description.empty())
            return;
        const std::u16string name =
            std::u16string(m_valueName) + std::u16string(kSettingCommentSuffix);
        plat::RegValue existing;
        if (Query(name, existing)) {
            // Existing non-empty text is kept, so a description edited by an administrator
            // survives. An empty or unreadable one is written anew.
            const std::optional<std::u16string> text = plat::TextOfRegData(existing.data);
            if (text && !text->empty())
                return;
        }
        plat::CRegKey key;
        if (key.Create(m_hive, m_keyPath) == plat::ERROR_SUCCESS)
            key.SetString(name, m_description);
    } catch (...) {
        // A description is a courtesy to the administrator; nothing depends on it.
    }
}

void WriteSettingDescriptions() {
    for (const CRegistrySetting* setting : AllSettings())
        setting->WriteDescriptionIfMissing();
}

bool TAVRIN_UpdateRegDword(const CRegistrySetting& in_setting, uint32_t& io_nValue) {
    FUNCTION_TRACE();
    // The value in use is passed as the fallback. A missing or refused stored value thus comes
    // back equal to io_nValue, counts as no change, and does not reset the setting to its default.
    const uint32_t value = in_setting.GetDword(io_nValue);
    if (value == io_nValue)
        return false;
    LOG_ALWAYS(LOG_LEVEL_INFO, in_setting.ValueName(), " changed from 0x", plat::Hex{io_nValue},
               " to 0x", plat::Hex{value});
    io_nValue = value;
    return true;
}

bool TAVRIN_UpdateRegDword(const CRegistrySetting& in_setting, std::atomic<uint32_t>& io_nValue) {
    // Works on a copy and stores it only after a change. The load and the store are separate
    // steps, so a value written by another thread in between would be overwritten.
    uint32_t value = io_nValue.load();
    const bool changed = TAVRIN_UpdateRegDword(in_setting, value);
    if (changed)
        io_nValue.store(value);
    return changed;
}

bool TAVRIN_UpdateRegDword(const CRegistrySetting& in_setting, std::u16string& io_sValue) {
    FUNCTION_TRACE();
    std::u16string value = in_setting.GetString(io_sValue);
    if (value == io_sValue)
        return false;
    // Logged before the assignment, while both the old and the new text are still at hand.
    LOG_ALWAYS(LOG_LEVEL_INFO, in_setting.ValueName(), " changed from '", io_sValue, "' to '",
               value, "'");
    io_sValue = std::move(value);
    return true;
}

bool TAVRIN_UpdateRegDword(const CRegistrySetting& in_setting, CSettingText& io_value) {
    std::u16string value = io_value.Get();
    const bool changed = TAVRIN_UpdateRegDword(in_setting, value);
    if (changed)
        io_value.Set(std::move(value));
    return changed;
}

RegistryChangeHandlerId RegisterRegistryChangeHandler(int in_nRank,
                                                      std::function<void()> in_handler) {
    std::lock_guard<std::mutex> lock(s_changeHandlers->lock);
    auto& handlers = s_changeHandlers->handlers;
    const RegistryChangeHandlerId id = s_changeHandlers->nNextId++;
    // Finds the first handler of a higher rank and inserts before it, which keeps equal ranks in
    // order of registration. With ranks 10, 20, 20 in the list, a new 20 goes to the end and a new
    // 15 goes between 10 and the first 20.
    const auto after = std::find_if(handlers.begin(), handlers.end(),
                                    [&](const ChangeHandler& h) { return h.nRank > in_nRank; });
    handlers.insert(after, ChangeHandler{id, in_nRank, std::move(in_handler)});
    return id;
}

void UnregisterRegistryChangeHandler(RegistryChangeHandlerId in_id) {
    // An unknown id removes nothing. The removal shows in the next copy of the list; a pass
    // already under way goes on with the copy it took.
    std::lock_guard<std::mutex> lock(s_changeHandlers->lock);
    std::erase_if(s_changeHandlers->handlers,
                  [&](const ChangeHandler& h) { return h.id == in_id; });
}

void s_CheckRegistryValues() {
    FUNCTION_TRACE();
    // The flags come first, so new ones already apply to what the workflow update and the handlers
    // log.
    uint32_t flags = GetLoggingFlags();
    if (TAVRIN_UpdateRegDword(g_settingDebugFlags, flags))
        SetLoggingFlags(flags);
    TAVRIN_UpdateRegDword(g_settingWorkflow, *s_sWorkflow);
    // The handlers are copied out first: none runs under the list lock (their change lines
    // may reach the host's logging callback).
    for (const ChangeHandler& handler : ChangeHandlersCopy())
        handler.handler();
}

// Sets the starting values from the store, or from the defaults of the settings. Unlike a refresh
// pass it logs no change lines and calls no handlers.
void ReadLoadTimeSettings() {
    SetLoggingFlags(g_settingDebugFlags.GetDword(g_settingDebugFlags.DefaultNumber()));
    s_sWorkflow->Set(g_settingWorkflow.GetString(g_settingWorkflow.DefaultText()));
}

std::u16string GetWorkflowSetting() {
    return s_sWorkflow->Get();
}
