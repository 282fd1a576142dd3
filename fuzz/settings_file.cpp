// The values file of a settings-store key: the input is the file. What it yields must keep
// its names unique (without regard to case), every value whose name the file can carry must
// come back unchanged (type and bytes) from the file the store writes for it, and no line it
// kept (comments, lines it cannot read) may be lost or change its reading on the way.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/RegistryFile.h"
#include "platform/Text.h"

namespace {

std::vector<std::pair<std::string, bool>> KeptTexts(const std::vector<plat::RegKeptLine>& kept) {
    std::vector<std::pair<std::string, bool>> texts;
    for (const plat::RegKeptLine& line : kept)
        texts.emplace_back(line.text, line.unreadable);
    std::sort(texts.begin(), texts.end());
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const plat::RegFile read =
        plat::ReadRegistryFile(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<plat::RegEntry>& entries = read.entries;

    std::vector<plat::RegEntry> storable;
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t j = i + 1; j < entries.size(); ++j)
            FUZZ_CHECK(!plat::EqualsNoCase(entries[i].name, entries[j].name));
        if (plat::IsStorableValueName(entries[i].name))
            storable.push_back(entries[i]);
    }

    const std::u16string section = u"HKEY_LOCAL_MACHINE\\Software\\Fuzz";
    const std::string file = plat::FormatRegistryFile(section, storable, read.kept);
    const plat::RegFile again = plat::ReadRegistryFile(file);
    FUZZ_CHECK(again.entries.size() == storable.size());
    for (size_t i = 0; i < storable.size(); ++i) {
        FUZZ_CHECK(again.entries[i].name == storable[i].name);
        FUZZ_CHECK(again.entries[i].value.type == storable[i].value.type);
        FUZZ_CHECK(again.entries[i].value.data == storable[i].value.data);
    }
    // Every kept line comes back, as it was and read as before; from then on the file is
    // written the same each time.
    FUZZ_CHECK(KeptTexts(again.kept) == KeptTexts(read.kept));
    FUZZ_CHECK(plat::FormatRegistryFile(section, again.entries, again.kept) == file);
    return 0;
}
