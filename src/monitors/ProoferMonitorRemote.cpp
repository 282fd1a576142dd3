/*
 * Talks to a controller about a single remote proofer by building small "Request" documents and
 * judging what comes back. A connection has to pass the version check, and CheckVersion is static
 * so that remote jobs can run the same check on connections of their own. Capabilities answers,
 * whether whole documents or outlines, first switch off further requests and then go to the
 * inherited reader.
 */
#include "monitors/ProoferMonitorRemote.h"

#include "jobs/JobQueuingRemote.h"
#include "monitors/AnswerRefusal.h"
#include "wire/MessageHeader.h"

const plat::GUID& CProoferMonitorRemote::RemoteProtocolId() {
    // Parsed once, on the first call; the returned reference stays valid for the rest of the
    // program.
    static const plat::GUID id = plat::GuidFromText(u"{7F3464B0-3361-4dc4-8086-8D7653E67885}");
    return id;
}

CProoferMonitorRemote::CProoferMonitorRemote(const ProoferAddress& in_address,
                                             ProoferChangedCallback in_pProoferChangedCallback,
                                             void* in_pProoferChangedArg)
    : CProoferMonitor17(in_address, in_pProoferChangedCallback, in_pProoferChangedArg) {}

int CProoferMonitorRemote::GetProofStatus(const plat::GUID& /*in_proofGuid*/, int& out_nPercent) {
    out_nPercent = 0;
    return 0;
}

void CProoferMonitorRemote::CheckProtocolVersion(CXMLConnection& io_connection) {
    CheckVersion(io_connection, GetMonitorTimeouts().nLongMs);
}

void CProoferMonitorRemote::CheckVersion(CXMLConnection& io_connection, uint32_t in_nTimeoutMs) {
    FUNCTION_TRACE();
    plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    request.Root().SetAttribute(u"type", u"versionCheck");
    request.Root().SetAttribute(u"protocolGuid", plat::GuidToString(RemoteProtocolId()));
    const plat::XmlDocument response = io_connection.SendAndWait(
        msg::kTypeXREQ, msg::kTypeXREQ, &request, in_nTimeoutMs, nullptr, 0);
    // An empty response has two causes. A connection that broke off throws its own error here; a
    // mere timeout falls through, and the check below turns the empty document into E_FAIL. In the
    // opposite order the connection's error would be lost.
    if (!response)
        ThrowWhenReceiveEnded(io_connection);
    CheckVersionCheckAnswer(response);
}

void CProoferMonitorRemote::CheckVersionCheckAnswer(const plat::XmlDocument& in_answer) {
    if (!CsdAnswerAccepted(in_answer, u"Protocol version check", true))
        throw plat::CComError(plat::E_FAIL);
}

CJobQueuingRef CProoferMonitorRemote::CreateJobQueuing(const CProofRequest& in_request) const {
    return CJobQueuingRemote::Create(GetJobTarget(in_request.ColorSettings.MediaConfigGuid),
                                     in_request, &CheckVersion);
}

bool CProoferMonitorRemote::ProcessProoferCapabilities(const plat::XmlDocument& in_document) {
    // Cleared before the document is read, so it stays cleared even when the reader throws.
    m_bRequestCapabilities.store(false);
    return InternalProcessProoferCapabilities(in_document);
}

bool CProoferMonitorRemote::ProcessProoferCapabilities(const plat::XmlOutline& in_outline) {
    m_bRequestCapabilities.store(false);
    return InternalProcessProoferCapabilities(in_outline);
}

plat::XmlDocument CProoferMonitorRemote::ProoferCapabilitiesRequest() {
    plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    request.Root().SetAttribute(u"type", u"getProoferCapabilities");
    request.Root().SetAttribute(u"prooferName", GetName());
    return request;
}
