#include "api/ErrorMap.h"

#include <map>

#include "api/Exception.h"
#include "api/Logging.h"
#include "api/TAVRINDll.h"
#include "platform/Text.h"

namespace {

plat::CCriticalSection s_csErrorMap;
std::map<uint32_t, std::u16string> s_messageTable;
std::vector<std::u16string> s_languages;

// Guarded by the API lock.
uint32_t s_eventCounter = 0;
std::map<uint32_t, std::u16string> s_eventMessages;
constexpr size_t kMaxEventMessages = 32768;

}  // namespace

plat::CCriticalSection& ErrorMapLock() { return s_csErrorMap; }

bool FindMessageTemplate(uint32_t code, std::u16string& out) {
    plat::CAutoLock lock(s_csErrorMap);
    const auto it = s_messageTable.find(code);
    if (it == s_messageTable.end()) return false;
    out = it->second;
    return true;
}

std::vector<std::u16string> GetSupportedLanguages() {
    plat::CAutoLock lock(s_csErrorMap);
    return s_languages;
}

void StoreEventMessage(uint32_t result, std::u16string text) {
    plat::CAutoLock lock(ApiLock());
    s_eventMessages.erase(result);
    if (s_eventMessages.size() >= kMaxEventMessages) s_eventMessages.erase(s_eventMessages.begin());
    s_eventMessages.emplace(result, std::move(text));
}

bool TakeEventMessage(uint32_t result, std::u16string& out) {
    plat::CAutoLock lock(ApiLock());
    const auto it = s_eventMessages.find(result);
    if (it == s_eventMessages.end()) return false;
    out = std::move(it->second);
    s_eventMessages.erase(it);
    return true;
}

uint32_t ExceptionToResult(const CException& e) {
    // The message is formatted before the API lock is taken: formatting takes the error-map
    // lock, which is never taken while the API lock is held.
    const std::u16string message = e.GetMessage();
    uint32_t result;
    std::u16string text;
    {
        plat::CAutoLock lock(ApiLock());
        const uint32_t n = s_eventCounter++;
        result = 0x80000000u | ((n & 0x7FFFu) << 16) | (e.Code() & 0xFFFFu);
        plat::WLine l;
        l << u"Event " << (n & 0x7FFFu) << u": Error " << (e.Code() & 0xFFFFu) << u": " << message;
        text = l.take();
        s_eventMessages.erase(result);
        if (s_eventMessages.size() >= kMaxEventMessages) s_eventMessages.erase(s_eventMessages.begin());
        s_eventMessages.emplace(result, text);
    }
    // Logged after the lock is released: the host's callback never runs under a library lock.
    LogStatement(LOG_LEVEL_ERROR, e.File(), e.Line(), e.Function(), text);
    return result;
}
