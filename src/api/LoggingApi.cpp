// The logging exports: the host's logging callback and the logging flags.
#include "api/TAVRINDll.h"
#include "frame/LibraryState.h"
#include "frame/Logging.h"

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SetLoggingCallback(LoggingCallback in_pfnCallback,
                                                               void* in_pContext) {
    EnsureLibraryLoaded();
    // The pair is installed before the entry line, so that line already reaches the new
    // callback.
    const LoggingCallback previous = SetLoggingCallbackPair(in_pfnCallback, in_pContext);
    const bool first = previous == nullptr && in_pfnCallback != nullptr;
    return TAVRIN_EXPORT_FRAME([&] {
        if (first && LogEnabled(LOG_FLAG_INFO))
            LOG_INFO(GetDllVersionText());
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetLoggingCallback(LoggingCallback* out_ppfnCallback) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(out_ppfnCallback != nullptr, u"NULL Callback pointer");
        *out_ppfnCallback = GetLoggingCallback();
    });
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SetLoggingFlags(uint32_t in_nFlags) {
    // Traced with the mask in force at entry: the exit line follows even when the new mask
    // switches tracing off.
    EnsureLibraryLoaded();
    API_TRACE();
    SetLoggingFlags(in_nFlags);
    return TAVRIN_SUCCESS;
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetLoggingFlags(uint32_t* out_pnFlags) {
    return TAVRIN_EXPORT_FRAME([&] {
        TAVRIN_CHECK_ARG(out_pnFlags != nullptr, u"NULL flags pointer");
        *out_pnFlags = GetLoggingFlags();
    });
}
