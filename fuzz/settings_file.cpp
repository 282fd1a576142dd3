// The values file of a settings-store key: the input is the file. What it yields must keep
// its names unique (without regard to case), and every value whose name the file can carry
// must come back unchanged (type and bytes) from the file the store writes for it.
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/RegistryFile.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<plat::RegEntry> entries =
        plat::ParseRegistryFile(std::string_view(reinterpret_cast<const char*>(data), size));

    std::vector<plat::RegEntry> storable;
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t j = i + 1; j < entries.size(); ++j)
            FUZZ_CHECK(!plat::EqualsNoCase(entries[i].name, entries[j].name));
        if (plat::IsStorableValueName(entries[i].name))
            storable.push_back(entries[i]);
    }

    const std::string file =
        plat::FormatRegistryFile(u"HKEY_LOCAL_MACHINE\\Software\\Fuzz", storable);
    const std::vector<plat::RegEntry> again = plat::ParseRegistryFile(file);
    FUZZ_CHECK(again.size() == storable.size());
    for (size_t i = 0; i < storable.size(); ++i) {
        FUZZ_CHECK(again[i].name == storable[i].name);
        FUZZ_CHECK(again[i].value.type == storable[i].value.type);
        FUZZ_CHECK(again[i].value.data == storable[i].value.data);
    }
    return 0;
}
