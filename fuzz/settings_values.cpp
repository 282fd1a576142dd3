// Typed settings values: the input is one stored value of a setting, its registry type and
// its raw bytes, as a hand-edited or foreign-written store may hold them. Whatever the type
// and bytes, the store gives them back unchanged, a number setting takes exactly four bytes
// and a text setting any data that is not empty, the change-reporting read agrees with both,
// and the controller blacklist made of the text holds exactly its pieces.
//
// Input: byte 0 picks the setting, bytes 1 to 4 are the registry type (little-endian), the
// rest is the data.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "discovery/Proofers.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Registry.h"

namespace {

plat::CRegKey& SettingsKey() {
    static plat::CRegKey* s_key = [] {
        auto* key = new plat::CRegKey;
        if (key->Create(plat::RegHive::LocalMachine, kSettingsKeyPath) != plat::ERROR_SUCCESS)
            tavrin_fuzz::Fail(__FILE__, __LINE__, "cannot create the settings key");
        return key;
    }();
    return *s_key;
}

void CheckBlacklist(const std::u16string& text) {
    CControllerBlacklist blacklist;
    blacklist.Assign(text);
    // The pieces between separators, empty ones left out.
    std::vector<std::u16string> pieces;
    std::u16string piece;
    for (const char16_t c : text + u";") {
        if (c == u';' || c == u':' || c == u',') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    for (const std::u16string& p : pieces)
        FUZZ_CHECK(blacklist.Contains(p));
    for (const std::u16string& entry : blacklist.Entries()) {
        FUZZ_CHECK(!entry.empty());
        FUZZ_CHECK(entry.find_first_of(u";:,") == std::u16string::npos);
    }
    FUZZ_CHECK(blacklist.Entries().size() <= pieces.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    (void)SettingsKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return -1;
    const auto settings = AllSettings();
    const CRegistrySetting& setting = *settings[data[0] % settings.size()];
    const uint32_t type =
        data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<uint32_t>(data[4]) << 24);
    const std::vector<uint8_t> bytes(data + 5, data + size);

    plat::CRegKey& key = SettingsKey();
    FUZZ_CHECK(key.SetValue(setting.ValueName(), type, bytes.data(), bytes.size()) ==
               plat::ERROR_SUCCESS);
    plat::RegValue stored;
    FUZZ_CHECK(key.QueryValue(setting.ValueName(), stored) == plat::ERROR_SUCCESS);
    FUZZ_CHECK(stored.type == type);
    FUZZ_CHECK(stored.data == bytes);

    if (setting.GetKind() == CRegistrySetting::Kind::Number) {
        constexpr uint32_t kDefault = 0xDEFA017u;
        std::optional<uint32_t> number = plat::NumberOfRegData(bytes);
        FUZZ_CHECK(number.has_value() == (bytes.size() == 4));
        // A number outside the setting's range is refused: the default is used instead.
        if (number && !setting.Limits().TakesNumber(*number))
            number.reset();
        FUZZ_CHECK(setting.GetDword(kDefault) == number.value_or(kDefault));
        uint32_t current = kDefault;
        const bool changed = TAVRIN_UpdateRegDword(setting, current);
        FUZZ_CHECK(current == number.value_or(kDefault));
        FUZZ_CHECK(changed == (current != kDefault));
    } else {
        const std::u16string fallback = u"<default>";
        std::optional<std::u16string> text = plat::TextOfRegData(bytes);
        FUZZ_CHECK(text.has_value() == !bytes.empty());
        // A text the setting does not allow is refused: the default is used instead.
        if (text && !setting.Limits().TakesText(*text))
            text.reset();
        const std::u16string read = setting.GetString(fallback);
        FUZZ_CHECK(read == text.value_or(fallback));
        FUZZ_CHECK(read.find(u'\0') == std::u16string::npos);
        FUZZ_CHECK(read.size() <= bytes.size() / 2 || !text);
        std::u16string current = fallback;
        const bool changed = TAVRIN_UpdateRegDword(setting, current);
        FUZZ_CHECK(current == read);
        FUZZ_CHECK(changed == (read != fallback));
        CheckBlacklist(read);
    }
    FUZZ_CHECK(key.DeleteValue(setting.ValueName()) == plat::ERROR_SUCCESS);
    return 0;
}
