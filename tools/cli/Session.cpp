/*
 * Prepares the library for one run of the tool and undoes what needs undoing through scope
 * objects. A session sets up logging if a level was given and selects the protocol version, and
 * after that sets the message language. Log lines arrive by callback on library threads and go to
 * stderr, filtered by a level shared through a file-level variable.
 */
#include "Session.h"

#include <array>
#include <cstdio>
#include <string>

#include "Failure.h"
#include "Text.h"

namespace cli {
namespace {

// Ordered by version from 2 up, since ProtocolVersionGuid uses the version minus 2 as index: 2
// takes entry 0, 10 takes entry 8. Its range check must change along with this list.
constexpr std::array<TAVRIN_GUID, 9> kProtocolVersions = {
    TAVRIN_PROTOCOL_VERSION_2, TAVRIN_PROTOCOL_VERSION_3, TAVRIN_PROTOCOL_VERSION_4,
    TAVRIN_PROTOCOL_VERSION_5, TAVRIN_PROTOCOL_VERSION_6, TAVRIN_PROTOCOL_VERSION_7,
    TAVRIN_PROTOCOL_VERSION_8, TAVRIN_PROTOCOL_VERSION_9, TAVRIN_PROTOCOL_VERSION_10};

const char* LevelName(int32_t level) {
    switch (level) {
        case TAVRIN_LOG_LEVEL_ERROR:
            return "ERROR";
        case TAVRIN_LOG_LEVEL_WARNING:
            return "WARNING";
        case TAVRIN_LOG_LEVEL_INFO:
            return "INFO";
        case TAVRIN_LOG_LEVEL_DEBUG:
            return "DEBUG";
        case TAVRIN_LOG_LEVEL_TRACE:
            return "TRACE";
        default:
            return "LEVEL?";
    }
}

// The most detailed level printed; read by library threads, so it lives as long as the
// process and never changes while a callback is installed.
int32_t s_printedLevel = TAVRIN_LOG_LEVEL_TRACE;

// Cleared when a session sets a language other than English; an empty language leaves it as it is.
bool s_messagesInEnglish = true;

// Runs on any library thread, several at once: each line leaves in one write.
void TAVRIN_CALL PrintLogLine(void* in_pContext, int32_t in_nLevel, const char16_t* in_sText) {
    try {
        // Larger numbers mean more detail, so anything above the chosen level is dropped.
        if (in_nLevel > *static_cast<const int32_t*>(in_pContext))
            return;
        const std::string line = std::string(LevelName(in_nLevel)) + ": " + Utf8(in_sText) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // A line that cannot be built is lost; nothing may unwind into the library.
    }
}

}  // namespace

int SelectProtocolVersion(int apiVersion) {
    Check(TAVRIN_SetProtocolVersion(ProtocolVersionGuid(apiVersion)),
          "API protocol version " + std::to_string(apiVersion));
    return apiVersion;
}

TAVRIN_GUID ProtocolVersionGuid(int apiVersion) {
    if (apiVersion < 2 || apiVersion > 10)
        return TAVRIN_GUID{};  // refused by the library with its own text
    return kProtocolVersions[static_cast<size_t>(apiVersion - 2)];
}

uint32_t LoggingFlagsFor(int level) {
    switch (level) {
        case TAVRIN_LOG_LEVEL_ERROR:
            return TAVRIN_LOG_FLAG_ERROR;
        case TAVRIN_LOG_LEVEL_WARNING:
            return TAVRIN_LOG_FLAG_ERROR | TAVRIN_LOG_FLAG_WARNING;
        case TAVRIN_LOG_LEVEL_INFO:
            return TAVRIN_LOG_FLAG_ERROR | TAVRIN_LOG_FLAG_WARNING | TAVRIN_LOG_FLAG_INFO;
        case TAVRIN_LOG_LEVEL_DEBUG:
            return TAVRIN_LOG_FLAG_ERROR | TAVRIN_LOG_FLAG_WARNING | TAVRIN_LOG_FLAG_INFO |
                   TAVRIN_LOG_FLAG_DEBUG;
        // Trace and any level not listed above get every flag, API tracing included.
        default:
            return TAVRIN_LOG_FLAG_ERROR | TAVRIN_LOG_FLAG_WARNING | TAVRIN_LOG_FLAG_INFO |
                   TAVRIN_LOG_FLAG_DEBUG | TAVRIN_LOG_FLAG_VERBOSE | TAVRIN_LOG_FLAG_API_TRACE;
    }
}

CLoggingScope::CLoggingScope(std::optional<int> level) {
    if (!level)
        return;
    // Stored before the callback is installed, because library threads may read it from then on
    // without a lock.
    s_printedLevel = *level;
    Check(TAVRIN_SetLoggingFlags(LoggingFlagsFor(*level)), "logging flags");
    Check(TAVRIN_SetLoggingCallback(&PrintLogLine, &s_printedLevel), "logging callback");
    m_installed = true;
}

CLoggingScope::~CLoggingScope() {
    if (m_installed)
        TAVRIN_SetLoggingCallback(nullptr, nullptr);
}

// Objects that use the library belong after this one in the same scope, so that they are destroyed
// before the shutdown.
CLibraryScope::CLibraryScope() {
    Check(TAVRIN_Initialize(), "starting the library");
}

CLibraryScope::~CLibraryScope() {
    TAVRIN_Shutdown();
}

CSession::CSession(const SessionOptions& options)
    : m_logging(options.logLevel), m_apiVersion(SelectProtocolVersion(options.apiVersion)) {
    if (!options.language.empty())
        Check(TAVRIN_SetLanguage(Utf16(options.language).c_str()), options.language);
    // The prefix must stand at the start and case counts: "en" and "en-GB" are English, "EN" and
    // "eng" are not.
    if (options.language != "en" && options.language.rfind("en-", 0) != 0 &&
        !options.language.empty())
        s_messagesInEnglish = false;
}

bool CSession::MessagesInEnglish() {
    return s_messagesInEnglish;
}

}  // namespace cli
