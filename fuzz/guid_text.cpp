// GUID texts as documents and settings carry them: the input is the text, once with one code
// unit per byte and once with one code unit per byte pair. A text that parses must be the
// canonical text of the GUID it gives (in either case), a text that does not must leave the
// output alone, and every GUID must come back from its own texts.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Guid.h"

namespace {

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'f' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

void CheckRoundTrip(const plat::GUID& guid) {
    plat::GUID back{};
    FUZZ_CHECK(plat::UuidFromString(plat::GuidToBareString(guid), back));
    FUZZ_CHECK(back == guid);
    FUZZ_CHECK(plat::GuidFromText(plat::GuidToString(guid)) == guid);
}

void CheckText(std::u16string_view text) {
    plat::GUID parsed;
    std::memset(&parsed, 0xA5, sizeof parsed);
    const plat::GUID untouched = parsed;
    if (plat::UuidFromString(text, parsed)) {
        const std::u16string canonical = plat::GuidToBareString(parsed);
        FUZZ_CHECK(canonical.size() == text.size());
        for (size_t i = 0; i < text.size(); ++i)
            FUZZ_CHECK(canonical[i] == Upper(text[i]));
        CheckRoundTrip(parsed);
    } else {
        FUZZ_CHECK(parsed == untouched);
    }

    const plat::GUID fromText = plat::GuidFromText(text);
    plat::GUID expected{};
    if (text.size() < 37 || !plat::UuidFromString(text.substr(1, 36), expected))
        expected = plat::GUID_NULL;
    FUZZ_CHECK(fromText == expected);
    CheckRoundTrip(fromText);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char16_t> narrow = tavrin_fuzz::WidenBytes(data, size);
    CheckText(tavrin_fuzz::View(narrow));
    const std::vector<char16_t> wide = tavrin_fuzz::PairsToUnits(data, size);
    CheckText(tavrin_fuzz::View(wide));
    if (size >= sizeof(plat::GUID)) {
        plat::GUID raw;
        std::memcpy(&raw, data, sizeof raw);
        CheckRoundTrip(raw);
    }
    return 0;
}
