/*
 * Encodes the host's bands to IPRF on the calling thread and queues the bytes, in one of two
 * shapes. A halftone proof has one file and one single-plane encoder per separation, both switched
 * by ProcessStartSeparation; other proofs use a four-plane encoder made by FormatRequest.
 * FormatRequest has to come first in either case, since it supplies the file names and the media
 * resolution. ProcessEnd stores the separation details, which SendProofComplete later reports to
 * the proofer, checking its reply.
 */
#include "jobs/JobQueuing17.h"

#include <cstring>
#include <utility>

#include "frame/ErrorMap.h"
#include "frame/Logging.h"
#include "frame/SettingsCache.h"
#include "jobs/DocumentWriter.h"
#include "jobs/JobConnection.h"
#include "jobs/ProofRequestDocument17.h"
#include "platform/VariantConversion.h"
#include "wire/MessageHeader.h"

namespace {

// The resolution the debug copy is written with, in dots per inch.
constexpr uint32_t kDebugImageResolution = 1500;
// Also the layout of m_rowBuffer: one row of each plane, one after the other.
constexpr uint32_t kDebugImagePlanes = 4;

}  // namespace

CJobQueuingRef CJobQueuing17::Create(JobTarget in_target, const CProofRequest& in_request) {
    return CJobQueuingRef::Adopt(new CJobQueuing17(std::move(in_target), in_request));
}

CJobQueuing17::CJobQueuing17(JobTarget in_target, const CProofRequest& in_request)
    : CJobQueuing(std::move(in_target), in_request) {
    // The first StartSeparation opens file 0.
    if (IsHalftone())
        SetCurrentFile(-1);
}

// Stopped here rather than left to the base class, because the queuing thread calls overrides such
// as FormatRequest, which use members that are gone once this destructor has finished.
CJobQueuing17::~CJobQueuing17() {
    StopQueuing();
}

void CJobQueuing17::ProcessStartSeparation() {
    if (!IsHalftone()) {
        CJobQueuing::ProcessStartSeparation();
        return;
    }
    // The current file starts at -1, so the first separation gets index 0. With 4 file names the
    // indices 0 to 3 are accepted and a fifth call is refused.
    const int32_t nNext = GetCurrentFile() + 1;
    if (static_cast<size_t>(nNext) >= FileCount()) {
        LOG_ERROR(u"Too many separations: the request named ", FileCount());
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, u"Too many separations");
    }
    const CProofSettings& p = GetRequest().ProofSettings;
    // Made before the file is ended, so a refused encoder changes nothing.
    auto pEncoder = std::make_unique<CIprf>(p.ImageWidthPixels, p.ImageHeightPixels,
                                            static_cast<int32_t>(p.BitsPerSample), 1,
                                            m_mediaResolution.dWidth, m_mediaResolution.dHeight);
    // Ends the previous file while GetCurrentFile still names it; the first separation has none to
    // end.
    if (GetCurrentFile() >= 0)
        SendData(nullptr, 0, true);
    SetCurrentFile(nNext);
    // Rows are counted per separation, so each file starts again from 0.
    SetRowsSent(0);
    m_pEncoder = std::move(pEncoder);
}

// A halftone proof refuses bands until a separation has opened a file, and this test comes first
// so that it covers already encoded bands as well.
void CJobQueuing17::ProcessImageData(const ImageData& in_data) {
    if (IsHalftone() && GetCurrentFile() < 0) {
        LOG_ERROR(u"Image data before the first separation of a HALFTONE proof");
        throw TAVRIN_EXCEPTION(ERR_NOT_SUPPORTED);
    }
    if (QueueEncodedBand(in_data))
        return;
    CheckBand(in_data, m_pEncoder != nullptr);
    // Set only for 8-bit proofs that are not halftone and have a debug file configured. The copy
    // is taken before encoding, so it also holds a band the encoder then refuses.
    if (m_pDebugImage)
        CopyToDebugImage(in_data);
    const uint8_t* pBytes = nullptr;
    size_t nBytes = 0;
    if (!m_pEncoder->Encode(in_data, pBytes, nBytes)) {
        LOG_ERROR(u"Failed IPRF encoding");
        throw TAVRIN_EXCEPTION(ERR_RASTER_ENCODING);
    }
    // The encoder's bytes stay as they are while it encodes the next band.
    SendDataTakenLater(pBytes, nBytes);
    // Counted once queued: a band that did not go out never makes the proof complete.
    SetRowsSent(GetRowsSent() + in_data.nRows);
}

