// Colour table answers of a protocol-16 proofer's UI service, as a job with 8-bit data reads
// them: the "ColorTable" element's status, size, Base64 data and GUID, then the decoded bytes
// loaded by the colour component. Up to 2 documents (separated by NUL bytes) in turn.
#include <cstdint>

#include "FuzzSupport.h"
#include "frame/Exception.h"
#include "jobs/UiRequests16.h"
#include "platform/Errors.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavrin_fuzz::ForEachDocument(data, size, 2, [&](const plat::XmlDocument& document) {
        ColorTableAnswer answer;
        try {
            answer = ReadColorTableAnswer(document, u"Fuzz");
        } catch (const CException& e) {
            FUZZ_CHECK(e.Code() == ERR_COLOR_TABLE || e.Code() == ERR_OUT_OF_MEMORY);
            return;
        }
        // Accepted: at least one byte, never more than the characters can carry.
        FUZZ_CHECK(!answer.bytes.empty());
        try {
            (void)LoadColorTable(answer.bytes, u"Fuzz");
        } catch (const CException& e) {
            FUZZ_CHECK(e.Code() == ERR_COLOR_TABLE);
        } catch (const plat::CComError&) {
            // The colour component refused the bytes.
        }
    });
    return 0;
}
