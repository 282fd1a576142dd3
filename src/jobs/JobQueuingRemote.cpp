/*
 * Carries a remote proof through as a conversation on one connection, fed with file paths by the
 * host's thread. QueuingThread sets the order: the proof request yields the GUID that the later
 * requests carry, each hand-over then becomes one file message, and the closing request goes out
 * last. ProcessImageFile leaves a path in m_sImageFile and hands over through SendData; an
 * accepted file raises m_nFilesAccepted, on which AllDataSent rests. A refused or unanswered
 * request leaves the conversation as an exception, so no later request follows it.
 */
#include "jobs/JobQueuingRemote.h"

#include <optional>
#include <string>
#include <utility>

#include "frame/ErrorMap.h"
#include "frame/Logging.h"
#include "jobs/JobConnection.h"
#include "jobs/ProofRequestDocument17.h"
#include "platform/Errors.h"
#include "platform/FileAccess.h"
#include "platform/Module.h"
#include "platform/VariantConversion.h"
#include "wire/MessageHeader.h"

namespace {

constexpr std::u16string_view kRequestFilePrefix = u"XFIL";

// The proof request document saved for sending: a new file only this user can read, removed
// when the holder goes.
class CRequestFile {
  public:
    // Only the path is kept: the descriptor is local to the constructor, and SendFileRequest later
    // works from the path.
    explicit CRequestFile(const plat::XmlDocument& in_document) {
        plat::CFileDescriptor fd = Create();
        const std::string text = in_document.Serialize();
        uint32_t nWritten = 0;
        // A write that reports success but falls short fails too, for instance 4096 of 5000 bytes;
        // otherwise a truncated document would be sent.
        if (!plat::WriteFile(fd.Get(), text.data(), static_cast<uint32_t>(text.size()),
                             &nWritten) ||
            nWritten != text.size()) {
            LOG_ERROR(u"Failed writing the proof request file ", m_sPath, u" GetLastError:",
                      plat::GetLastError());
            // No destructor runs for a holder that was never made.
            (void)plat::DeleteFile(m_sPath);
            throw TAVRIN_UNKNOWN_TO_EXCEPTION();
        }
    }
    ~CRequestFile() {
        if (!m_sPath.empty())
            (void)plat::DeleteFile(m_sPath);
    }
    // A copy would hold the same path, and the first of the two to go would delete the file the
    // other still names.
    CRequestFile(const CRequestFile&) = delete;
    CRequestFile& operator=(const CRequestFile&) = delete;

    const std::u16string& Path() const { return m_sPath; }

  private:
    // In the data folder; where that is not writable in $TMPDIR, then /tmp.
    plat::CFileDescriptor Create() {
        const std::u16string sDataFolder = plat::GetDataDirectory();
        plat::CFileDescriptor fd = plat::CreateUniqueFile(sDataFolder, kRequestFilePrefix, m_sPath);
        if (fd.Valid())
            return fd;
        // Kept at once, since the attempts below can replace the last error; both log lines report
        // why the data folder failed.
        const uint32_t nError = plat::GetLastError();
        std::u16string sFolder = plat::GetEnvironmentVariable(u"TMPDIR").value_or(u"");
        if (!sFolder.empty())
            fd = plat::CreateUniqueFile(sFolder, kRequestFilePrefix, m_sPath);
        // True when TMPDIR is unset or empty as well as when creating the file there failed.
        // sFolder ends up naming the folder in use, for the warning below.
        if (!fd.Valid()) {
            sFolder = u"/tmp";
            fd = plat::CreateUniqueFile(sFolder, kRequestFilePrefix, m_sPath);
        }
        if (!fd.Valid()) {
            LOG_ERROR(u"Failed to create the proof request file in ", sDataFolder,
                      u" GetLastError:", nError);
            throw TAVRIN_UNKNOWN_TO_EXCEPTION();
        }
        LOG_WARNING(u"The data folder ", sDataFolder, u" is not writable (error ", nError,
                    u"); the proof request file is written to ", sFolder);
        return fd;
    }

