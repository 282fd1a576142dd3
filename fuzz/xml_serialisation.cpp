// The DOM's serialiser: the input is a document. Once it parses, what the DOM writes for it
// (as a text and appended to bytes) is to the byte what libxml2's saver writes, whether the
// DOM wrote it itself or left it to libxml2; and what it wrote parses again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavrin_fuzz::InitializeEnvironment();
    plat::XmlDocument doc;
    try {
        doc = plat::XmlDocument::Parse(data, size);
    } catch (const plat::XmlParseError&) {
        return 0;
    }
    const std::string written = doc.Serialize();
    FUZZ_CHECK(written == doc.LibxmlSerializationForTesting());
    std::vector<uint8_t> bytes = {0x7F};
    doc.AppendSerialization(bytes);
    FUZZ_CHECK(bytes.size() == written.size() + 1 &&
               std::string(bytes.begin() + 1, bytes.end()) == written);
    FUZZ_CHECK(plat::XmlDocument::Parse(written).Serialize() == written);
    return 0;
}
