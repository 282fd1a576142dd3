#include "monitors/ProoferMonitor17.h"

#include <array>
#include <utility>

#include "frame/ErrorMap.h"
#include "frame/ProoferName.h"
#include "jobs/JobQueuing17.h"
#include "platform/HostName.h"
#include "platform/Text.h"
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

std::u16string ProoferTypeOfFamily(std::u16string_view in_sFamily) {
    if (in_sFamily == u"Tollmere")
        return u"MDA";
    if (in_sFamily == u"Corvane")
        return std::u16string(CMonitorCapabilities::kHalftone);
    return u"DOD";
}

}  // namespace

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

const plat::GUID& CProoferMonitor17::GetProtocolVersionId() const {
    return m_bOlderProtocolId.load() ? OlderProtocolId() : NewerProtocolId();
}

std::optional<int> CProoferMonitor17::ProofStatusFromName(std::u16string_view in_sStatus) {
    for (const auto& [sName, nStatus] : kProofStatusTable) {
        if (sName == in_sStatus)
            return nStatus;
    }
    return std::nullopt;
}

bool CProoferMonitor17::IsHalftone() const {
    plat::CAutoLock lock(m_csCapabilities);
    return m_capabilities.IsHalftone();
}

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

bool CProoferMonitor17::IsCompatible(const std::u16string& in_sHost, int in_nPort,
                                     std::u16string& out_sControllerName,
                                     std::u16string& out_sFriendlyName) {
    FUNCTION_TRACE();
    out_sControllerName.clear();
    out_sFriendlyName.clear();
    CXMLConnection connection(msg::kServiceBRSQ);
    bool bCompatible = false;
    try {
        connection.Connect(u"", u"", in_sHost, in_nPort, true);
        const plat::XmlDocument request = InternalProoferCapabilitiesRequest(OlderProtocolId());
        const plat::XmlDocument response =
            connection.SendAndWait(msg::kTypePCAP, &request, GetMonitorTimeouts().nShortMs);
        if (!response) {
            plat::WLine where;
            where << in_sHost << u':' << in_nPort;
            LOG_WARNING(u"Did not receive a response document from ", where.str());
        } else {
            const plat::XmlElement root = response.Root();
            if (const plat::XmlElement proofer = root.Find(u"Proofer")) {
                out_sFriendlyName = proofer.AttributeOr(u"friendlyName", u"");
                if (const std::optional<std::u16string> controller =
                        proofer.Attribute(u"controllerName"))
                    out_sControllerName = *controller;
                else
                    out_sControllerName = out_sFriendlyName;
            }
            const std::u16string sDisplayName =
                ProoferName::Join(out_sControllerName, out_sFriendlyName);
            bCompatible = root.HasAttribute(u"protocolVersion");
            if (bCompatible)
                LOG_DEBUG(sDisplayName, u" is compatible with new protocol");
            else
                LOG_DEBUG(sDisplayName,
                          u" is not compatible with new protocol, using old protocol");
        }
    } catch (const CException& e) {
        LOG_WARNING(u"Ignoring exception: ", e.GetMessage());
        bCompatible = false;
    } catch (const plat::CComError& e) {
        const CException converted = TAVRIN_COM_ERROR_TO_EXCEPTION(e);
        LOG_WARNING(u"Ignoring exception: ", converted.GetMessage());
        bCompatible = false;
    }
    try {
        connection.Disconnect();
    } catch (...) {
        // The test has its answer; a failed close changes nothing.
    }
    return bCompatible;
}

bool CProoferMonitor17::ProcessProoferCapabilities(const plat::XmlDocument& in_document) {
    const bool bHasVersion = in_document.Root().HasAttribute(u"protocolVersion");
    if (!bHasVersion) {
        bool bWasOlder = false;
        if (m_bOlderProtocolId.compare_exchange_strong(bWasOlder, true))
            return false;  // asked with the newer identifier: ask again with the older one
    } else if (!m_bOlderProtocolId.load()) {
        m_bRequestCapabilities.store(false);
    }
    return InternalProcessProoferCapabilities(in_document);
}

