/*
 * Speaks protocol 17 with a controller: tests whether it knows the protocol, keeps the
 * capabilities record current and asks for the state of proofs. Probe uses a connection of its
 * own, while the other questions go over the monitor's connection. An answer reaches
 * TakeCapabilities as a document or an outline; it settles which protocol identifier to ask with
 * and whether polling can stop, then ReadCapabilities merges the sections under the capabilities
 * lock. The identifier flag and the polling flag are atomic, because both the monitor thread and
 * the receive thread can bring capabilities in.
 */
#include "monitors/ProoferMonitor17.h"

#include <array>
#include <utility>

#include "frame/ErrorMap.h"
#include "frame/ProoferName.h"
#include "jobs/JobQueuing17.h"
#include "monitors/AnswerRefusal.h"
#include "platform/HostName.h"
#include "platform/Text.h"
#include "platform/VariantConversion.h"
#include "wire/MessageHeader.h"

namespace {

// Proof states by the controller's status names (the public ProofStatus values).
constexpr std::array<std::pair<std::u16string_view, int>, 7> kProofStatusTable{{
    {u"notFound", 0},
    {u"downloading", 1},
    {u"downloaded", 2},
    {u"processing", 3},
    {u"placedOnSheet", 4},
    {u"printing", 5},
    {u"printed", 6},
}};

plat::GUID GuidFromRegistryText(std::u16string_view in_sText) {
    return plat::GuidFromText(in_sText);
}

// The family name is compared exactly, and a family not listed here falls through to the last
// type. The halftone type uses the constant of CMonitorCapabilities, so the record and this
// mapping share one spelling.
std::u16string ProoferTypeOfFamily(std::u16string_view in_sFamily) {
    if (in_sFamily == u"Tollmere")
        return u"MDA";
    if (in_sFamily == u"Corvane")
        return std::u16string(CMonitorCapabilities::kHalftone);
    return u"DOD";
}

}  // namespace

// The GUID is parsed once, on the first call; initialising a local static is thread-safe, and the
// returned reference stays valid afterwards.
const plat::GUID& CProoferMonitor17::NewerProtocolId() {
    static const plat::GUID id = GuidFromRegistryText(u"{266A9559-A2EA-4536-938A-AFF87DE6114D}");
    return id;
}

const plat::GUID& CProoferMonitor17::OlderProtocolId() {
    static const plat::GUID id = GuidFromRegistryText(u"{D6B80FB6-F5BD-4c4c-97A6-B378AA2BA819}");
    return id;
}

CProoferMonitor17::CProoferMonitor17(const ProoferAddress& in_address,
                                     ProoferChangedCallback in_pProoferChangedCallback,
                                     void* in_pProoferChangedArg)
    : CProoferMonitor(in_address, in_pProoferChangedCallback, in_pProoferChangedArg) {}

// The flag is read anew for each request, so the request that follows a switch in TakeCapabilities
// already carries the older identifier.
const plat::GUID& CProoferMonitor17::GetProtocolVersionId() const {
    return m_bOlderProtocolId.load() ? OlderProtocolId() : NewerProtocolId();
}

// An unknown name gives nullopt rather than 0, because 0 is itself a state (notFound). That lets
// ReadProofStatus ignore the progress of a state it does not know.
std::optional<int> CProoferMonitor17::ProofStatusFromName(std::u16string_view in_sStatus) {
    for (const auto& [sName, nStatus] : kProofStatusTable) {
        if (sName == in_sStatus)
            return nStatus;
    }
    return std::nullopt;
}

// The type can change with each answer taken in, so it is read under the lock. The changed
// callback may call this, since it runs with that lock released.
bool CProoferMonitor17::IsHalftone() const {
    plat::CAutoLock lock(m_csCapabilities);
    return m_capabilities.IsHalftone();
}

// The identifier is a parameter because the two callers differ: Probe sends the older one, while
// the running monitor sends the one it has settled on.
plat::XmlDocument CProoferMonitor17::InternalProoferCapabilitiesRequest(
    const plat::GUID& in_protocolId) {
    plat::XmlDocument document = plat::XmlDocument::Create(u"ProoferCapabilitiesRequest");
    plat::XmlElement root = document.Root();
    root.SetAttribute(u"protocolVersion", plat::GuidToString(in_protocolId));
    root.SetAttribute(u"dfeName", plat::LocalHostName());
    root.SetAttribute(u"language", GetCurrentLanguage());
    return document;
}

