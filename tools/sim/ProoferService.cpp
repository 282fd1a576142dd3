/*
 * Answers a proofer's capabilities and status requests and pushes capabilities to the connections
 * that subscribed. The constructors choose the handlers by protocol, while proofs, subscribers and
 * simulated faults are kept by SimProofer. A capabilities request is checked, a protocol-17 client
 * is subscribed with its identifier, and the answer is built from that identifier.
 * PushCapabilities later builds its documents the same way, so a push has the form of the first
 * answer.
 */
#include "ProoferService.h"

#include "ProtocolIds.h"
#include "RequestChecks.h"
#include "SimProofer.h"
#include "platform/Text.h"
#include "wire/MessageHeader.h"

namespace sim {
namespace {

constexpr std::u16string_view kCapabilitiesRoot = u"ProoferCapabilitiesResponse";
constexpr std::u16string_view kStatusRoot = u"ProofStatusResponse";

}  // namespace

ProoferService::ProoferService(SimProofer& proofer, std::string where, ServiceContext context)
    : Service(msg::kServiceBRSQ, std::move(where), context), m_proofer(proofer) {
    // Served whatever the protocol, since clients of both generations ask for capabilities. The
    // handlers capture `this`, so the service must outlive them.
    Register(msg::kTypePCAP, [this](const Exchange& e) { OnCapabilities(e); });
    if (m_proofer.Protocol() == 17) {
        Register(msg::kTypePRFS, [this](const Exchange& e) { OnStatus(e); });
        Register(msg::kTypePRF, [this](const Exchange& e) { OnProofRequest(e); });
        Register(msg::kTypePRFD, [this](const Exchange& e) { OnProofData(e); });
        Register(msg::kTypePRFC, [this](const Exchange& e) { OnProofComplete(e); });
    } else {
        // The older protocol: proofs without a status query or a completion request.
        Register(msg::kTypePRF, [this](const Exchange& e) { OnProofRequest(e); });
        Register(msg::kTypePRFD, [this](const Exchange& e) { OnProofData(e); });
        DeclareUnserved(msg::kTypePRFS);
        DeclareUnserved(msg::kTypePRFC);
    }
}

plat::XmlDocument ProoferService::ErrorDocument(std::u16string_view responseRoot, int number,
                                                std::u16string_view text) const {
    return ProoferErrorDocument(responseRoot, number, text);
}

std::optional<Fault> ProoferService::TakeFault(std::string_view exchange) {
    // The faults belong to the proofer, so its DFE service and its UI service draw on the same
    // ones.
    return m_proofer.TakeFault(exchange);
}

plat::XmlDocument ProoferService::CapabilitiesDocument(
    const std::optional<std::u16string>& identifier) const {
    plat::XmlDocument document = plat::XmlDocument::Create(kCapabilitiesRoot);
    // One copy is taken for the whole document, so its parts describe the same state even if the
    // proofer is changed meanwhile.
    const Capabilities capabilities = m_proofer.GetCapabilities();
    if (!identifier) {
        capabilities.WriteWorkflow(document.Root());
        return document;
    }
    // Only the newer identifier can be ignored. The answer is then still the protocol-17 document
    // but without protocolVersion; the older identifier is echoed in any case.
    const bool ignored = *identifier == kNewerProtocolGuid && !m_proofer.AcceptsNewerIdentifier();
    if (!ignored)
        document.Root().SetAttribute(u"protocolVersion", *identifier);
    capabilities.WriteProtocol17(document.Root(), plat::Utf8ToUtf16(m_proofer.Name()),
                                 plat::Utf8ToUtf16(m_proofer.ControllerName()));
    return document;
}

void ProoferService::OnCapabilities(const Exchange& exchange) {
    // A bare request (no body) is the protocol-16 form and gets the Workflow document from
    // either generation; a request document is checked first. Protocol-16 proofers answer
    // the Workflow document whatever the request carries.
    std::optional<std::u16string> identifier;
    if (exchange.document) {
        const plat::XmlElement root = exchange.document.Root();
        auto problems = checks::CapabilitiesRequest(root);
        const auto version = root.Attribute(u"protocolVersion");
        // The order matters: the attribute is dereferenced only when CapabilitiesRequest found no
        // problem, which relies on that check reporting a missing protocolVersion.
        if (problems.empty() && *version != kNewerProtocolGuid && *version != kOlderProtocolGuid)
            problems.push_back("protocolVersion " + plat::Utf16ToUtf8(*version) +
                               " is neither protocol-17 identifier");
        // Returning here keeps a rejected request from subscribing its connection.
        if (RejectIfInvalid(exchange, "capabilities", kCapabilitiesRoot, problems))
            return;
        // For a protocol-16 proofer the identifier stays empty even after a valid document, which
        // leads to the Workflow document and no subscription.
        if (m_proofer.Protocol() == 17)
            identifier = *version;
    }
    // Protocol-17 clients are promised pushes; the older protocol polls.
    if (identifier)
        m_proofer.Subscribe(exchange.connection, identifier);
    Answer(exchange, "capabilities", kCapabilitiesRoot, CapabilitiesDocument(identifier),
           TakeFault("capabilities"),
           identifier ? "protocol-17 capabilities" : "Workflow document");
}

void ProoferService::OnStatus(const Exchange& exchange) {
    // Unlike a capabilities request, a status request has no bare form: without a document there
    // is no GUID to look up.
    if (!exchange.document) {
        RejectIfInvalid(exchange, "status", kStatusRoot, {"a status request without a document"});
        return;
    }
    const plat::XmlElement root = exchange.document.Root();
    if (RejectIfInvalid(exchange, "status", kStatusRoot, checks::StatusRequest(root)))
        return;
    // Dereferenced without a test, relying on StatusRequest to have rejected a request that has no
    // guid.
    const std::u16string guid = *root.Attribute(u"guid");
    const auto state = m_proofer.FindProof(guid);
    plat::XmlDocument document = plat::XmlDocument::Create(kStatusRoot);
    document.Root().SetAttribute(u"guid", guid);
    plat::XmlElement proof = document.Root().AppendChild(u"Proof");
    proof.SetAttribute(u"guid", guid);
    // An unknown GUID is no error: the client gets a normal answer with status "notFound" and
    // progress "0".
    proof.SetAttribute(u"status", state ? state->status : u"notFound");
    proof.SetAttribute(u"progress", state ? state->progress : u"0");
    Answer(exchange, "status", kStatusRoot, std::move(document), TakeFault("status"),
           state ? plat::Utf16ToUtf8(state->status) : "notFound");
}

void ProoferService::PushCapabilities() {
    for (const auto& subscriber : m_proofer.LiveSubscribers()) {
        // The subscriber does not keep its connection alive. The locked pointer does so for the
        // length of this push, and a connection that is gone is skipped.
        const auto connection = subscriber.connection.lock();
        if (!connection)
            continue;
        // The document is built anew for each subscriber because their identifiers can differ. The
        // fault is also asked for each time, so it can strike one push and spare the next.
        Push(*connection, msg::kTypePCAP, CapabilitiesDocument(subscriber.identifier),
             TakeFault("push"), "capabilities");
    }
}

UiService::UiService(SimProofer& proofer, std::string where, ServiceContext context)
    : Service(msg::kServiceUSER, std::move(where), context), m_proofer(proofer) {
    // Only protocol-16 proofers answer UI requests; for the others the type is declared as
    // unserved.
    if (m_proofer.Protocol() == 16)
        Register(msg::kTypeXREQ, [this](const Exchange& e) { OnRequest(e); });
    else
        DeclareUnserved(msg::kTypeXREQ);
    // Holds for both protocols: proofs go to the DFE port, which ProoferService serves.
    DeclareUnserved(msg::kTypePRF);
}

plat::XmlDocument UiService::ErrorDocument(std::u16string_view responseRoot, int number,
                                           std::u16string_view text) const {
    return ProoferErrorDocument(responseRoot, number, text);
}

std::optional<Fault> UiService::TakeFault(std::string_view exchange) {
    return m_proofer.TakeFault(exchange);
}

}  // namespace sim