    std::u16string m_sPath;
};

// "status" as a truth value; none when missing or not one.
std::optional<bool> StatusOf(const plat::XmlElement& in_root) {
    const std::optional<std::u16string> sStatus = in_root.Attribute(u"status");
    if (!sStatus)
        return std::nullopt;
    // A text that is no truth value becomes none, so SendFileRequest treats it as a refusal and
    // still reports the controller's "errorText" instead of a conversion error.
    try {
        return VariantTextToBool(*sStatus);
    } catch (const plat::CComError&) {
        return std::nullopt;
    }
}

}  // namespace

CJobQueuingRef CJobQueuingRemote::Create(JobTarget in_target, const CProofRequest& in_request,
                                         VersionCheck in_pVersionCheck) {
    return CJobQueuingRef::Adopt(
        new CJobQueuingRemote(std::move(in_target), in_request, in_pVersionCheck));
}

CJobQueuingRemote::CJobQueuingRemote(JobTarget in_target, const CProofRequest& in_request,
                                     VersionCheck in_pVersionCheck)
    : CJobQueuing17(std::move(in_target), in_request), m_pVersionCheck(in_pVersionCheck) {}

CJobQueuingRemote::~CJobQueuingRemote() {
    // The queuing thread calls this class's overrides and reads m_sImageFile. Stopping it only in
    // the base destructor would be too late, because this class's members are gone by then.
    StopQueuing();
}

plat::XmlDocument CJobQueuingRemote::FormatRemoteProofRequest() const {
    plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    request.Root().SetAttribute(u"type", u"remoteProofRequest");
    request.Root().SetAttribute(u"prooferName", GetTarget().address.FullName());
    return request;
}

// Serves "addProofFile" and "proofComplete" alike. An image file's path is not part of the
// document; SendFileRequest passes it to the connection separately.
plat::XmlDocument CJobQueuingRemote::ProofFileRequest(std::u16string_view in_sType,
                                                      const plat::GUID& in_proofGuid) {
    plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    request.Root().SetAttribute(u"type", in_sType);
    request.Root().SetAttribute(u"proofGuid", plat::GuidToString(in_proofGuid));
    return request;
}

void CJobQueuingRemote::ProcessStartSeparation() {
    // The qualified call goes past CJobQueuing17, whose version starts an encoder for each
    // separation; this job has none.
    if (!IsHalftone())
        CJobQueuing::ProcessStartSeparation();
}

void CJobQueuingRemote::ProcessImageData(const ImageData&) {
    LOG_ERROR(u"SendImageData is not supported for remote proofers");
    throw TAVRIN_EXCEPTION(ERR_NOT_SUPPORTED);
}

void CJobQueuingRemote::ProcessImageFile(const std::u16string& in_sPath) {
    if (IsAbortedByProofer()) {
        LOG_ERROR(u"Job was aborted at the proofer");
        throw TAVRIN_EXCEPTION(ERR_JOB_ABORTED);
    }
    // Read by the queuing thread only between the data-available and ready signals.
    m_sImageFile = in_sPath;
    // No bytes travel here: the call only hands over, and the queuing thread takes the path from
    // m_sImageFile. The path must therefore be stored before this call.
    SendData(nullptr, 0, false);
}

bool CJobQueuingRemote::AllDataSent() const {
    return m_nFilesAccepted.load() > 0 && !IsAbortedByProofer();
}

void CJobQueuingRemote::FormatRequest(plat::XmlDocument& io_document, bool /*in_bPrebuilt*/,
                                      uint32_t /*in_nAdditionalAttempts*/) {
    ProofRequestInputs17 inputs;
    inputs.nAdditionalAttempts = 0;
    inputs.nPacketSize = GetPacketSize();
    inputs.bHalftone = IsHalftone();
    inputs.sLanguage = GetCurrentLanguage();
    inputs.mediaResolution = GetTarget().mediaResolution;
    // Emptied first, so nothing of an earlier document remains. The builder's result is dropped
    // because this job sets up no encoder from it.
    io_document = {};
    (void)BuildProofRequestDocument17(GetRequest(), inputs, io_document, false);
}

