// A controller's CSD service ("CSDP"): versionCheck, listPhantomProofers and
// getProoferCapabilities ("XREQ" requests with a "Request" document), and capability
// pushes of phantom proofers; remote proofs of phantom proofers ("XFIL" with the proof
// request or an image file, "proofComplete"), kept in the simulator's RemoteStore.
#pragma once

#include <string>

#include "Service.h"

namespace sim {

class SimController;

class CsdService : public Service {
  public:
    CsdService(SimController& controller, std::string where, ServiceContext context);

    // The getProoferCapabilities answer for a phantom proofer.
    plat::XmlDocument PhantomDocument(const std::string& phantomName) const;
    // Sends a phantom proofer's capabilities to the connections that asked for them.
    void PushPhantom(const std::string& phantomName);

  protected:
    plat::XmlDocument ErrorDocument(std::u16string_view responseRoot, int number,
                                    std::u16string_view text) const override;
    std::optional<Fault> TakeFault(std::string_view exchange) override;

  private:
    void OnRequest(const Exchange& exchange);
    void OnVersionCheck(const Exchange& exchange);
    void OnListPhantoms(const Exchange& exchange);
    void OnGetCapabilities(const Exchange& exchange);
    // Remote proofs (CsdRemote.cpp): "XFIL" carries the proof request and the image files.
    void OnFileRequest(const Exchange& exchange);
    void OnRemoteProofRequest(const Exchange& exchange);
    void OnAddProofFile(const Exchange& exchange);
    void OnProofComplete(const Exchange& exchange);

    SimController& m_controller;
};

}  // namespace sim
