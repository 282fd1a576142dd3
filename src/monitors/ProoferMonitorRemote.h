// CProoferMonitorRemote: the monitor of a phantom proofer, one that a controller reaches on
// behalf of another site and lists through its CSD service. It checks the protocol version on
// connecting, asks once for the capabilities (read with the protocol-17 reader) and takes
// later changes from the controller's unsolicited documents.
#pragma once

#include <string>

#include "monitors/ProoferMonitor17.h"

class CProoferMonitorRemote : public CProoferMonitor17 {
  public:
    // The identifier of the version check.
    static const plat::GUID& RemoteProtocolId();

    // Proof status is not supported for remote proofers: 0 with percent 0, nothing is sent.
    int GetProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent) override;
    ProtocolGeneration GetProtocolGeneration() const override { return ProtocolGeneration::Remote; }
    // A remote job (CJobQueuingRemote) to the controller's CSD service.
    CJobQueuingRef CreateJobQueuing(const CProofRequest& in_request) const override;
    // The version check ("XREQ", "TAVRINTimeoutLong"); throws plat::CComError(E_FAIL) when
    // the controller does not answer or refuses. Also used on the remote job's connection.
    void CheckProtocolVersion(CXMLConnection& io_connection) override;

  protected:
    friend class CProoferMonitor;  // the factory
    // The address is remote.
    CProoferMonitorRemote(const ProoferAddress& in_address,
                          ProoferChangedCallback in_pProoferChangedCallback,
                          void* in_pProoferChangedArg);

    // One answer is enough: the controller pushes the changes from then on.
    bool ProcessProoferCapabilities(const plat::XmlDocument& in_document) override;
    // <Request type="getProoferCapabilities" prooferName="full name"/>
    plat::XmlDocument ProoferCapabilitiesRequest() override;
};
