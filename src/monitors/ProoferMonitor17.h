// CProoferMonitor17: the monitor of a controller that speaks the newer protocol. It asks for
// the capabilities with a "ProoferCapabilitiesRequest" document, reads the answer (proofer,
// media configurations, ICC profiles, layouts), answers proof status questions ("PRFS") and
// holds the compatibility test that decides between this class and CProoferMonitor16.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "monitors/ProoferMonitor.h"

class CProoferMonitor17 : public CProoferMonitor {
  public:
    // The protocol version identifiers of the capabilities request: the newer one first, the
    // older one for the compatibility test and as fall-back.
    static const plat::GUID& NewerProtocolId();
    static const plat::GUID& OlderProtocolId();

    // Asks the proofer at host:port, on a temporary connection, for its capabilities with the
    // older identifier. True when the answer carries "protocolVersion". The names come from
    // the answer's "Proofer" element (each empty when not received). Never throws for a
    // proofer that cannot be reached or does not answer.
    static bool IsCompatible(const std::u16string& in_sHost, int in_nPort,
                             std::u16string& out_sControllerName,
                             std::u16string& out_sFriendlyName);
    // A capabilities request carrying `in_protocolId`.
    static plat::XmlDocument InternalProoferCapabilitiesRequest(const plat::GUID& in_protocolId);
    // The proof state of a "status" value ("notFound" 0 .. "printed" 6); nullopt for others.
    static std::optional<int> ProofStatusFromName(std::u16string_view in_sStatus);

    bool IsHalftone() const override;
    ProtocolGeneration GetProtocolGeneration() const override {
        return ProtocolGeneration::Protocol17;
    }
    // A CJobQueuing17 for the proof.
    CJobQueuingRef CreateJobQueuing(const CProofRequest& in_request) const override;
    // Asks the controller ("PRFS", "TAVRINTimeoutShort"). No answer: 1034 with the proofer's
    // name. An unknown or missing status gives 0 and percent 0.
    int GetProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent) override;

    // The identifier the next capabilities request carries.
    const plat::GUID& GetProtocolVersionId() const;

  protected:
    friend class CProoferMonitor;  // the factory
    CProoferMonitor17(const ProoferAddress& in_address,
                      ProoferChangedCallback in_pProoferChangedCallback,
                      void* in_pProoferChangedArg);

    // An answer without "protocolVersion" to the newer identifier is dropped and the older
    // identifier used from then on; the first answer with it to the newer identifier stops
    // the periodic requests (the controller pushes its changes).
    bool ProcessProoferCapabilities(const plat::XmlDocument& in_document) override;
    plat::XmlDocument ProoferCapabilitiesRequest() override;
    // Reads a capabilities response into the record (also the remote monitor's reader).
    bool InternalProcessProoferCapabilities(const plat::XmlDocument& in_document);

  private:
    static CMediaConfiguration ReadMediaConfiguration(const plat::XmlElement& in_element);
    static CLayout ReadLayout(const plat::XmlElement& in_element);

    std::atomic<bool> m_bOlderProtocolId{false};
};
