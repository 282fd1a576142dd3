/*
 * Compares what a client sent with the expected form and collects every departure as a line of
 * text instead of stopping at the first. The XML checks first pass the root to Shape, which looks
 * at names and structure, and then look at single values with GuidAttribute and NonEmpty. Those
 * two skip an absent attribute, because Shape has already reported it. The discovery check works
 * on the fields of a binary record instead. No state is kept between calls.
 */
#include "RequestChecks.h"

#include <algorithm>
#include <initializer_list>

#include "platform/Text.h"

namespace sim::checks {
namespace {

std::string U8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

// The element's name, its required and optional attributes, and that it has no children
// unless `children` allows them.
void Shape(const plat::XmlElement& element, std::u16string_view name,
           std::initializer_list<std::u16string_view> required,
           std::initializer_list<std::u16string_view> optional,
           std::initializer_list<std::u16string_view> children, Problems& problems) {
    // With the wrong element the lists below do not apply, so this one problem stands for all that
    // would follow from it.
    if (element.Name() != name) {
        problems.push_back("element <" + U8(element.Name()) + "> where <" + U8(name) + "> belongs");
        return;
    }
    for (auto attribute : required) {
        if (!element.HasAttribute(attribute))
            problems.push_back("<" + U8(name) + "> lacks the attribute " + U8(attribute));
    }
    // An attribute is accepted when either list names it, so each further one gives a problem of
    // its own.
    for (const auto& [attribute, value] : element.Attributes()) {
        const bool known =
            std::find(required.begin(), required.end(), attribute) != required.end() ||
            std::find(optional.begin(), optional.end(), attribute) != optional.end();
        if (!known)
            problems.push_back("<" + U8(name) + "> carries an unexpected attribute " +
                               U8(attribute));
    }
    // Only names are compared here, not how often a child occurs; a caller that needs an exact
    // number must count for itself, as StatusRequest does.
    for (const plat::XmlElement& child : element.Children()) {
        if (std::find(children.begin(), children.end(), child.Name()) == children.end())
            problems.push_back("<" + U8(name) + "> holds an unexpected <" + U8(child.Name()) + ">");
    }
}

void GuidAttribute(const plat::XmlElement& element, std::u16string_view attribute,
                   Problems& problems) {
    const auto value = element.Attribute(attribute);
    if (value && !IsRegistryGuid(*value)) {
        problems.push_back(U8(attribute) + " '" + U8(*value) +
                           "' is not a GUID in registry form (braces, upper-case digits)");
    }
}

void NonEmpty(const plat::XmlElement& element, std::u16string_view attribute, Problems& problems) {
    const auto value = element.Attribute(attribute);
    if (value && value->empty())
        problems.push_back(U8(attribute) + " is empty");
}

}  // namespace

bool IsRegistryGuid(std::u16string_view text) {
    // 38 is 32 digits, 4 hyphens and 2 braces. Testing the length first keeps front, back and the
    // indexing below within the text, even when it is empty.
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        const char16_t ch = text[i];
        // The opening brace is at 0, so the first group fills 1 to 8 and its hyphen is at 9; three
        // groups of four put the others at 14, 19 and 24.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (ch != u'-')
                return false;
        } else if (!((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F'))) {
            return false;
        }
    }
    return true;
}

Problems VersionCheck(const plat::XmlElement& root) {
    Problems problems;
    // The type attribute need only be present; its value is not compared here.
    Shape(root, u"Request", {u"type", u"protocolGuid"}, {}, {}, problems);
    GuidAttribute(root, u"protocolGuid", problems);
    return problems;
}

Problems ListPhantomProofers(const plat::XmlElement& root) {
    Problems problems;
    Shape(root, u"Request", {u"type"}, {}, {}, problems);
    return problems;
}

Problems GetProoferCapabilities(const plat::XmlElement& root) {
    Problems problems;
    Shape(root, u"Request", {u"type", u"prooferName"}, {}, {}, problems);
    NonEmpty(root, u"prooferName", problems);
    return problems;
}

Problems CapabilitiesRequest(const plat::XmlElement& root) {
    Problems problems;
    Shape(root, u"ProoferCapabilitiesRequest", {u"protocolVersion", u"dfeName", u"language"}, {},
          {}, problems);
    GuidAttribute(root, u"protocolVersion", problems);
    NonEmpty(root, u"dfeName", problems);
    NonEmpty(root, u"language", problems);
    return problems;
}

Problems StatusRequest(const plat::XmlElement& root) {
    Problems problems;
    // ProofName and Proof are merely permitted here; that there is one of each is checked below.
    Shape(root, u"ProofStatusRequest", {u"guid"}, {}, {u"ProofName", u"Proof"}, problems);
    GuidAttribute(root, u"guid", problems);
    const auto name = root.Children(u"ProofName");
    const auto proof = root.Children(u"Proof");
    // Leaving here guards the uses of name[0] and proof[0] below, which need an element to exist.
    if (name.size() != 1 || proof.size() != 1) {
        problems.push_back("<ProofStatusRequest> must hold one <ProofName> and one <Proof>");
        return problems;
    }
    if (!name[0].Attributes().empty() || !name[0].Children().empty() || !name[0].Text().empty())
        problems.push_back("<ProofName> is not empty");
    Shape(proof[0], u"Proof", {u"guid"}, {}, {}, problems);
    GuidAttribute(proof[0], u"guid", problems);
    // This compares optional values: a guid missing on both sides counts as equal, and one missing
    // on a single side counts as different.
    if (proof[0].Attribute(u"guid") != root.Attribute(u"guid"))
        problems.push_back("the guid of <Proof> differs from the request's");
    return problems;
}

Problems DiscoveryRequest(const disc::DiscoveryRecord& record, size_t size, bool unicast) {
    Problems problems;
    // The fields are judged only in a record of full size; for another length this is the sole
    // problem reported.
    if (size != disc::kRecordSize) {
        problems.push_back("a request of " + std::to_string(size) + " bytes instead of 512");
        return problems;
    }
    if (record.requestOne() != 1)
        problems.push_back("bytes 4 to 7 hold " + std::to_string(record.requestOne()) +
                           " instead of 1");
    // The socket on which the request arrived decides which kind it must carry, so a multicast
    // kind on the unicast socket is a problem.
    const uint32_t expected = unicast ? disc::kRequestUnicast : disc::kRequestMulticast;
    if (record.requestKind() != expected) {
        problems.push_back(std::string(unicast ? "a unicast" : "a multicast") +
                           " request carries " + std::to_string(record.requestKind()) +
                           " in bytes 8 to 11 instead of " + std::to_string(expected));
    }
    if (record.replyPort() == 0)
        problems.push_back("the reply port is 0");
    const auto& bytes = record.bytes();
    // The fields checked above lie before byte 14; from there to the end the record must be zero.
    if (std::any_of(bytes.begin() + 14, bytes.end(), [](uint8_t b) { return b != 0; }))
        problems.push_back("bytes 14 to 511 are not all zero");
    return problems;
}

}  // namespace sim::checks
