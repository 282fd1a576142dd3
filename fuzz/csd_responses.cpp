// The answers of a controller's CSD service, as its controller info's CSD monitor reads them:
// up to kMaxDocuments documents separated by NUL bytes (a document cannot contain one), each
// taken as an answer to the version check and as a phantom proofer list. No connection is
// made; the documents are what the connection would have handed over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "discovery/ControllerInfo.h"
#include "platform/Errors.h"
#include "platform/Xml.h"

namespace {

constexpr size_t kMaxDocuments = 3;

// Whether the answer is accepted; none when its status is no truth value.
std::optional<bool> Accepted(const plat::XmlDocument& in_answer) {
    try {
        return CsdAnswerAccepted(in_answer, u"Protocol version check");
    } catch (const plat::CComError&) {
        return std::nullopt;
    }
}

void CheckAnswer(const plat::XmlDocument& in_answer) {
    const std::optional<bool> accepted = Accepted(in_answer);
    // Only a status decides, and it decides the same way every time.
    if (!accepted || *accepted)
        FUZZ_CHECK(in_answer.Root().HasAttribute(u"status"));
    FUZZ_CHECK(Accepted(in_answer) == accepted);
}

void CheckList(const plat::XmlDocument& in_list) {
    const PhantomNames names = ReadPhantomList(in_list);
    const std::vector<plat::XmlElement> proofers = in_list.Root().Children(u"Proofer");
    FUZZ_CHECK(names.size() <= proofers.size());
    std::vector<std::u16string> listed;
    for (const plat::XmlElement& proofer : proofers) {
        std::u16string sName = proofer.AttributeOr(u"name", u"");
        if (!sName.empty())
            FUZZ_CHECK(names.count(sName) == 1);
        listed.push_back(std::move(sName));
    }
    // Every name is one of the list exactly as it is written there.
    for (const std::u16string& sName : names) {
        FUZZ_CHECK(!sName.empty());
        FUZZ_CHECK(std::find(listed.begin(), listed.end(), sName) != listed.end());
    }
    FUZZ_CHECK(ReadPhantomList(in_list) == names);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    // No answer at all is a refusal.
    FUZZ_CHECK(Accepted(plat::XmlDocument()) == false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavrin_fuzz::ForEachDocument(data, size, kMaxDocuments, [](const plat::XmlDocument& document) {
        CheckAnswer(document);
        CheckList(document);
    });
    return 0;
}
