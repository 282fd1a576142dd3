// Capabilities documents of the newer protocol ("ProoferCapabilitiesResponse"), as a
// protocol-17 monitor takes them: parsed into documents (requested answers) and read as
// outlines (pushed answers), which must agree. See Capabilities.h for the input.
#include "Capabilities.h"
#include "monitors/ProoferMonitor17.h"

namespace {

using CMonitor = tavrin_fuzz::CExposedMonitor<CProoferMonitor17>;

size_t s_nChanges = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh monitor for every input: what one input leaves behind never changes another.
    const CProoferMonitorRef monitor = CProoferMonitorRef::Adopt(new CMonitor(
        tavrin_fuzz::FuzzedProofer(u"Proofer"), &tavrin_fuzz::CountChange, &s_nChanges));
    size_t nOutlineChanges = 0;
    const CProoferMonitorRef outlineMonitor = CProoferMonitorRef::Adopt(new CMonitor(
        tavrin_fuzz::FuzzedProofer(u"Proofer"), &tavrin_fuzz::CountChange, &nOutlineChanges));
    const size_t nChangesBefore = s_nChanges;
    tavrin_fuzz::RunCapabilitiesInputBothForms(static_cast<CMonitor&>(*monitor),
                                               static_cast<CMonitor&>(*outlineMonitor), data, size);
    FUZZ_CHECK(s_nChanges - nChangesBefore == nOutlineChanges);
    return 0;
}
