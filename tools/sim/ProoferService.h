// A proofer's DFE port ("BRSQ"): capabilities requests ("PCAP") of both protocols, proof
// status ("PRFS") and proofs ("PRF ", "PRFD", "PRFC"; ProofExchanges.cpp) for protocol 17,
// and capability pushes to the connections that asked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A proofer's UI port ("USER"). A protocol-16 proofer answers the requests of proof jobs with
// 8-bit data there ("XREQ", UiExchanges.cpp): the screen tiles and the colour table, made by
// the generators from its configuration, under "UiUpdate/Server".
class UiService : public Service {
  public:
    UiService(SimProofer& proofer, std::string where, ServiceContext context);

  protected:
    plat::XmlDocument ErrorDocument(std::u16string_view responseRoot, int number,
                                    std::u16string_view text) const override;
    std::optional<Fault> TakeFault(std::string_view exchange) override;

  private:
    void OnRequest(const Exchange& exchange);
    void OnScreenTiles(const Exchange& exchange);
    void OnColorTable(const Exchange& exchange);
    // The configured colour table's bytes as Base64, made once.
    const std::string& ColorTableText();

    SimProofer& m_proofer;
    std::once_flag m_colorTableMade;
    std::string m_colorTable;
    std::string m_colorTableProblem;
};

}  // namespace sim
