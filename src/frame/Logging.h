// The library log: one facility with levels 0 error .. 4 trace, enabled by bits of a 32-bit
// mask, delivered to the host's logging callback or, without one, to the debugger output.
//
// A log statement tests the mask first and builds nothing when the test fails. A line is
// "<file>(<line>) <function>: <message>". Every piece of a message goes through plat::WLine:
// numbers are decimal; write plat::Hex{n} after a "0x" for lower-case hexadecimal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SourceLocation.h"
#include "platform/Text.h"
#include "tavrin/tavrin.h"

inline constexpr uint32_t LOG_FLAG_ERROR = 1;
inline constexpr uint32_t LOG_FLAG_WARNING = 2;
inline constexpr uint32_t LOG_FLAG_INFO = 4;
inline constexpr uint32_t LOG_FLAG_DEBUG = 8;
inline constexpr uint32_t LOG_FLAG_VERBOSE = 16;
inline constexpr uint32_t LOG_FLAG_API_TRACE = 32;
inline constexpr uint32_t LOG_FLAG_TRACE_ALL = 64;
inline constexpr uint32_t LOG_FLAGS_DEFAULT = 0x2f;

inline constexpr int32_t LOG_LEVEL_ERROR = 0;
inline constexpr int32_t LOG_LEVEL_WARNING = 1;
inline constexpr int32_t LOG_LEVEL_INFO = 2;
inline constexpr int32_t LOG_LEVEL_DEBUG = 3;
inline constexpr int32_t LOG_LEVEL_TRACE = 4;

using LoggingCallback = TAVRIN_LOGGING_CALLBACK;

// The mask (g_nLoggingFlags).
uint32_t GetLoggingFlags();
void SetLoggingFlags(uint32_t flags);
// True when every bit of `mask` is set.
inline bool LogEnabled(uint32_t mask) {
    return (GetLoggingFlags() & mask) == mask;
}

// Installs the callback and its context as one pair (a line never reaches one callback with
// the other's context). Returns the callback installed before.
LoggingCallback SetLoggingCallbackPair(LoggingCallback callback, void* context);
LoggingCallback GetLoggingCallback();

// Delivers one finished line: to the callback when one is installed, else to the debugger
// output as "<prefix><text>\n" ("ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ", "TRACE: ",
// "?Unknown?: "). Never looks at the mask. No library lock is held while the callback runs.
void LogOutput(int32_t level, std::u16string_view text);

// Builds and delivers one log statement's line.
template <class... Parts>
void LogStatement(int32_t level, std::string_view file, int line, std::string_view function,
                  const Parts&... parts) {
    plat::WLine l;
    l << file << u'(' << line << u") " << function << u": ";
    (l << ... << parts);
    LogOutput(level, l.str());
}

#define TAVRIN_LOG_IF(mask, level, ...)                                                   \
    do {                                                                                  \
        if (::LogEnabled(mask))                                                           \
            ::LogStatement((level), TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION, __VA_ARGS__); \
    } while (0)

#define LOG_ERROR(...) TAVRIN_LOG_IF(LOG_FLAG_ERROR, LOG_LEVEL_ERROR, __VA_ARGS__)
#define LOG_WARNING(...) TAVRIN_LOG_IF(LOG_FLAG_WARNING, LOG_LEVEL_WARNING, __VA_ARGS__)
#define LOG_INFO(...) TAVRIN_LOG_IF(LOG_FLAG_INFO, LOG_LEVEL_INFO, __VA_ARGS__)
#define LOG_DEBUG(...) TAVRIN_LOG_IF(LOG_FLAG_DEBUG, LOG_LEVEL_DEBUG, __VA_ARGS__)
// Debug detail lines: Debug and Verbose both set.
#define LOG_DEBUG_DETAIL(...) \
    TAVRIN_LOG_IF(LOG_FLAG_DEBUG | LOG_FLAG_VERBOSE, LOG_LEVEL_DEBUG, __VA_ARGS__)
// Arguments of an export: Verbose and API trace both set, debug level.
#define LOG_ARGUMENT(...) \
    TAVRIN_LOG_IF(LOG_FLAG_VERBOSE | LOG_FLAG_API_TRACE, LOG_LEVEL_DEBUG, __VA_ARGS__)
// Lines logged whatever the mask.
#define LOG_ALWAYS(level, ...) \
    ::LogStatement((level), TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION, __VA_ARGS__)

// Logs the bare function name at trace level on entry and "Exiting " + name when the scope
// ends (normally or by an exception), when `enabled` was true at entry. Never throws.
class CApiTraceGuard {
  public:
    CApiTraceGuard(std::string_view function, bool enabled);
    CApiTraceGuard(const CApiTraceGuard&) = delete;
    CApiTraceGuard& operator=(const CApiTraceGuard&) = delete;
    ~CApiTraceGuard();

  private:
    std::string_view m_function;
    bool m_enabled;
};

#define TAVRIN_CONCAT_INNER(a, b) a##b
#define TAVRIN_CONCAT(a, b) TAVRIN_CONCAT_INNER(a, b)
// Entry and exit of most exports (API trace bit).
#define API_TRACE()                                                         \
    ::CApiTraceGuard TAVRIN_CONCAT(tavrinTrace_, __LINE__)(TAVRIN_FUNCTION, \
                                                           ::LogEnabled(LOG_FLAG_API_TRACE))
// Entry and exit of the raster exports (Verbose and API trace bits).
#define API_TRACE_VERBOSE()                                 \
    ::CApiTraceGuard TAVRIN_CONCAT(tavrinTrace_, __LINE__)( \
        TAVRIN_FUNCTION, ::LogEnabled(LOG_FLAG_API_TRACE | LOG_FLAG_VERBOSE))
// Entry and exit of internal functions (trace-all bit).
#define FUNCTION_TRACE()                                                    \
    ::CApiTraceGuard TAVRIN_CONCAT(tavrinTrace_, __LINE__)(TAVRIN_FUNCTION, \
                                                           ::LogEnabled(LOG_FLAG_TRACE_ALL))