plat::XmlDocument CProoferMonitor17::ProoferCapabilitiesRequest() {
    return InternalProoferCapabilitiesRequest(GetProtocolVersionId());
}

CProoferMonitor17::ProbeAnswer CProoferMonitor17::ReadProbeAnswer(
    const plat::XmlDocument& in_answer, const std::u16string& in_sProofer) {
    // Refusals are sorted out first. A refusal read as an ordinary answer could lack
    // protocolVersion and pass for a proofer of the older generation.
    if (const std::optional<AnswerRefusal> refusal = AnswerRefusal::Of(in_answer))
        refusal->Throw(u"Compatibility request", in_sProofer);
    ProbeAnswer answer;
    const plat::XmlElement root = in_answer.Root();
    if (const plat::XmlElement proofer = root.Find(u"Proofer")) {
        answer.sFriendlyName = proofer.AttributeOr(u"friendlyName", u"");
        // A missing controllerName falls back to the friendly name, so a lone friendlyName "P1"
        // yields "P1" for both. An attribute that is present but empty is kept as empty. Without a
        // Proofer element both names stay empty.
        if (const std::optional<std::u16string> controller = proofer.Attribute(u"controllerName"))
            answer.sControllerName = *controller;
        else
            answer.sControllerName = answer.sFriendlyName;
    }
    // Only the presence of the attribute decides; its value is not compared with either
    // identifier.
    answer.bCompatible = root.HasAttribute(u"protocolVersion");
    return answer;
}

// Asks one question on a temporary connection and disconnects on every way out. COM errors leave
// as CException, other errors unchanged. It waits for at most the short time-out once connected.
CProoferMonitor17::ProbeAnswer CProoferMonitor17::Probe(const ProoferAddress& in_address) {
    FUNCTION_TRACE();
    const std::u16string sProofer = in_address.FullName();
    CXMLConnection connection(msg::kServiceBRSQ);
    // Closed in every case; a failed close changes nothing.
    const auto disconnect = [&connection] {
        // An exception from Disconnect is swallowed, so it can neither spoil a good answer nor
        // replace the error being passed on by the handlers below.
        try {
            connection.Disconnect();
        } catch (...) {
        }
    };
    try {
        connection.Connect(u"", u"", in_address.sHost, in_address.nDfePort, true);
        // The older identifier is sent on purpose: as TakeCapabilities shows, a controller asked
        // with the newer one may answer without protocolVersion and still speak this protocol,
        // which would look like a failed test here.
        const plat::XmlDocument request = InternalProoferCapabilitiesRequest(OlderProtocolId());
        const uint32_t nTimeout = GetMonitorTimeouts().nShortMs;
        const plat::XmlDocument response =
            connection.SendAndWait(msg::kTypePCAP, &request, nTimeout);
        if (!response) {
            plat::WLine where;
            where << in_address.sHost << u':' << in_address.nDfePort;
            LOG_WARNING(u"Did not receive a response document from ", where.str());
            // The connection broke off (closed, or an answer that cannot be read): its error.
            ThrowWhenReceiveEnded(connection);
            // Reached only while the receive thread still runs, so the connection holds and the
            // controller merely stayed silent for too long.
            throw TAVRIN_EXCEPTION(ERR_TIMEOUT).SetParam(0, sProofer);
        }
        const ProbeAnswer answer = ReadProbeAnswer(response, sProofer);
        const std::u16string sDisplayName =
            ProoferName::Join(answer.sControllerName, answer.sFriendlyName);
        if (answer.bCompatible)
            LOG_DEBUG(sDisplayName, u" is compatible with new protocol");
        else
            LOG_DEBUG(sDisplayName, u" is not compatible with new protocol, using old protocol");
        disconnect();
        return answer;
    } catch (const plat::CComError& e) {
        disconnect();
        throw TAVRIN_COM_ERROR_TO_EXCEPTION(e);
    } catch (...) {
        disconnect();
        throw;
    }
}

