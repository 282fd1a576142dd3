// The proofer exports: proofer lists, monitors, the proofer-changed and proofer-removed
// callbacks, capabilities records and the profile cache path. The work behind them belongs to
// the proofer registry (CProofers) and the proofer monitors; this is the export layer:
// argument checks, the public records and the records handed to the host.
#include "api/ProoferApi.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/TAVRINDll.h"
#include "discovery/Proofers.h"
#include "frame/HandedOutBlocks.h"
#include "monitors/MonitorCapabilities.h"
#include "monitors/ProoferMonitor.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"

namespace {

// The proofer lists handed to the host and not yet released.
CHandedOutBlocks& HandedOutLists() {
    static plat::NoDestructor<CHandedOutBlocks> s_lists;
    return *s_lists;
}

// The profile cache path; guarded by the API lock. The library only keeps it.
std::u16string& ProfileCachePath() {
    static plat::NoDestructor<std::u16string> s_sPath;
    return *s_sPath;
}

// The last callback set through an export and its context, kept only for the getter; the
// registry holds the callbacks it calls.
struct RememberedCallback {
    std::atomic<TAVRIN_PROOFER_CALLBACK> pfnCallback{nullptr};
    std::atomic<void*> pContext{nullptr};

    void Remember(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext) {
        pfnCallback.store(in_pfnCallback);
        pContext.store(in_pContext);
    }
};

RememberedCallback s_changedCallback;
RememberedCallback s_removedCallback;

// One block: the header, the pointer array right after it, then the texts.
ProoferList* MakeProoferList(const std::vector<std::u16string>& in_names) {
    return MakeTextListBlock(HandedOutLists(), in_names, &ProoferList::nNames,
                             &ProoferList::ppNames);
}

}  // namespace

void FreeAllProoferLists() {
    HandedOutLists().ReleaseAll();
}

size_t OutstandingProoferListCount() {
    return HandedOutLists().Count();
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_GetFilteredProoferList(uint32_t in_nKind, ProoferList** out_ppProoferList) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(out_ppProoferList != nullptr, u"NULL ProoferList");
        const std::vector<std::u16string> names = RequireProofers().GetProoferList(in_nKind);
        *out_ppProoferList = MakeProoferList(names);
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetProoferList(ProoferList** out_ppProoferList) {
    EnsureLibraryLoaded();
    API_TRACE();
    return TAVRIN_GetFilteredProoferList(TAVRIN_PROOFER_LIST_DISCOVERED, out_ppProoferList);
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_ReleaseProoferList(ProoferList* in_pProoferList) {
    EnsureLibraryLoaded();
    API_TRACE();
    (void)HandedOutLists().Release(in_pProoferList);
    return TAVRIN_SUCCESS;
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_StartProoferMonitor(const char16_t* in_sProoferName) {
    const TAVRIN_RESULT result = TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(in_sProoferName != nullptr, u"NULL sProoferName");
        LOG_ARGUMENT(u"in_sProoferName=", in_sProoferName);
        // The registry keeps the monitor running until TAVRIN_Shutdown.
        RequireProofers().GetProoferMonitor(plat::U16FromPtr(in_sProoferName)).reset();
    });
    if (result != TAVRIN_SUCCESS)
        LOG_ERROR(u"API Failed. ", u"in_sProoferName=", in_sProoferName);
    return result;
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_StopProoferMonitor(const char16_t* in_sProoferName) {
    EnsureLibraryLoaded();
    API_TRACE();
    (void)in_sProoferName;  // monitors end with the registry
    return TAVRIN_SUCCESS;
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_SetProoferRemovedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext) {
    return TAVRIN_EXPORT_FRAME([&] {
        s_removedCallback.Remember(in_pfnCallback, in_pContext);
        if (CProofers* pProofers = GetProofersInstance())
            pProofers->SetProoferRemovedCallback(in_pfnCallback, in_pContext);
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_SetProoferChangedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext) {
    return TAVRIN_EXPORT_FRAME([&] {
        s_changedCallback.Remember(in_pfnCallback, in_pContext);
        if (CProofers* pProofers = GetProofersInstance())
            pProofers->SetProoferChangedCallback(in_pfnCallback, in_pContext);
        // Version-2 hosts use one callback for both events.
        if (GetProtocolVersion() == 2)
            (void)TAVRIN_SetProoferRemovedCallback(in_pfnCallback, in_pContext);
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_GetProoferChangedCallback(TAVRIN_PROOFER_CALLBACK* out_ppfnCallback) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(out_ppfnCallback != nullptr, u"NULL ProoferChanged callback");
        *out_ppfnCallback = s_changedCallback.pfnCallback.load();
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_GetProoferRemovedCallback(TAVRIN_PROOFER_CALLBACK* out_ppfnCallback) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(out_ppfnCallback != nullptr, u"NULL ProoferRemoved callback");
        *out_ppfnCallback = s_removedCallback.pfnCallback.load();
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetProoferCapabilities(
    const char16_t* in_sProoferName, ProoferCapabilities** out_ppProoferCapabilities) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(in_sProoferName != nullptr, u"NULL sProoferName");
        TAVRIN_CHECK_ARG(out_ppProoferCapabilities != nullptr, u"NULL ProoferCapabilites");
        CMonitorCapabilities capabilities;
        {
            const CProoferMonitorRef monitor =
                RequireProofers().GetProoferMonitor(plat::U16FromPtr(in_sProoferName));
            capabilities = monitor->GetProoferCapabilities();
        }
        const int32_t nVersion = GetProtocolVersion();
        const std::optional<CapabilitiesLayout> layout = CapabilitiesLayoutFor(nVersion);
        if (!layout) {
            LOG_ERROR(u"Unsupported protocol version", nVersion);
            throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, plat::ToU16(nVersion));
        }
        *out_ppProoferCapabilities = FlattenCapabilities(*layout, capabilities);
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_ReleaseProoferCapabilities(ProoferCapabilities* in_pProoferCapabilities) {
    EnsureLibraryLoaded();
    API_TRACE();
    (void)ReleaseCapabilitiesBlock(in_pProoferCapabilities);
    return TAVRIN_SUCCESS;
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL
TAVRIN_SetProfileCachePath(const char16_t* in_sProfileCachePath) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(in_sProfileCachePath != nullptr, u"NULL sProfileCachePath");
        LOG_ARGUMENT(u"in_sProfileCachePath=", in_sProfileCachePath);
        std::u16string sPath = plat::U16FromPtr(in_sProfileCachePath);
        plat::CAutoLock lock(ApiLock());
        ProfileCachePath().swap(sPath);
    });
}
