/*
 * Answers the requests of a controller's CSD service and pushes phantom proofer capabilities. The
 * constructor registers one callback per message type; OnRequest then picks a handler by the
 * document's root and type. The handlers validate first and stop on a refusal, then build the
 * answer and hand it to Answer with a fault, so an invalid request takes none. PhantomDocument
 * builds both the capabilities answer and the push, which keeps the two alike. Proofers,
 * subscribers and fault rules belong to the controller.
 */
#include "CsdService.h"

#include "ProtocolIds.h"
#include "RequestChecks.h"
#include "SimController.h"
#include "platform/Text.h"
#include "wire/MessageHeader.h"

namespace sim {
namespace {

constexpr std::u16string_view kResponseRoot = u"Response";
// Capabilities answers have this root on success and on error alike.
constexpr std::u16string_view kCapabilitiesRoot = u"ProoferCapabilitiesResponse";

std::string U8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

plat::XmlDocument StatusDocument(std::u16string_view root, bool status) {
    plat::XmlDocument document = plat::XmlDocument::Create(root);
    document.Root().SetAttribute(u"status", status);
    return document;
}

}  // namespace

CsdService::CsdService(SimController& controller, std::string where, ServiceContext context)
    : Service(msg::kServiceCSDP, std::move(where), context), m_controller(controller) {
    // The callbacks capture this, so the service must stay alive and at its address while they can
    // be called.
    Register(msg::kTypeXREQ, [this](const Exchange& e) { OnRequest(e); });
    Register(msg::kTypeXFIL, [this](const Exchange& e) { OnFileRequest(e); });
}

// The number is ignored, since CsdErrorDocument takes just a root and a text.
plat::XmlDocument CsdService::ErrorDocument(std::u16string_view responseRoot, int,
                                            std::u16string_view text) const {
    return CsdErrorDocument(responseRoot, text);
}

std::optional<Fault> CsdService::TakeFault(std::string_view exchange) {
    // Needs the sim:: prefix, as the member of the same name would hide the free function. Only
    // the controller's own rules are asked here; handlers that know the phantom use
    // TakePhantomFault.
    return sim::TakeFault({&m_controller.Faults()}, exchange);
}

void CsdService::OnRequest(const Exchange& exchange) {
    if (!exchange.document) {
        RejectIfInvalid(exchange, "XREQ", kResponseRoot, {"an \"XREQ\" without a document"});
        return;
    }
    const plat::XmlElement root = exchange.document.Root();
    const std::u16string type = root.AttributeOr(u"type", u"");
    // Root and type must both match. An addProofFile sent as "XREQ" matches no branch and is
    // rejected, because it is handled for "XFIL" alone.
    if (root.Name() == u"Request" && type == u"versionCheck") {
        OnVersionCheck(exchange);
    } else if (root.Name() == u"Request" && type == u"listPhantomProofers") {
        OnListPhantoms(exchange);
    } else if (root.Name() == u"Request" && type == u"getProoferCapabilities") {
        OnGetCapabilities(exchange);
    } else if (root.Name() == u"Request" && type == u"proofComplete") {
        OnProofComplete(exchange);
    } else {
        RejectIfInvalid(exchange, "XREQ", kResponseRoot,
                        {"<" + U8(root.Name()) + "> with type '" + U8(type) +
                         "' is no request of the CSD service"});
    }
}

void CsdService::OnVersionCheck(const Exchange& exchange) {
    const plat::XmlElement root = exchange.document.Root();
    if (RejectIfInvalid(exchange, "versionCheck", kResponseRoot, checks::VersionCheck(root)))
        return;
    // Dereferenced without a test, relying on VersionCheck having refused a request that lacks it.
    const std::u16string guid = *root.Attribute(u"protocolGuid");
    // An unknown version is still a valid request: it is answered with status false and an
    // errorText, not rejected.
    const bool known = guid == kCsdProtocolGuid;
    plat::XmlDocument document = StatusDocument(kResponseRoot, known);
    if (!known)
        document.Root().SetAttribute(u"errorText", u"Unsupported protocol version " + guid);
    Answer(exchange, "versionCheck", kResponseRoot, std::move(document), TakeFault("versionCheck"),
           known ? "status=true" : "status=false");
}

void CsdService::OnListPhantoms(const Exchange& exchange) {
    if (RejectIfInvalid(exchange, "listPhantomProofers", kResponseRoot,
                        checks::ListPhantomProofers(exchange.document.Root())))
        return;
    plat::XmlDocument document = StatusDocument(kResponseRoot, true);
    const auto names = m_controller.PhantomNames();
    for (const auto& name : names)
        document.Root().AppendChild(u"Proofer").SetAttribute(u"name", plat::Utf8ToUtf16(name));
    Answer(exchange, "listPhantomProofers", kResponseRoot, std::move(document),
           TakeFault("listPhantomProofers"), std::to_string(names.size()) + " phantom proofers");
}

plat::XmlDocument CsdService::PhantomDocument(const std::string& phantomName) const {
    const auto phantom = m_controller.FindPhantom(phantomName, nullptr);
    if (!phantom) {
        return CsdErrorDocument(kCapabilitiesRoot,
                                plat::Utf8ToUtf16("Unknown proofer " + phantomName));
    }
    plat::XmlDocument document = StatusDocument(kCapabilitiesRoot, true);
    // "Site/Proofer": the site plays the controller, the rest the proofer.
    const std::string& name = phantom->name;
    // Split at the first slash: "Lab/East/1" gives site "Lab" and proofer "East/1". Without a
    // slash, the whole name serves as both.
    const size_t slash = name.find('/');
    const std::string site = slash == std::string::npos ? name : name.substr(0, slash);
    const std::string proofer = slash == std::string::npos ? name : name.substr(slash + 1);
    phantom->capabilities.WriteProtocol17(document.Root(), plat::Utf8ToUtf16(proofer),
                                          plat::Utf8ToUtf16(site));
    return document;
}

void CsdService::OnGetCapabilities(const Exchange& exchange) {
    const plat::XmlElement root = exchange.document.Root();
    if (RejectIfInvalid(exchange, "getProoferCapabilities", kCapabilitiesRoot,
                        checks::GetProoferCapabilities(root)))
        return;
    const std::string name = U8(*root.Attribute(u"prooferName"));
    // The one call here that hands the controller a connection; PhantomDocument passes nullptr for
    // its own lookup.
    if (!m_controller.FindPhantom(name, exchange.connection)) {
        // With no phantom found there are no phantom rules to ask, so the fault comes from the
        // controller's.
        Answer(exchange, "getProoferCapabilities", kCapabilitiesRoot,
               CsdErrorDocument(kCapabilitiesRoot, plat::Utf8ToUtf16("Unknown proofer " + name)),
               TakeFault("getProoferCapabilities"), "unknown proofer");
        return;
    }
    Answer(exchange, "getProoferCapabilities", kCapabilitiesRoot, PhantomDocument(name),
           m_controller.TakePhantomFault(name, "getProoferCapabilities"), name);
}

void CsdService::PushPhantom(const std::string& phantomName) {
    // Built once and shared by all subscribers, while the fault is taken anew for each connection,
    // so one may get a spoiled push and the next a normal one.
    const plat::XmlDocument document = PhantomDocument(phantomName);
    for (const auto& connection : m_controller.PhantomSubscribers(phantomName)) {
        Push(*connection, msg::kTypeXREQ, document,
             m_controller.TakePhantomFault(phantomName, "push"), phantomName);
    }
}

}  // namespace sim
