// CJobQueuingRemote: the proof job of a phantom proofer, one that a controller reaches on
// behalf of another site. The host names whole image files (SendImageFile) instead of
// handing over raster data. The queuing thread talks to the controller's CSD service
// ("CSDP"): the version check, the proof request (the protocol-17 document, saved to a
// temporary file and sent as an "XFIL" message) which the controller answers with the proof's
// GUID, one "addProofFile" per image file, and "proofComplete" when the proof is complete.
//
// Complete means: the host ended the proof (End or CheckComplete), neither the host nor the
// controller aborted it, nothing failed, and the controller accepted at least one file.
//
// Threads: the host's thread hands each path over through the hand-over of CJobQueuing (one
// file in flight); the queuing thread sends it and signals ready once the controller accepted
// it. The temporary request file lives while the queuing thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "jobs/JobQueuing17.h"

class CXMLConnection;

class CJobQueuingRemote : public CJobQueuing17 {
  public:
    // The controller's protocol version check on a connection, waiting at most the time-out;
    // throws when the controller does not answer or refuses.
    using VersionCheck = void (*)(CXMLConnection& io_connection, uint32_t in_nTimeoutMs);

    // A new job holding its first reference; in_target's port is the controller's CSD port.
    static CJobQueuingRef Create(JobTarget in_target, const CProofRequest& in_request,
                                 VersionCheck in_pVersionCheck);

    // The three requests of a remote proof (the root element "Request" alone).
    plat::XmlDocument FormatRemoteProofRequest() const;
    static plat::XmlDocument ProofFileRequest(std::u16string_view in_sType,
                                              const plat::GUID& in_proofGuid);

  protected:
    CJobQueuingRemote(JobTarget in_target, const CProofRequest& in_request,
                      VersionCheck in_pVersionCheck);
    ~CJobQueuingRemote() override;

    // A halftone proof takes its separations as files: nothing to end or open (and the
    // previous file is never sent again). 1040 for a proofer that is not halftone.
    void ProcessStartSeparation() override;
    // Always 1040: remote proofers take image files.
    void ProcessImageData(const ImageData& in_data) override;
    // Returns once the controller accepted the file. 1037 once the controller aborted the
    // proof, else what ended the queuing thread (1041 refused, 1020 no answer, 1031 a file
    // that cannot be sent).
    void ProcessImageFile(const std::u16string& in_sPath) override;
    // The protocol-17 document, always made anew, no additional attempts, no encoder.
    void FormatRequest(plat::XmlDocument& io_document, bool in_bPrebuilt,
                       uint32_t in_nAdditionalAttempts) override;
    // "proofComplete". No answer: 1020; refused: 1000 with the controller's text.
    void SendProofComplete(CJobConnection& io_connection) override;
    uint32_t QueuingThread() override;
    // At least one file accepted and no abort by the controller.
    bool AllDataSent() const override;

  private:
    // Sends one "XFIL" request and evaluates its answer: 1020 without one, 1041 refused.
    plat::XmlDocument SendFileRequest(CJobConnection& io_connection,
                                      const plat::XmlDocument& in_request,
                                      const std::u16string& in_sPath);

    const VersionCheck m_pVersionCheck;
    std::u16string m_sImageFile;  // written by the host's thread before the hand-over
    std::atomic<uint32_t> m_nFilesAccepted{0};
};