// Decides from protocolVersion and the identifier flag what an answer means. No version while
// asking with the newer identifier: the flag is set and false asks for a repeat, with nothing
// read. No version with the older identifier: the answer is read as it is. A version with the
// newer identifier: polling is switched off and the answer read. A version with the older
// identifier: it is read and polling goes on.
template <class Document>
bool CProoferMonitor17::TakeCapabilities(const Document& in_document) {
    const bool bHasVersion = in_document.Root().HasAttribute(u"protocolVersion");
    if (!bHasVersion) {
        bool bWasOlder = false;
        // The exchange succeeds for one caller only. If two answers without a version arrive on
        // different threads, one triggers the repeat and the other is read normally.
        if (m_bOlderProtocolId.compare_exchange_strong(bWasOlder, true))
            return false;  // asked with the newer identifier: ask again with the older one
    } else if (!m_bOlderProtocolId.load()) {
        m_bRequestCapabilities.store(false);
    }
    return InternalProcessProoferCapabilities(in_document);
}

bool CProoferMonitor17::ProcessProoferCapabilities(const plat::XmlDocument& in_document) {
    return TakeCapabilities(in_document);
}

bool CProoferMonitor17::ProcessProoferCapabilities(const plat::XmlOutline& in_outline) {
    return TakeCapabilities(in_outline);
}

// Builds the whole entry before MergeSection merges it, so an entry that fails halfway leaves
// nothing in the record. Unlike protocol 16, the GUID comes from the controller, and calibrated
// and certified are separate values.
template <class Element>
CMediaConfiguration CProoferMonitor17::ReadMediaConfiguration(const Element& in_element) {
    CMediaConfiguration configuration;
    configuration.m_guid = RequiredGuid(in_element, u"guid");
    configuration.m_sFriendlyName = RequiredText(in_element, u"friendlyName");
    configuration.m_sInk = RequiredText(in_element, u"ink");
    configuration.m_sMedia = RequiredText(in_element, u"media");
    configuration.m_sScreening = RequiredText(in_element, u"screening");
    configuration.m_bIsCalibrated = RequiredBool(in_element, u"isCalibrated");
    configuration.m_bIsCertified = RequiredBool(in_element, u"isCertified");
    double dWidth = RequiredDouble(in_element, u"resWidth");
    double dHeight = RequiredDouble(in_element, u"resHeight");
    // Any unit other than "dpi" is taken as dots per millimetre, and an inch has 25.4 of them: 60
    // becomes 1524 dots per inch. The conversion has to come before SetResolution, which checks
    // the final values.
    if (RequiredAttributeValue(in_element, u"resUnits") != u"dpi") {
        dWidth *= 25.4;
        dHeight *= 25.4;
    }
    configuration.m_bResFastScanIsWidth = RequiredBool(in_element, u"resFastScanIsWidth");
    configuration.SetResolution(dWidth, dHeight);  // refuses values that are no resolution
    configuration.m_nResolutionUnits = 0;
    return configuration;
}

// All five flags are required here, where the protocol-16 reader fills in defaults, and the need
// for profile information is stated by the controller rather than derived from certifiable.
template <class Element>
CLayout CProoferMonitor17::ReadLayout(const Element& in_element) {
    CLayout layout = ReadLayoutCell(in_element);
    layout.m_bAllowTiling = RequiredBool(in_element, u"allowTiling");
    layout.m_bAllowOffset = RequiredBool(in_element, u"allowOffset");
    layout.m_bAllowImpositions = RequiredBool(in_element, u"allowImpositions");
    layout.m_bIsCertifiable = RequiredBool(in_element, u"isCertifiable");
    layout.m_bRequiresProfileInfo = RequiredBool(in_element, u"requiresProfileInfo");
    return layout;
}

