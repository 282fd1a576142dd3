// Workflow descriptions of the older protocol, as a protocol-16 monitor takes them into the
// capabilities (media configurations get their identity from the settings store). See
// Capabilities.h for the input.
#include <filesystem>
#include <system_error>

#include "Capabilities.h"
#include "monitors/ProoferMonitor16.h"
#include "platform/Registry.h"

namespace {

using CMonitor = tavrin_fuzz::CExposedMonitor<CProoferMonitor16>;

size_t s_nChanges = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // A fresh monitor for every input: what one input leaves behind never changes another.
        const CProoferMonitorRef monitor = CProoferMonitorRef::Adopt(new CMonitor(
            tavrin_fuzz::FuzzedProofer(u"Controller"), &tavrin_fuzz::CountChange, &s_nChanges));
        tavrin_fuzz::RunCapabilitiesInput(static_cast<CMonitor&>(*monitor), data, size);
    }
    // The media identities it stored go too (the settings root is this process's own).
    std::error_code ignored;
    std::filesystem::remove_all(plat::RegistryRoot() + "/HKEY_LOCAL_MACHINE", ignored);
    return 0;
}
