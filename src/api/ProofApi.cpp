// The proof job exports: a proof from the host's request record to the proofer, its raster
// data or image files, its end or abort, its GUID, and the state of any proof at a proofer.
// The work behind them belongs to the proofer registry, the monitors and the job queues; this
// is the export layer: argument checks, the public records of the job calls, the conversion
// of the host's records, the choices that depend on the API protocol version, and the
// handles (ProofHandles.h).
//
// Handles: every call looks its handle up and holds its own reference to the job while it
// runs. The ending calls take the handle away from the host first, stop the job's queuing
// thread (which completes or abandons the proof) and return what ended it: a proof the
// proofer refused to complete, or one the library's shut-down abandoned, is a failure the
// host sees. They also accept the handles of proofs that TAVRIN_Shutdown abandoned, so the
// host can release them afterwards; every other job call needs an initialised library.
#include <string>
#include <type_traits>
#include <vector>

#include "api/ProofHandles.h"
#include "api/TAVRINDll.h"
#include "discovery/Proofers.h"
#include "frame/ProofRequest.h"
#include "frame/Settings.h"
#include "jobs/JobQueuing.h"
#include "jobs/SeparationInfo.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace {

constexpr const char16_t* kInvalidHandle = u"Invalid proof handle";

// Refuses an argument: an Error line with the text, then 1001 with the text as parameter 0.
#define TAVRIN_REJECT(text)                                               \
    do {                                                                  \
        LOG_ERROR(text);                                                  \
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, (text)); \
    } while (0)
#define TAVRIN_REJECT_UNLESS(condition, text) \
    do {                                      \
        if (!(condition))                     \
            TAVRIN_REJECT(text);              \
    } while (0)

// Refuses the current API protocol version for an export.
#define TAVRIN_REFUSE_VERSION(version)                                                  \
    do {                                                                                \
        LOG_ERROR(u"Unsupported protocol version", (version));                          \
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, plat::ToU16(version)); \
    } while (0)

// The handle in the pointer form of the log lines: upper-case hexadecimal, every digit of a
// pointer.
plat::HexPad PointerForm(TAVRIN_HPROOF in_hProof) {
    return plat::HexPad{reinterpret_cast<uintptr_t>(in_hProof), static_cast<int>(sizeof(void*) * 2),
                        true};
}

// The job of a handle for a data call: the library must be initialised and the handle
// known.
CJobQueuingRef JobOf(TAVRIN_HPROOF in_hProof) {
    (void)RequireProofers();
    CJobQueuingRef job = ProofHandles().Find(in_hProof);
    if (!job)
        TAVRIN_REJECT(kInvalidHandle);
    return job;
}

// An unknown handle of an ending call: before TAVRIN_Initialize (or after TAVRIN_Shutdown)
// that is the fault, else the handle.
[[noreturn]] void RejectUnknownHandle() {
    (void)RequireProofers();
    TAVRIN_REJECT(kInvalidHandle);
}

// The job of a handle for an ending call, also after TAVRIN_Shutdown.
CJobQueuingRef JobToEnd(TAVRIN_HPROOF in_hProof) {
    CJobQueuingRef job = ProofHandles().Find(in_hProof);
    if (!job)
        RejectUnknownHandle();
    return job;
}

// Takes the handle away from the host, stops the queuing thread (which completes or abandons
// the proof) and removes the handle; returns what ended the thread.
CException EndJob(TAVRIN_HPROOF in_hProof, bool in_bAbort) {
    CProofHandles::Token token = 0;
    CJobQueuingRef job = ProofHandles().Claim(in_hProof, token);
    if (!job)
        RejectUnknownHandle();
    CException error;
    try {
        if (in_bAbort) {
            (void)job->AbandonNow();
        } else {
            try {
                job->CheckComplete();
            } catch (const CException& e) {
                error = e;  // the proof is abandoned then
            }
            const CException ended = job->StopQueuingAndGetError();
            if (error.Code() == 0)
                error = ended;
        }
    } catch (...) {
        ProofHandles().Remove(token);
        throw;
    }
    ProofHandles().Remove(token);
    job.reset();  // the last reference, when the table held the only other one
    return error;
}

// The "Workflow" setting as the workflow of every request: exactly "NotCalibrated" or
// "Certified", anything else Calibrated.
TavrinWorkflow WorkflowOfSetting() {
    const std::u16string sWorkflow = GetWorkflowSetting();
    if (sWorkflow == u"NotCalibrated")
        return TavrinWorkflow::NotCalibrated;
    if (sWorkflow == u"Certified")
        return TavrinWorkflow::Certified;
    return TavrinWorkflow::Calibrated;
}

