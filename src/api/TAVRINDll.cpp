// The library's lifecycle: load and unload steps, TAVRIN_Initialize / TAVRIN_Shutdown and the
// API protocol version. The state they set is kept in frame/LibraryState.
#include "api/TAVRINDll.h"

#include <array>
#include <utility>
#include <vector>

#include "api/MessageApi.h"
#include "api/ProofHandles.h"
#include "api/ProoferApi.h"
#include "discovery/Proofers.h"
#include "frame/ErrorMap.h"
#include "frame/RegistryMonitor.h"
#include "frame/Settings.h"
#include "jobs/JobQueuing16.h"
#include "monitors/MonitorCapabilities.h"
#include "platform/Guid.h"
#include "platform/Module.h"
#include "platform/Xml.h"
#include "support/LumarVersionInfo.h"
#include "support/WorkerPool.h"

namespace {

struct ProtocolVersionEntry {
    const char16_t* text;
    int32_t number;
    bool supported;
};

constexpr std::array<ProtocolVersionEntry, 11> kProtocolVersions{{
    {u"{EAF32462-3753-4203-A1A6-0D71F539325C}", 0, false},
    {u"{C8FEA4FE-6302-464d-83E9-D1386BB23E5B}", 1, false},
    {u"{3332DBA3-CD71-4421-B3ED-6C4B0D9BDE05}", 2, true},
    {u"{49CF530C-4505-4fec-B155-BF1364692C35}", 3, true},
    {u"{6C4FE892-25FA-4185-AF6E-99302D583820}", 4, true},
    {u"{E01E36B6-F7E9-47aa-9722-176BA201929C}", 5, true},
    {u"{D7EF826F-22F5-43e9-BBB4-4D2C38518A34}", 6, true},
    {u"{EBDCD738-F09F-47bc-884E-09A865F2A3FF}", 7, true},
    {u"{A6067316-A19E-4bf9-BA6B-17AE433E8A30}", 8, true},
    {u"{DA0573BB-7336-4e0f-AFA6-EE6D164BEBA6}", 9, true},
    {u"{3273E780-FBF7-4b98-8A05-C24ADFCBB895}", 10, true},
}};
constexpr const char16_t* kDefaultProtocolGuid = u"{3273E780-FBF7-4b98-8A05-C24ADFCBB895}";

// How long TAVRIN_Shutdown lets live proofs send their abandon packets before it cuts the
// connections of those whose proofer stopped reading.
constexpr uint32_t kShutdownAbandonGraceMs = 500;

// The GUID of a table text: the standard conversion of the text between the braces; a text
// that does not convert gives the nil GUID.
TAVRIN_GUID GuidOfText(std::u16string_view text) {
    TAVRIN_GUID g{};
    if (text.size() == 38 && plat::UuidFromString(text.substr(1, 36), g))
        return g;
    return TAVRIN_GUID{};
}

std::vector<TAVRIN_GUID> s_supportedVersions;
VersionList s_VersionList{};

void BuildVersionText() {
    std::u16string modulePath;
    try {
        modulePath = plat::GetCurrentModuleFullPath();
        CLumarVersionInfo info(0x409, 0x4B0);
        SetDllVersionText(info.GetModuleName() + info.GetFullVersionText());
    } catch (const plat::CComError& e) {
        LOG_ERROR(u"Can't get version info for ", modulePath, u" COMError=", e.ErrorMessage());
    }
}

}  // namespace

int32_t ProtocolGuidToVersionNumber(const TAVRIN_GUID& guid) {
    for (const auto& entry : kProtocolVersions) {
        if (GuidOfText(entry.text) == guid)
            return entry.number;
    }
    return -1;
}

// Defined only in the shared library (DllEntry.cpp).
void RunLoadStepsOnce() __attribute__((weak));

void EnsureLibraryLoaded() {
    if (RunLoadStepsOnce)
        RunLoadStepsOnce();
}