// Brings both layouts of the host into one, a row of each plane in turn. At width 3, sample 2 of
// pixel 1 moves from byte 4 * 1 + 2 = 6 of the interleaved row to byte 2 * 3 + 1 = 7 of the
// buffer. A sample is taken as one byte, which holds because OpenDebugImage accepts 8-bit data
// alone. Write failures are ignored so that the copy cannot stop the proof.
void CJobQueuing17::CopyToDebugImage(const ImageData& in_data) {
    const size_t nWidth = in_data.nWidth;
    m_rowBuffer.resize(kDebugImagePlanes * nWidth);
    for (uint32_t r = 0; r < in_data.nRows; ++r) {
        const uint8_t* pRow = in_data.pData + static_cast<size_t>(in_data.nRowStride) * r;
        if (in_data.nPlaneStride == 1) {
            // Pixel-interleaved (C, M, Y, K, C, ...).
            for (size_t x = 0; x < nWidth; ++x) {
                for (size_t k = 0; k < kDebugImagePlanes; ++k)
                    m_rowBuffer[k * nWidth + x] = pRow[kDebugImagePlanes * x + k];
            }
        } else {
            for (size_t k = 0; k < kDebugImagePlanes; ++k)
                std::memcpy(m_rowBuffer.data() + k * nWidth, pRow + in_data.nPlaneStride * k,
                            nWidth);
        }
        (void)m_pDebugImage->WriteRows(m_rowBuffer.data(), m_rowBuffer.size());
    }
}

// Angles and rulings are checked before anything is stored, so a value that is not finite fails in
// the host's call and not later, while the completion request is built.
void CJobQueuing17::ProcessEnd(const SeparationInfoList& in_separations) {
    for (const CSeparationInfo& separation : in_separations) {
        for (const CScreenInfo& screen : separation.screens) {
            CDocumentWriter::CheckFinite(screen.dAngle, u"SeparationInfo.Screen.Angle");
            CDocumentWriter::CheckFinite(screen.dRuling, u"SeparationInfo.Screen.Ruling");
        }
    }
    // Stored before the proof can be marked complete, because SendProofComplete reads the list.
    m_separations = in_separations;
    MarkCompleteWhenAllSent();
}

void CJobQueuing17::FormatRequest(plat::XmlDocument& io_document, bool in_bPrebuilt,
                                  uint32_t in_nAdditionalAttempts) {
    ProofRequestInputs17 inputs;
    inputs.nAdditionalAttempts = in_nAdditionalAttempts;
    inputs.nPacketSize = GetPacketSize();
    inputs.bHalftone = IsHalftone();
    inputs.sLanguage = GetCurrentLanguage();
    inputs.mediaResolution = GetTarget().mediaResolution;
    // The previous attempt's copy goes first (its temporary file deleted).
    m_pDebugImage.reset();
    ProofRequestFiles17 files =
        BuildProofRequestDocument17(GetRequest(), inputs, io_document, in_bPrebuilt);
    // Returns without making an encoder; with none there, ProcessImageData passes false to
    // CheckBand.
    if (!files.bDescribesData)
        return;
    SetFileNames(std::move(files.fileNames));
    // The resolution the document builder settled on, not the target's, goes to the encoders;
    // ProcessStartSeparation reads it from here.
    m_mediaResolution = files.mediaResolution;
    // Halftone encoders are made one per separation, and these proofs get no debug copy.
    if (IsHalftone())
        return;
    OpenDebugImage();
    const CProofSettings& p = GetRequest().ProofSettings;
    m_pEncoder = std::make_unique<CIprf>(p.ImageWidthPixels, p.ImageHeightPixels,
                                         static_cast<int32_t>(p.BitsPerSample), 4,
                                         m_mediaResolution.dWidth, m_mediaResolution.dHeight);
}

