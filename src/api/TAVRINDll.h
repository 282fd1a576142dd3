// The export frame, the load and unload steps and the lifecycle exports. The library-wide
// state they set lives in the frame (frame/LibraryState.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "frame/Exception.h"
#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "platform/Errors.h"
#include "tavrin/tavrin.h"

// Load and unload steps. The shared library runs the load steps once, on the first call of
// any export (EnsureLibraryLoaded), and the unload steps when it is unloaded; programs that
// link the static library run them themselves when they need them.
void s_InitDll();
void s_QuitDll();
void EnsureLibraryLoaded();

// Maps an API protocol version GUID to its number (0..10), -1 for any other GUID.
int32_t ProtocolGuidToVersionNumber(const TAVRIN_GUID& guid);

// The frame every export runs its body in: the API trace guard (entry line, "Exiting "
// line), then the body; a CException becomes its result code, a COM error code 1033, any
// other exception code 1031 for the export's name and location. Success is 0.
template <class Body>
TAVRIN_RESULT RunExport(std::string_view function, std::string_view file, int line,
                        bool traceEnabled, Body&& body) {
    EnsureLibraryLoaded();
    CApiTraceGuard trace(function, traceEnabled);
    try {
        std::forward<Body>(body)();
        return TAVRIN_SUCCESS;
    } catch (const CException& e) {
        return ExceptionToResult(e);
    } catch (const plat::CComError& e) {
        return ExceptionToResult(ComErrorToException(e, function, file, line));
    } catch (...) {
        try {
            return ExceptionToResult(UnknownToException(function, file, line));
        } catch (...) {
            return 0x80000000u | ERR_UNKNOWN_EXCEPTION;
        }
    }
}

// Runs the enclosing export's body in the frame (API trace bit).
#define TAVRIN_EXPORT_FRAME(...)                                                          \
    ::RunExport(TAVRIN_FUNCTION, TAVRIN_FILE, __LINE__, ::LogEnabled(LOG_FLAG_API_TRACE), \
                __VA_ARGS__)
// The same for the raster exports, traced only with Verbose and API trace.
#define TAVRIN_EXPORT_FRAME_VERBOSE(...)                \
    ::RunExport(TAVRIN_FUNCTION, TAVRIN_FILE, __LINE__, \
                ::LogEnabled(LOG_FLAG_API_TRACE | LOG_FLAG_VERBOSE), __VA_ARGS__)

// Argument check of an export: throws CException 1001 with the fault text as parameter 0.
#define TAVRIN_CHECK_ARG(condition, text)                                     \
    do {                                                                      \
        if (!(condition))                                                     \
            throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, (text)); \
    } while (0)
