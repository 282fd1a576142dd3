// The error codes against their public constants, checked at compile time.
#include "frame/ErrorCodes.h"

#include <iterator>
#include <utility>

#include "tavrin/tavrin.h"

namespace {

// Every code above with its public constant, checked at compile time: a code without one
// does not compile, one with a different number fails the check.
constexpr std::pair<TavrinErrorCode, uint32_t> kPublicErrorCodes[] = {
    {ERR_GENERAL, TAVRIN_E_GENERAL},
    {ERR_INVALID_ARGUMENT, TAVRIN_E_INVALID_ARGUMENT},
    {ERR_UNSUPPORTED_PROTOCOL, TAVRIN_E_UNSUPPORTED_PROTOCOL},
    {ERR_NOT_FOUND, TAVRIN_E_NOT_FOUND},
    {ERR_SOCKET_CREATE, TAVRIN_E_SOCKET_CREATE},
    {ERR_SOCKET_BIND, TAVRIN_E_SOCKET_BIND},
    {ERR_CONNECT, TAVRIN_E_CONNECT},
    {ERR_SEND, TAVRIN_E_SEND},
    {ERR_SOCKOPT_GET, TAVRIN_E_SOCKOPT_GET},
    {ERR_SOCKOPT_SET, TAVRIN_E_SOCKOPT_SET},
    {ERR_CONNECTION_CLOSED, TAVRIN_E_CONNECTION_CLOSED},
    {ERR_RECEIVE, TAVRIN_E_RECEIVE},
    {ERR_OUT_OF_MEMORY, TAVRIN_E_OUT_OF_MEMORY},
    {ERR_INVALID_FORMAT, TAVRIN_E_INVALID_FORMAT},
    {ERR_THREAD_CREATE, TAVRIN_E_THREAD_CREATE},
    {ERR_EVENT_CREATE, TAVRIN_E_EVENT_CREATE},
    {ERR_REGISTRY_KEY, TAVRIN_E_REGISTRY_KEY},
    {ERR_MEDIA_SAVE, TAVRIN_E_MEDIA_SAVE},
    {ERR_WAIT_FAILED, TAVRIN_E_WAIT_FAILED},
    {ERR_TIMEOUT, TAVRIN_E_TIMEOUT},
    {ERR_INVALID_PROOFER_RESPONSE, TAVRIN_E_INVALID_PROOFER_RESPONSE},
    {ERR_COMPRESSION_INIT, TAVRIN_E_COMPRESSION_INIT},
    {ERR_PROFILE_ID, TAVRIN_E_PROFILE_ID},
    {ERR_SCREEN_TILES, TAVRIN_E_SCREEN_TILES},
    {ERR_COLOR_TABLE, TAVRIN_E_COLOR_TABLE},
    {ERR_RASTER_ENCODING, TAVRIN_E_RASTER_ENCODING},
    {ERR_UNKNOWN_WORKFLOW, TAVRIN_E_UNKNOWN_WORKFLOW},
    {ERR_UNKNOWN_IMPOSITION, TAVRIN_E_UNKNOWN_IMPOSITION},
    {ERR_UNSUPPORTED_LANGUAGE, TAVRIN_E_UNSUPPORTED_LANGUAGE},
    {ERR_UNKNOWN_RENDERING_INTENT, TAVRIN_E_UNKNOWN_RENDERING_INTENT},
    {ERR_UNKNOWN_EXCEPTION, TAVRIN_E_UNKNOWN_EXCEPTION},
    {ERR_COM_ERROR, TAVRIN_E_SYSTEM_ERROR},
    {ERR_PROOF_STATUS, TAVRIN_E_PROOF_STATUS},
    {ERR_MEDIA_NOT_CALIBRATED, TAVRIN_E_MEDIA_NOT_CALIBRATED},
    {ERR_JOB_ABORTED, TAVRIN_E_JOB_ABORTED},
    {ERR_UNKNOWN_OVERPRINT, TAVRIN_E_UNKNOWN_OVERPRINT},
    {ERR_NOT_SUPPORTED, TAVRIN_E_NOT_SUPPORTED},
    {ERR_REMOTE_PROOF_FAILED, TAVRIN_E_REMOTE_PROOF_FAILED},
    {ERR_DISCOVERY_THREAD_STOPPED, TAVRIN_E_DISCOVERY_STOPPED},
};

constexpr bool PublicErrorCodesMatch() {
    uint32_t nPrevious = ERR_SUCCEEDED;
    for (const auto& [internal, published] : kPublicErrorCodes) {
        // Equal numbers, each code once (the list runs in ascending order).
        if (static_cast<uint32_t>(internal) != published || published <= nPrevious)
            return false;
        nPrevious = published;
    }
    return true;
}

}  // namespace

static_assert(PublicErrorCodesMatch(), "an error code differs from its TAVRIN_E_ constant");
// 1000 to 1042 without the four numbers the library leaves unused.
static_assert(std::size(kPublicErrorCodes) == 43 - 4, "every error code has its public constant");