// The member is set only after Open succeeded, so a COM error leaves it empty and the proof goes
// on without a copy.
void CJobQueuing17::OpenDebugImage() {
    const CProofSettings& p = GetRequest().ProofSettings;
    const std::u16string sFileName = SettingsCache().tiffFileName.Get();
    if (sFileName.empty() || p.BitsPerSample != 8)
        return;
    auto pImage = std::make_unique<CDebugTiffWriter>();
    try {
        pImage->Open(sFileName, p.ImageWidthPixels, p.ImageHeightPixels, kDebugImageResolution,
                     kDebugImageResolution);
    } catch (const plat::CComError&) {
        return;  // no copy, and nothing reported
    }
    m_pDebugImage = std::move(pImage);
}

// Nests the screens in their separations: two separations with one screen each give two
// SeparationInfo elements holding one Screen apiece. An empty list leaves a root with just the
// job's GUID.
plat::XmlDocument CJobQueuing17::ProofCompletedRequest(const plat::GUID& in_jobGuid,
                                                       const SeparationInfoList& in_separations) {
    plat::XmlDocument document = plat::XmlDocument::Create(u"ProofCompletedRequest");
    plat::XmlElement root = document.Root();
    CDocumentWriter w;
    w.Guid(root, u"guid", in_jobGuid);
    for (const CSeparationInfo& separation : in_separations) {
        plat::XmlElement info = root.AppendChild(u"SeparationInfo");
        w.Text(info, u"colorName", separation.sColorName);
        for (const CScreenInfo& s : separation.screens) {
            plat::XmlElement screen = info.AppendChild(u"Screen");
            w.Text(screen, u"screenSystem", s.sScreenSystem);
            w.Double(screen, u"angle", s.dAngle, u"SeparationInfo.Screen.Angle");
            w.Double(screen, u"ruling", s.dRuling, u"SeparationInfo.Screen.Ruling");
            w.Text(screen, u"curveName", s.sCurveName);
            w.Bool(screen, u"isAm", s.bIsAM);
        }
    }
    return document;
}

// Accepts the reply in three steps: there is one, it carries this job's GUID, and it reports
// success. The GUID comes before the success flag, so a reply meant for another job is never taken
// as this one's result.
void CJobQueuing17::SendProofComplete(CJobConnection& io_connection) {
    const plat::GUID jobGuid = GetJobGuid();
    const plat::XmlDocument request = ProofCompletedRequest(jobGuid, m_separations);
    const uint32_t nTimeout = LongTimeoutMs();
    const plat::XmlDocument response =
        io_connection.SendAndWait(msg::kTypePRFC, &request, nTimeout);
    ThrowWhenNoResponse(response, nTimeout);
    const plat::XmlElement root = response.Root();
    const plat::GUID received = plat::GuidFromText(RequiredAttribute(root, u"guid"));
    // Compared as parsed GUIDs, not as text.
    if (received != jobGuid) {
        LOG_ERROR(u"Job guid does not match, expected ", plat::GuidToString(jobGuid), u" received ",
                  plat::GuidToString(received));
        throw TAVRIN_EXCEPTION(ERR_INVALID_PROOFER_RESPONSE).SetParam(0, ProoferName());
    }
    if (!VariantTextToBool(RequiredAttribute(root, u"success"))) {
        // The reason is optional, unlike guid and success; without it the error carries an empty
        // text.
        const std::u16string sReason = root.AttributeOr(u"failureReason", u"");
        LOG_ERROR(u"Proof complete request failed. ", sReason);
        throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, sReason);
    }
}