TAVRIN_HPROOF InternalCreateProofRequest(CProofRequest& io_request) {
    FUNCTION_TRACE();
    io_request.ColorSettings.Workflow = WorkflowOfSetting();
    if (LogEnabled(LOG_FLAG_VERBOSE | LOG_FLAG_API_TRACE)) {
        plat::WLine dump;
        DumpProofRequest(dump, io_request);
        LOG_ARGUMENT(u"in_pProofRequest=", dump.str());
    }
    CJobQueuingRef job;
    {
        // The job keeps what it needs of the monitor, which is released before the request
        // goes out (so that a request in its busy retries holds no monitor).
        const CProoferMonitorRef monitor =
            RequireProofers().GetProoferMonitor(io_request.ProoferName);
        job = monitor->CreateJobQueuing(io_request);
    }
    if (!job) {
        LOG_ERROR(u"Failed allocating memory");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
    const CProofHandles::Token token = ProofHandles().AddCreating(job);
    try {
        job->StartQueuing();
    } catch (...) {
        // The job's thread has ended; the job goes with the last reference below.
        ProofHandles().Remove(token);
        throw;
    }
    return ProofHandles().Publish(token);
}

// One screen of a public separation record. Version-9 screens have no curve and are AM.
template <class Screen>
CScreenInfo ConvertScreen(const Screen& in_screen) {
    CScreenInfo screen;
    screen.sScreenSystem = plat::U16FromPtr(in_screen.sScreenSystem);
    screen.dAngle = in_screen.dAngle;
    screen.dRuling = in_screen.dRuling;
    if constexpr (std::is_same_v<Screen, ScreenInfo10>) {
        screen.sCurveName = plat::U16FromPtr(in_screen.sCurveName);
        screen.bIsAM = in_screen.bIsAM;
    } else {
        screen.bIsAM = true;
    }
    return screen;
}

// The host's separation records in order; null texts are empty, null arrays with a count
// are refused.
template <class Separation>
SeparationInfoList ConvertSeparations(uint32_t in_nCount, const void* in_pRecords) {
    SeparationInfoList list;
    if (in_nCount == 0)
        return list;
    TAVRIN_REJECT_UNLESS(in_pRecords != nullptr, u"NULL SeparationInfo");
    const auto* pRecords = static_cast<const Separation*>(in_pRecords);
    for (uint32_t i = 0; i < in_nCount; ++i) {
        const Separation& record = pRecords[i];
        CSeparationInfo separation;
        separation.sColorName = plat::U16FromPtr(record.sColorName);
        if (record.nScreens != 0)
            TAVRIN_REJECT_UNLESS(record.pScreens != nullptr, u"NULL SeparationInfo.pScreens");
        for (uint32_t k = 0; k < record.nScreens; ++k)
            separation.screens.push_back(ConvertScreen(record.pScreens[k]));
        list.push_back(std::move(separation));
    }
    return list;
}

}  // namespace

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_CreateProofRequest(const void* in_pProofRequest,
                                                               TAVRIN_HPROOF* out_phProof) {
    EnsureLibraryLoaded();
    const int32_t nVersion = GetProtocolVersion();
    const TAVRIN_RESULT result = TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(in_pProofRequest != nullptr, u"NULL proofRequest");
        TAVRIN_CHECK_ARG(out_phProof != nullptr, u"NULL proofHandle");
        if (!CProofRequest::IsSupportedVersion(static_cast<uint32_t>(nVersion)))
            TAVRIN_REFUSE_VERSION(nVersion);
        CProofRequest request =
            CProofRequest::FromPublic(in_pProofRequest, static_cast<uint32_t>(nVersion));
        const TAVRIN_HPROOF hProof = InternalCreateProofRequest(request);
        LOG_ARGUMENT(u"out_phProof=", PointerForm(hProof));
        *out_phProof = hProof;
    });
    if (result != TAVRIN_SUCCESS) {
        if (CProofRequest::IsSupportedVersion(static_cast<uint32_t>(nVersion))) {
            if (LogEnabled(LOG_FLAG_ERROR)) {
                plat::WLine dump;
                DumpPublicProofRequest(dump, in_pProofRequest, static_cast<uint32_t>(nVersion));
                LOG_ERROR(u"API Failed. ", u"in_pProofRequest=", dump.str(), u" DllVersion=",
                          GetDllVersionText());
            }
        } else {
            LOG_ERROR(u"Unsupported protocol version", nVersion);
        }
    }
    return result;
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_StartSeparation(TAVRIN_HPROOF in_hProof) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_REJECT_UNLESS(in_hProof != nullptr, kInvalidHandle);
        const CJobQueuingRef job = JobOf(in_hProof);
        const int32_t nVersion = GetProtocolVersion();
        if (nVersion != 9 && nVersion != 10)
            TAVRIN_REFUSE_VERSION(nVersion);
        job->StartSeparation();
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SendImageData(TAVRIN_HPROOF in_hProof,
                                                          const ImageData* in_pImageData) {
    return TAVRIN_EXPORT_FRAME_VERBOSE([&] {
        TAVRIN_REJECT_UNLESS(in_hProof != nullptr, kInvalidHandle);
        TAVRIN_REJECT_UNLESS(in_pImageData != nullptr, u"NULL ImageData");
        if (in_pImageData->nRows != 0 || in_pImageData->nWidth != 0)
            TAVRIN_REJECT_UNLESS(in_pImageData->pData != nullptr, u"NULL ImageData.pData");
        JobOf(in_hProof)->SendImageData(*in_pImageData);
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SendImageFile(TAVRIN_HPROOF in_hProof,
                                                          const char16_t* in_sImageFileName) {
    return TAVRIN_EXPORT_FRAME_VERBOSE([&] {
        LOG_ARGUMENT(u"in_hProof=", PointerForm(in_hProof));
        LOG_ARGUMENT(u"in_sImageFileName=", plat::U16FromPtr(in_sImageFileName));
        TAVRIN_REJECT_UNLESS(in_hProof != nullptr, kInvalidHandle);
        TAVRIN_REJECT_UNLESS(in_sImageFileName != nullptr, u"NULL sImageFileName");
        JobOf(in_hProof)->SendImageFile(plat::U16FromPtr(in_sImageFileName));
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_EndProofRequest(TAVRIN_HPROOF in_hProof) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_REJECT_UNLESS(in_hProof != nullptr, kInvalidHandle);
        const CException error = EndJob(in_hProof, false);
        if (error.Code() != 0)
            throw error;
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_CorvaneEndProofRequest(TAVRIN_HPROOF in_hProof,
                                                                   uint32_t in_nSeparations,
                                                                   const void* in_pSeparationInfo) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_REJECT_UNLESS(in_hProof != nullptr, kInvalidHandle);
        const CJobQueuingRef job = JobToEnd(in_hProof);
        const int32_t nVersion = GetProtocolVersion();
        SeparationInfoList separations;
        if (nVersion == 10)
            separations = ConvertSeparations<SeparationInfo10>(in_nSeparations, in_pSeparationInfo);
        else if (nVersion == 9)
            separations = ConvertSeparations<SeparationInfo9>(in_nSeparations, in_pSeparationInfo);
        else
            TAVRIN_REFUSE_VERSION(nVersion);
        // Refused here (a generation without separations, a screen that cannot be sent), the
        // handle stays the host's; accepted, the proof ends.
        job->End(separations);
        const CException error = EndJob(in_hProof, false);
        if (error.Code() != 0)
            throw error;
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_AbortProofRequest(TAVRIN_HPROOF in_hProof) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_REJECT_UNLESS(in_hProof != nullptr, kInvalidHandle);
        (void)EndJob(in_hProof, true);
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetProofGUID(TAVRIN_HPROOF in_hProof,
                                                         TAVRIN_GUID* out_pProofGuid) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_REJECT_UNLESS(in_hProof != nullptr, kInvalidHandle);
        const CJobQueuingRef job = JobOf(in_hProof);
        TAVRIN_REJECT_UNLESS(out_pProofGuid != nullptr, u"Invalid proof GUID pointer");
        *out_pProofGuid = job->GetJobGuid();
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetProofStatus(const char16_t* in_sProoferName,
                                                           TAVRIN_GUID in_ProofGuid,
                                                           ProofStatus* out_pStatus,
                                                           uint32_t* out_pnPercent) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_REJECT_UNLESS(in_sProoferName != nullptr, u"Invalid proofer name");
        TAVRIN_REJECT_UNLESS(out_pStatus != nullptr, u"Invalid proof status pointer");
        *out_pStatus = TAVRIN_PROOF_STATUS_NOT_FOUND;
        TAVRIN_REJECT_UNLESS(out_pnPercent != nullptr, u"Invalid percent pointer");
        int nPercent = 0;
        int nStatus = 0;
        {
            const CProoferMonitorRef monitor =
                RequireProofers().GetProoferMonitor(plat::U16FromPtr(in_sProoferName));
            nStatus = monitor->QueryProofStatus(in_ProofGuid, nPercent);
        }
        *out_pStatus = static_cast<ProofStatus>(nStatus);
        *out_pnPercent = static_cast<uint32_t>(nPercent);
    });
}