plat::XmlDocument CJobQueuingRemote::SendFileRequest(CJobConnection& io_connection,
                                                     const plat::XmlDocument& in_request,
                                                     const std::u16string& in_sPath) {
    const uint32_t nTimeout = LongTimeoutMs();
    plat::XmlDocument response =
        io_connection.SendFileAndWait(msg::kTypeXREQ, &in_request, in_sPath, nTimeout);
    // Must come before the root is read, as there is no answer to evaluate after a time-out.
    ThrowWhenNoResponse(response, nTimeout);
    const plat::XmlElement root = response.Root();
    // Only a readable, true "status" is success; false, missing and unreadable values all take the
    // error path below.
    if (StatusOf(root).value_or(false))
        return response;
    // Stands only when "errorText" is missing; an attribute that is present but empty gives an
    // empty message.
    std::u16string sMessage = u"Unknown error";
    if (const std::optional<std::u16string> sErrorText = root.Attribute(u"errorText")) {
        LOG_ERROR(u"Remote Proof request failed with error ", *sErrorText);
        sMessage = *sErrorText;
    } else {
        LOG_ERROR(u"Remote Proof request failed with error (but no text)");
    }
    throw TAVRIN_EXCEPTION(ERR_REMOTE_PROOF_FAILED).SetMessage(sMessage);
}

void CJobQueuingRemote::SendProofComplete(CJobConnection& io_connection) {
    const plat::XmlDocument request = ProofFileRequest(u"proofComplete", GetJobGuid());
    const uint32_t nTimeout = LongTimeoutMs();
    const plat::XmlDocument response =
        io_connection.SendAndWait(msg::kTypeXREQ, &request, nTimeout);
    ThrowWhenNoResponse(response, nTimeout);
    const plat::XmlElement root = response.Root();
    // Stricter than SendFileRequest: a "status" that is no truth value is not turned into a
    // refusal but leaves as the conversion's CComError. "errorText" is asked for only after a
    // refusal.
    if (VariantTextToBool(RequiredAttribute(root, u"status")))
        return;
    const std::u16string sErrorText = RequiredAttribute(root, u"errorText");
    LOG_ERROR(u"Proof complete request failed. ", sErrorText);
    throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, sErrorText);
}

uint32_t CJobQueuingRemote::QueuingThread() {
    return RunOnChannel(msg::kServiceCSDP, [this](CJobConnection& io_connection) {
        // Comes first, so a controller that refuses the version costs neither a document nor a
        // temporary file.
        m_pVersionCheck(io_connection, LongTimeoutMs());
        plat::XmlDocument document;
        FormatRequest(document, false, 0);
        // Local to this function, so the file is deleted when the conversation ends, also when an
        // exception ends it.
        const CRequestFile requestFile(document);
        const plat::XmlDocument response =
            SendFileRequest(io_connection, FormatRemoteProofRequest(), requestFile.Path());
        // Stored before the ready signal, so the GUID is in place when StartQueuing returns and
        // when the first file request is made.
        SetJobGuid(plat::GuidFromText(RequiredAttribute(response.Root(), u"proofGuid")));
        SignalReady();  // StartQueuing returns
        // Each round sends one file. m_sImageFile may be read only until SignalReady, after which
        // the host's thread can write the next path.
        while (WaitForData()) {
            const plat::XmlDocument request = ProofFileRequest(u"addProofFile", GetJobGuid());
            (void)SendFileRequest(io_connection, request, m_sImageFile);
            // Counted before the signal, so a host that ends the proof right after its call
            // returned finds the file included. A refused file throws above and is not counted:
            // two accepted and a third refused leave 2.
            m_nFilesAccepted.fetch_add(1);
            SignalReady();
        }
        if (!IsMarkedIncomplete())
            SendProofComplete(io_connection);
    });
}
