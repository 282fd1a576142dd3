// CProoferMonitorRemote: the monitor of a phantom proofer, one that a controller reaches on
// behalf of another site and lists through its CSD service. It checks the protocol version on
// connecting, asks once for the capabilities (read with the protocol-17 reader) and takes
// later changes from the controller's unsolicited documents.
#pragma once

#include <cstdint>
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
    // The version check with "TAVRINTimeoutLong" (CheckVersion).
    void CheckProtocolVersion(CXMLConnection& io_connection) override;
    // The version check ("XREQ") on a connection, monitor's or remote job's: throws
    // plat::CComError(E_FAIL) when the controller does not answer or refuses, and the
    // connection's error when it broke off instead of answering.
    static void CheckVersion(CXMLConnection& io_connection, uint32_t in_nTimeoutMs);
    // The verdict on a version check answer: returns when its "status" is true; logs the
    // refusal (or "No Response from Protocol version check" for none) and throws
    // plat::CComError(E_FAIL) otherwise, the conversion's error for a status that is no
    // truth value.
    static void CheckVersionCheckAnswer(const plat::XmlDocument& in_answer);

  protected:
    friend class CProoferMonitor;  // the factory
    // The address is remote.
    CProoferMonitorRemote(const ProoferAddress& in_address,
                          ProoferChangedCallback in_pProoferChangedCallback,
                          void* in_pProoferChangedArg);

    // One answer is enough: the controller pushes the changes from then on.
    bool ProcessProoferCapabilities(const plat::XmlDocument& in_document) override;
    bool ProcessProoferCapabilities(const plat::XmlOutline& in_outline) override;
    // <Request type="getProoferCapabilities" prooferName="full name"/>
    plat::XmlDocument ProoferCapabilitiesRequest() override;
};
