#include "monitors/ProoferMonitorRemote.h"

#include "jobs/JobQueuingRemote.h"
#include "jobs/RemoteVersionCheck.h"

const plat::GUID& CProoferMonitorRemote::RemoteProtocolId() {
    return ::RemoteProtocolId();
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
    CheckRemoteProtocolVersion(io_connection, GetMonitorTimeouts().nLongMs);
}

CJobQueuingRef CProoferMonitorRemote::CreateJobQueuing(const CProofRequest& in_request) const {
    return CJobQueuingRemote::Create(GetJobTarget(in_request.ColorSettings.MediaConfigGuid),
                                     in_request);
}

bool CProoferMonitorRemote::ProcessProoferCapabilities(const plat::XmlDocument& in_document) {
    m_bRequestCapabilities.store(false);
    return InternalProcessProoferCapabilities(in_document);
}

plat::XmlDocument CProoferMonitorRemote::ProoferCapabilitiesRequest() {
    plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    request.Root().SetAttribute(u"type", u"getProoferCapabilities");
    request.Root().SetAttribute(u"prooferName", GetName());
    return request;
}
