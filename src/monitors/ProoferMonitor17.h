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
    static constexpr int kCapabilitiesDepth = 2;

    // The protocol version identifiers of the capabilities request: the newer one first, the
    // older one for the compatibility test and as fall-back.
    static const plat::GUID& NewerProtocolId();
    static const plat::GUID& OlderProtocolId();

    // What the compatibility request found out.
    struct ProbeAnswer {
        bool bCompatible = false;        // the answer carries "protocolVersion"
        std::u16string sControllerName;  // from its "Proofer" element (empty when not given)
        std::u16string sFriendlyName;
    };
    // Asks the proofer at the address's host and port, on a temporary connection, for its
    // capabilities with the older identifier. Only a capabilities document decides: one with
    // "protocolVersion" makes the proofer compatible, one without makes it a proofer of the
    // older protocol. Anything else fails the request, so that the next one asks again: a
    // refusal ("Error" answer, busy included, or status false) is 1021 with the full name,
    // no answer within "TAVRINTimeoutShort" 1020 with the full name, a connection that
    // cannot be made or breaks off its error (1006, 1010, 1014, ...).
    static ProbeAnswer Probe(const ProoferAddress& in_address);
    // The verdict on one answer (ReadProbeAnswer throws 1021 with in_sProofer for a refusal).
    static ProbeAnswer ReadProbeAnswer(const plat::XmlDocument& in_answer,
                                       const std::u16string& in_sProofer);
    // A capabilities request carrying `in_protocolId`.
    static plat::XmlDocument InternalProoferCapabilitiesRequest(const plat::GUID& in_protocolId);
    // The proof state of a "status" value ("notFound" 0 .. "printed" 6); nullopt for others.
    static std::optional<int> ProofStatusFromName(std::u16string_view in_sStatus);

    bool IsHalftone() const override;
    // Pushed answers are read as outlines: the reader looks no deeper than root, section and
    // entry.
    int AsyncOutlineDepth() const override { return kCapabilitiesDepth; }
    ProtocolGeneration GetProtocolGeneration() const override {
        return ProtocolGeneration::Protocol17;
    }
    // A CJobQueuing17 for the proof.
    CJobQueuingRef CreateJobQueuing(const CProofRequest& in_request) const override;
    // Asks the controller ("PRFS", "TAVRINTimeoutShort"), after restarting a monitor whose
    // connection broke off. No answer: 1034 with the proofer's name (the connection's error
    // when it broke off instead). See ReadProofStatus for the answer.
    int GetProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent) override;
    // The state and percent of a status answer. A refusal is 1021 with in_sProofer; an
    // unknown or missing status gives 0 and percent 0; a known one needs a "progress" that
    // reads as an int (else plat::CComError).
    static int ReadProofStatus(const plat::XmlDocument& in_answer,
                               const std::u16string& in_sProofer, int& out_nPercent);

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
    bool ProcessProoferCapabilities(const plat::XmlOutline& in_outline) override;
    plat::XmlDocument ProoferCapabilitiesRequest() override;
    // Reads a capabilities response into the record (also the remote monitor's reader); a
    // document and its outline give the same record, changes and errors.
    bool InternalProcessProoferCapabilities(const plat::XmlDocument& in_document);
    bool InternalProcessProoferCapabilities(const plat::XmlOutline& in_outline);

  private:
    template <class Document>
    bool TakeCapabilities(const Document& in_document);
    template <class Element>
    bool ReadCapabilities(const Element& in_root);
    template <class Element>
    static CMediaConfiguration ReadMediaConfiguration(const Element& in_element);
    template <class Element>
    static CLayout ReadLayout(const Element& in_element);

    std::atomic<bool> m_bOlderProtocolId{false};
};
