// CJobQueuing17: the proof job of a proofer that speaks the newer protocol. Its request is
// the protocol-17 proof request document (ProofRequestDocument17.h); the host's image data
// is encoded as IPRF (one file for a contone proof, one per separation for a halftone
// proof); a complete proof is closed with a "PRFC" completion request that carries, for a
// halftone proofer, the separation information the host gave at the end.
//
// Threads: StartSeparation, SendImageData and End run on the host's thread; FormatRequest and
// SendProofComplete on the queuing thread. The encoder and debug copy of a contone proof are
// made by FormatRequest while StartQueuing waits and used by the host's thread only after it
// returned; a halftone proof's encoders are made and used on the host's thread.
//
// The debug copy: when "TiffFileName" names a file, an 8-bit contone proof's image is also
// written as a CMYK TIFF (CDebugTiffWriter), opened anew for each attempt of the request after
// the previous attempt's copy was closed (its temporary file deleted).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jobs/JobQueuing.h"
#include "raster/DebugTiffWriter.h"
#include "raster/Iprf.h"

class CJobQueuing17 : public CJobQueuing {
  public:
    // A new job holding its first reference.
    static CJobQueuingRef Create(JobTarget in_target, const CProofRequest& in_request);

    // The "PRFC" document of a job GUID and separation information (the root element alone
    // without separations).
    static plat::XmlDocument ProofCompletedRequest(const plat::GUID& in_jobGuid,
                                                   const SeparationInfoList& in_separations);

  protected:
    CJobQueuing17(JobTarget in_target, const CProofRequest& in_request);
    // Stops the queuing thread before anything is destroyed.
    ~CJobQueuing17() override;

    // Halftone: ends the current separation's file and starts the next one (a new encoder).
    // 1040 for a proofer that is not halftone; 1001 "Too many separations" beyond the last
    // file the request named (nothing changes then).
    void ProcessStartSeparation() override;
    // Encodes a band and queues it; a band of 0 rows is queued as it is (already encoded).
    // 1040 on a halftone proof before its first separation; 1001 for a band whose width is
    // not the image's; 1026 when the encoder refuses the band or there is none (a pre-built
    // request).
    void ProcessImageData(const ImageData& in_data) override;
    // Keeps the separation information for the completion request and ends the proof.
    // Angles and rulings must be finite (1001 naming the field).
    void ProcessEnd(const SeparationInfoList& in_separations) override;
    void FormatRequest(plat::XmlDocument& io_document, bool in_bPrebuilt,
                       uint32_t in_nAdditionalAttempts) override;
    // "PRFC", waiting "TAVRINTimeoutLong". No answer: 1020; another job GUID: 1021; refused:
    // 1000 with the reason; a missing "guid" or "success": a COM error.
    void SendProofComplete(CJobConnection& io_connection) override;

  private:
    // Copies the band's rows (four planes of width bytes each) into the debug image.
    void CopyToDebugImage(const ImageData& in_data);
    // Opens the debug copy for this attempt when "TiffFileName" asks for one.
    void OpenDebugImage();

    std::unique_ptr<CIprf> m_pEncoder;
    std::unique_ptr<CDebugTiffWriter> m_pDebugImage;
    std::vector<uint8_t> m_rowBuffer;
    MediaResolution m_mediaResolution;
    SeparationInfoList m_separations;
};