void s_InitDll() {
    FUNCTION_TRACE();
    try {
        plat::XmlInitialize();
        WriteSettingDescriptions();
        ReadLoadTimeSettings();
        BuildVersionText();

        s_supportedVersions.clear();
        for (const auto& entry : kProtocolVersions) {
            if (entry.supported)
                s_supportedVersions.push_back(GuidOfText(entry.text));
        }
        const int32_t number = ProtocolGuidToVersionNumber(GuidOfText(kDefaultProtocolGuid));
        if (number < 0) {
            LOG_ERROR(u"Unsupported protocol version ", kDefaultProtocolGuid);
            throw plat::CComError(plat::E_FAIL);
        }
        SetProtocolVersion(number);
        s_VersionList.nVersions = static_cast<uint32_t>(s_supportedVersions.size());
        s_VersionList.pVersions =
            s_supportedVersions.empty() ? nullptr : s_supportedVersions.data();

        CreateRegistryMonitorEvents();
        plat::CAutoHandle shutdownEvent(plat::CreateEvent(true, false));
        if (!shutdownEvent.valid()) {
            LOG_ERROR(u"Can't create g_hShutdownEvent");
            throw plat::CComError(plat::HResultFromWin32(plat::GetLastError()));
        }
        SetShutdownEvent(std::move(shutdownEvent));
        StartRegistryMonitor();
    } catch (const plat::CComError& e) {
        (void)TAVRIN_COM_ERROR_TO_EXCEPTION(e);
    } catch (...) {
        (void)TAVRIN_UNKNOWN_TO_EXCEPTION();
    }
}

void s_QuitDll() {
    FUNCTION_TRACE();
    // A host that never called TAVRIN_Shutdown: no thread of the registry may outlive the code.
    if (GetProofersInstance())
        (void)TAVRIN_Shutdown();
    // The proofs the host never ended (their queuing threads ended at shut-down).
    ProofHandles().ReleaseAll();
    StopRegistryMonitor();
    CWorkerPool::Shared().Stop();
    // Nothing is logged after this point.
    SetLoggingFlags(0);
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_Initialize() {
    return TAVRIN_EXPORT_FRAME([&] {
        // The registry would wait for the very thread the callback runs on.
        TAVRIN_CHECK_ARG(!CProofers::IsCallbackThread(),
                         u"TAVRIN_Initialize can't be called from a proofer callback");
        g_bShuttingDown = false;
        plat::ResetEvent(ShutdownEvent());
        LoadErrorMap(u"en-US");
        CreateProofersInstance();
        ProofHandles().Open();
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_Shutdown() {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(!CProofers::IsCallbackThread(),
                         u"TAVRIN_Shutdown can't be called from a proofer callback");
        g_bShuttingDown = true;
        plat::SetEvent(ShutdownEvent());
        // Every live proof is abandoned (its handle stays for the host's ending call).
        ProofHandles().AbandonAll(kShutdownAbandonGraceMs);
        DestroyProofersInstance();
        CWorkerPool::Shared().Stop();
        {
            plat::CAutoLock lock(ApiLock());
            FreeAllProoferLists();
            FreeAllCapabilitiesBlocks();
            ClearEventMessages();
        }
        // After the API lock is left: the keeper's last log line goes to the host's logging
        // callback, which may call the library.
        CJobQueuing16::StopScreenThread();
        LOG_DEBUG_DETAIL(u"Shutdown complete");
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetVersionList(VersionList** out_ppVersionList) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(out_ppVersionList != nullptr, u"NULL VersionList pointer");
        *out_ppVersionList = &s_VersionList;
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_ReleaseVersionList(VersionList* in_pVersionList) {
    EnsureLibraryLoaded();
    API_TRACE();
    (void)in_pVersionList;
    return TAVRIN_SUCCESS;
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SetProtocolVersion(TAVRIN_GUID in_ProtocolVersion) {
    return TAVRIN_EXPORT_FRAME([&] {
        for (const auto& supported : s_supportedVersions) {
            if (supported == in_ProtocolVersion) {
                const int32_t number = ProtocolGuidToVersionNumber(in_ProtocolVersion);
                if (number >= 0) {
                    SetProtocolVersion(number);
                    return;
                }
                break;
            }
        }
        throw TAVRIN_EXCEPTION(ERR_UNSUPPORTED_PROTOCOL)
            .SetParam(0, plat::GuidToString(in_ProtocolVersion));
    });
}
