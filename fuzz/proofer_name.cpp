// Proofer names as a host passes them to every export that takes one: the input is the name,
// once with one code unit per byte and once with one code unit per byte pair. A name is
// either refused with 1003 and the name, or taken apart into parts that fit together: ports
// in range with the UI port one above the DFE port, an index that gives the DFE port, a
// controller that is a prefix of the name, and the same parts every time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/ProoferAddress.h"
#include "frame/ProoferName.h"

namespace {

bool SameParts(const ProoferName& a, const ProoferName& b) {
    return a.sName == b.sName && a.mode == b.mode && a.sController == b.sController &&
           a.sProoferPart == b.sProoferPart && a.nIndex == b.nIndex && a.nDfePort == b.nDfePort &&
           a.nUiPort == b.nUiPort;
}

void CheckName(std::u16string_view in_sText) {
    const std::u16string sName(in_sText);
    ProoferName parts;
    try {
        parts = ProoferName::Parse(sName);
    } catch (const CException& e) {
        FUZZ_CHECK(e.Code() == ERR_NOT_FOUND);
        FUZZ_CHECK(e.Params().count(0) == 1 && e.Params().at(0) == sName);
        // Only a "#" or ":" part can be refused.
        FUZZ_CHECK(sName.find(u'#') != std::u16string::npos ||
                   sName.find(u':') != std::u16string::npos);
        return;
    }
    FUZZ_CHECK(parts.sName == sName);
    FUZZ_CHECK(sName.compare(0, parts.sController.size(), parts.sController) == 0);
    FUZZ_CHECK(parts.nDfePort >= 1 && parts.nDfePort <= 65534);
    FUZZ_CHECK(parts.nUiPort == parts.nDfePort + 1);
    FUZZ_CHECK(parts.nIndex >= 0);
    switch (parts.mode) {
        case ProoferName::Mode::FirstProofer:
            FUZZ_CHECK(parts.sController == sName);
            FUZZ_CHECK(parts.nDfePort == ProoferName::kFirstDfePort && parts.nIndex == 0);
            break;
        case ProoferName::Mode::ByName:
            FUZZ_CHECK(parts.sController.size() + 1 + parts.sProoferPart.size() == sName.size());
            break;
        case ProoferName::Mode::ByIndex:
            FUZZ_CHECK(parts.nDfePort == ProoferName::kFirstDfePort + 2 * parts.nIndex);
            FUZZ_CHECK(sName.find(u'#') == parts.sController.size());
            break;
        case ProoferName::Mode::ByPort:
            FUZZ_CHECK(sName.find(u':') == parts.sController.size());
            break;
    }
    FUZZ_CHECK(SameParts(ProoferName::Parse(sName), parts));
    // The name's address and full name are built without trouble.
    const ProoferAddress address = ProoferAddress::OfName(parts, u"10.0.0.1");
    const std::u16string sFull = address.FullName();
    FUZZ_CHECK(sFull.compare(0, parts.sController.size(), parts.sController) == 0);
    if (!parts.sProoferPart.empty())
        (void)parts.PhantomName();
}

void CheckPhantom(std::u16string_view in_sText) {
    const std::u16string sName(in_sText);
    const ProoferAddress address = ProoferAddress::OfPhantom(sName, u"10.0.0.1", 30202);
    // Its parts are the name's, split at the first "/".
    FUZZ_CHECK(sName.compare(0, address.sController.size(), address.sController) == 0);
    FUZZ_CHECK(address.FullName().size() <= sName.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char16_t> narrow = tavrin_fuzz::WidenBytes(data, size);
    CheckName(tavrin_fuzz::View(narrow));
    CheckPhantom(tavrin_fuzz::View(narrow));
    const std::vector<char16_t> wide = tavrin_fuzz::PairsToUnits(data, size);
    CheckName(tavrin_fuzz::View(wide));
    return 0;
}
