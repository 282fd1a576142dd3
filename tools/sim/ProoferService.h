// A proofer's DFE port ("BRSQ"): capabilities requests ("PCAP") of both protocols, proof
// status ("PRFS") and proofs ("PRF ", "PRFD", "PRFC"; ProofExchanges.cpp) for protocol 17,
// and capability pushes to the connections that asked.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Service.h"

namespace sim {

class SimProofer;

class ProoferService : public Service {
  public:
    ProoferService(SimProofer& proofer, std::string where, ServiceContext context);

    // The answer to a capabilities request: the protocol-17 document when `identifier` is
    // given (with "protocolVersion" unless the proofer ignores that identifier), else the
    // protocol-16 Workflow document.
    plat::XmlDocument CapabilitiesDocument(const std::optional<std::u16string>& identifier) const;
    // Sends the current capabilities to every connection that asked for them.
    void PushCapabilities();

  protected:
    plat::XmlDocument ErrorDocument(std::u16string_view responseRoot, int number,
                                    std::u16string_view text) const override;
    void OnConnectionEnd(const std::shared_ptr<Connection>& connection) override;
    std::optional<Fault> TakeFault(std::string_view exchange) override;

  private:
    void OnCapabilities(const Exchange& exchange);
    void OnStatus(const Exchange& exchange);
    void OnProofRequest(const Exchange& exchange);
    void OnProofData(const Exchange& exchange);
    void OnProofComplete(const Exchange& exchange);

    SimProofer& m_proofer;
};

// A proofer's UI port ("USER"), used by protocol-16 proof jobs; nothing is served on it yet.
class UiService : public Service {
  public:
    UiService(SimProofer& proofer, std::string where, ServiceContext context);

  protected:
    plat::XmlDocument ErrorDocument(std::u16string_view responseRoot, int number,
                                    std::u16string_view text) const override;
    std::optional<Fault> TakeFault(std::string_view exchange) override;

  private:
    SimProofer& m_proofer;
};

}  // namespace sim