CMediaConfiguration CProoferMonitor17::ReadMediaConfiguration(const plat::XmlElement& in_element) {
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
    if (RequiredText(in_element, u"resUnits") != u"dpi") {
        dWidth *= 25.4;
        dHeight *= 25.4;
    }
    configuration.m_bResFastScanIsWidth = RequiredBool(in_element, u"resFastScanIsWidth");
    configuration.SetResolution(dWidth, dHeight);  // refuses values that are no resolution
    configuration.m_nResolutionUnits = 0;
    return configuration;
}

CLayout CProoferMonitor17::ReadLayout(const plat::XmlElement& in_element) {
    CLayout layout = ReadLayoutCell(in_element);
    layout.m_bAllowTiling = RequiredBool(in_element, u"allowTiling");
    layout.m_bAllowOffset = RequiredBool(in_element, u"allowOffset");
    layout.m_bAllowImpositions = RequiredBool(in_element, u"allowImpositions");
    layout.m_bIsCertifiable = RequiredBool(in_element, u"isCertifiable");
    layout.m_bRequiresProfileInfo = RequiredBool(in_element, u"requiresProfileInfo");
    return layout;
}

bool CProoferMonitor17::InternalProcessProoferCapabilities(const plat::XmlDocument& in_document) {
    const plat::XmlElement root = in_document.Root();
    return TakeResponse([&](SkippedEntries& io_skipped) {
        CMonitorCapabilities& caps = m_capabilities;
        bool bChanged = false;
        if (const plat::XmlElement proofer = root.Find(u"Proofer")) {
            const std::u16string sType = ProoferTypeOfFamily(RequiredText(proofer, u"family"));
            const std::u16string sProduct = RequiredText(proofer, u"product");
            bChanged |= caps.UpdateProoferType(sType);
            bChanged |= caps.UpdateProduct(sProduct);
        }
        if (const plat::XmlElement section = root.Find(u"MediaConfigurations")) {
            bChanged |=
                MergeSection(caps, kMediaConfigurationList, section.Children(u"MediaConfiguration"),
                             &ReadMediaConfiguration,
                             u"Skipping over corrupted media configuration", io_skipped);
        }
        if (const plat::XmlElement section = root.Find(u"ICCProfiles")) {
            bChanged |= MergeSection(
                caps, kICCProfileList, section.Children(u"ICCProfile"),
                [](const plat::XmlElement& element) { return ReadICCProfile(element, true); },
                u"Skipping over corrupted ICC profile", io_skipped);
        }
        if (const plat::XmlElement section = root.Find(u"Layouts")) {
            bChanged |= caps.UpdateDefaultLayout(RequiredGuid(section, u"defaultLayout"));
            bChanged |= MergeSection(caps, kLayoutList, section.Children(u"Layout"), &ReadLayout,
                                     u"Skipping over corrupted layout", io_skipped);
        }
        return bChanged;
    });
}

int CProoferMonitor17::GetProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent) {
    FUNCTION_TRACE();
    const std::u16string sGuid = plat::GuidToString(in_proofGuid);
    plat::XmlDocument request = plat::XmlDocument::Create(u"ProofStatusRequest");
    plat::XmlElement root = request.Root();
    root.SetAttribute(u"guid", sGuid);
    (void)root.AppendChild(u"ProofName");
    root.AppendChild(u"Proof").SetAttribute(u"guid", sGuid);

    const plat::XmlDocument response =
        m_connection.SendAndWait(msg::kTypePRFS, &request, GetMonitorTimeouts().nShortMs);
    if (!response) {
        LOG_ERROR(u"Failed retrieving proof status");
        throw TAVRIN_EXCEPTION(ERR_PROOF_STATUS).SetParam(0, GetName());
    }
    out_nPercent = 0;
    int nStatus = 0;
    if (const plat::XmlElement proof = response.Root().Find(u"Proof")) {
        if (const std::optional<std::u16string> sStatus = proof.Attribute(u"status")) {
            if (const std::optional<int> nKnown = ProofStatusFromName(*sStatus)) {
                const int nPercent = RequiredInt(proof, u"progress");
                nStatus = *nKnown;
                out_nPercent = nPercent;
            }
        }
    }
    return nStatus;
}

CJobQueuingRef CProoferMonitor17::CreateJobQueuing(const CProofRequest& in_request) const {
    return CJobQueuing17::Create(GetJobTarget(in_request.ColorSettings.MediaConfigGuid),
                                 in_request);
}
