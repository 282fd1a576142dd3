#include "Failure.h"

#include <array>
#include <cstdio>

#include "Text.h"

namespace cli {
namespace {

std::string MessageOf(TAVRIN_RESULT result) {
    std::array<char16_t, 2048> buffer{};
    if (TAVRIN_GetErrorMessage(result, buffer.data(), static_cast<uint32_t>(buffer.size())) ==
            TAVRIN_SUCCESS &&
        buffer[0] != u'\0') {
        return Utf8(buffer.data());
    }
    char fallback[64];
    std::snprintf(fallback, sizeof(fallback), "failure 0x%08X", static_cast<unsigned>(result));
    return fallback;
}

}  // namespace

CTavrinFailure::CTavrinFailure(TAVRIN_RESULT result)
    : std::runtime_error(MessageOf(result)), m_result(result) {}

}  // namespace cli
