/*
 * Routes finished log lines to the host's callback or the debugger output, and writes paired entry
 * and exit lines for traced scopes. The flag mask is only stored here; LogOutput delivers whatever
 * it is given, so callers test the mask first. CApiTraceGuard feeds its lines through LogOutput
 * too.
 */
#include "frame/Logging.h"

#include <mutex>

#include "platform/DebugOutput.h"

namespace {

std::atomic<uint32_t> g_nLoggingFlags{LOG_FLAGS_DEFAULT};

// The callback and its context change together; a line copies both under this small lock
// and calls the host after releasing it.
struct CallbackPair {
    LoggingCallback callback = nullptr;
    void* context = nullptr;
};
std::mutex s_callbackLock;
CallbackPair s_callback;

const char16_t* PrefixForLevel(int32_t level) {
    switch (level) {
        case LOG_LEVEL_ERROR:
            return u"ERROR: ";
        case LOG_LEVEL_WARNING:
            return u"WARNING: ";
        case LOG_LEVEL_INFO:
            return u"INFO: ";
        case LOG_LEVEL_DEBUG:
            return u"DEBUG: ";
        case LOG_LEVEL_TRACE:
            return u"TRACE: ";
        default:
            return u"?Unknown?: ";
    }
}

}  // namespace

uint32_t GetLoggingFlags() {
    return g_nLoggingFlags.load(std::memory_order_relaxed);
}

void SetLoggingFlags(uint32_t flags) {
    g_nLoggingFlags.store(flags, std::memory_order_relaxed);
}

LoggingCallback SetLoggingCallbackPair(LoggingCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(s_callbackLock);
    LoggingCallback old = s_callback.callback;
    s_callback.callback = callback;
    s_callback.context = context;
    return old;
}

LoggingCallback GetLoggingCallback() {
    std::lock_guard<std::mutex> lock(s_callbackLock);
    return s_callback.callback;
}

// Because the call happens outside the lock, a callback may log or replace itself without
// deadlock. It may also still run just after being replaced, so its context must outlive calls in
// progress.
void LogOutput(int32_t level, std::u16string_view text) {
    CallbackPair pair;
    {
        std::lock_guard<std::mutex> lock(s_callbackLock);
        pair = s_callback;
    }
    if (pair.callback) {
        const std::u16string line(text);  // NUL-terminated copy
        pair.callback(pair.context, level, line.c_str());
        return;
    }
    // Only this path adds the prefix and newline: level 1 with "low" gives "WARNING: low\n", while
    // a callback gets 1 and "low".
    std::u16string line(PrefixForLevel(level));
    line.append(text);
    line.push_back(u'\n');
    plat::OutputDebugString(line);
}

// The decision is kept in m_enabled, so a mask change inside the scope cannot unpair the lines.
// The name is a view and must outlive the guard.
CApiTraceGuard::CApiTraceGuard(std::string_view function, bool enabled)
    : m_function(function), m_enabled(enabled) {
    if (m_enabled)
        LogOutput(LOG_LEVEL_TRACE, plat::Utf8ToUtf16(m_function));
}

CApiTraceGuard::~CApiTraceGuard() {
    if (!m_enabled)
        return;
    try {
        LogOutput(LOG_LEVEL_TRACE, u"Exiting " + plat::Utf8ToUtf16(m_function));
    } catch (...) {
        // An exit line that cannot be built is dropped: a destructor never throws.
    }
}