// Reads both forms of an answer with one body, so a document and an outline give the same record.
// A section that is absent leaves its part of the record alone, so a pushed document may carry
// only some of them.
template <class Element>
bool CProoferMonitor17::ReadCapabilities(const Element& root) {
    return TakeResponse([&](SkippedEntries& io_skipped) {
        CMonitorCapabilities& caps = m_capabilities;
        bool bChanged = false;
        if (const Element proofer = root.FirstChild(u"Proofer")) {
            // Both attributes are read before either update, so a Proofer element that fails on
            // its product does not leave a new type beside the old product. Such a failure ends
            // the whole document.
            const std::u16string sType = ProoferTypeOfFamily(RequiredText(proofer, u"family"));
            const std::u16string sProduct = RequiredText(proofer, u"product");
            bChanged |= caps.UpdateProoferType(sType);
            bChanged |= caps.UpdateProduct(sProduct);
        }
        if (const Element section = root.FirstChild(u"MediaConfigurations")) {
            bChanged |=
                MergeSection(caps, kMediaConfigurationList, section.Children(u"MediaConfiguration"),
                             &ReadMediaConfiguration<Element>,
                             u"Skipping over corrupted media configuration", io_skipped);
        }
        if (const Element section = root.FirstChild(u"ICCProfiles")) {
            bChanged |= MergeSection(
                caps, kICCProfileList, section.Children(u"ICCProfile"),
                [](const Element& element) { return ReadICCProfile(element, true); },
                u"Skipping over corrupted ICC profile", io_skipped);
        }
        if (const Element section = root.FirstChild(u"Layouts")) {
            // The default layout is taken outside the per-entry handling: an error in it ends the
            // document, while a layout that cannot be read is only left out.
            bChanged |=
                caps.UpdateDefaultLayout(DefaultLayoutOf(section, u"defaultLayout", u"Layout"));
            bChanged |=
                MergeSection(caps, kLayoutList, section.Children(u"Layout"), &ReadLayout<Element>,
                             u"Skipping over corrupted layout", io_skipped);
        }
        return bChanged;
    });
}

bool CProoferMonitor17::InternalProcessProoferCapabilities(const plat::XmlDocument& in_document) {
    return ReadCapabilities(in_document.Root());
}

bool CProoferMonitor17::InternalProcessProoferCapabilities(const plat::XmlOutline& in_outline) {
    return ReadCapabilities(in_outline.Root());
}

// Expects the start lock to be held, as QueryProofStatus does, so that the monitor thread does not
// replace m_connection during the question.
int CProoferMonitor17::GetProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent) {
    FUNCTION_TRACE();
    // A monitor whose connection broke off is started again (and asks for its capabilities)
    // before it is asked anything else.
    EnsureRunning();
    const std::u16string sGuid = plat::GuidToString(in_proofGuid);
    plat::XmlDocument request = plat::XmlDocument::Create(u"ProofStatusRequest");
    plat::XmlElement root = request.Root();
    root.SetAttribute(u"guid", sGuid);
    (void)root.AppendChild(u"ProofName");
    // The proof's GUID is sent twice, on the root and on the Proof element, next to an empty
    // ProofName.
    root.AppendChild(u"Proof").SetAttribute(u"guid", sGuid);

    const plat::XmlDocument response =
        m_connection.SendAndWait(msg::kTypePRFS, &request, GetMonitorTimeouts().nShortMs);
    if (!response) {
        LOG_ERROR(u"Failed retrieving proof status");
        // When the connection broke, this throws the error that ended it, which says more than the
        // general one below. It returns when the controller simply did not answer in time.
        ThrowWhenReceiveEnded(m_connection);
        throw TAVRIN_EXCEPTION(ERR_PROOF_STATUS).SetParam(0, GetName());
    }
    return ReadProofStatus(response, GetName(), out_nPercent);
}

// Gives 0 with percent 0 when the answer has no Proof element, no status or an unknown status. A
// status "printing" with progress "40" gives 5 and 40. A refusal throws instead of passing for
// notFound.
int CProoferMonitor17::ReadProofStatus(const plat::XmlDocument& in_answer,
                                       const std::u16string& in_sProofer, int& out_nPercent) {
    if (const std::optional<AnswerRefusal> refusal = AnswerRefusal::Of(in_answer))
        refusal->Throw(u"Proof status request", in_sProofer);
    out_nPercent = 0;
    int nStatus = 0;
    if (const plat::XmlElement proof = in_answer.Root().Find(u"Proof")) {
        if (const std::optional<std::u16string> sStatus = proof.Attribute(u"status")) {
            if (const std::optional<int> nKnown = ProofStatusFromName(*sStatus)) {
                // Progress is required only beside a known status. It is read before either result
                // is set, so a failure here leaves the percent at 0.
                const int nPercent = RequiredInt(proof, u"progress");
                nStatus = *nKnown;
                out_nPercent = nPercent;
            }
        }
    }
    return nStatus;
}

// No calibration check is made here, unlike protocol 16. No lock is held either, since
// GetJobTarget does its own locking.
CJobQueuingRef CProoferMonitor17::CreateJobQueuing(const CProofRequest& in_request) const {
    return CJobQueuing17::Create(GetJobTarget(in_request.ColorSettings.MediaConfigGuid),
                                 in_request);
}
