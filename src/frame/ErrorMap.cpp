// The message table, the supported languages, the current language and the event message
// table.
#include "frame/ErrorMap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "FallbackMessages.h"
#include "frame/Exception.h"
#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/Module.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace {

constexpr const char16_t* kMessageFileName = u"TAVRIN.xml";
constexpr const char16_t* kCorruptedFileText = u"Corrupted error message XML file";

// Guarded by the error-map lock. Worker threads may format messages while the process ends,
// so none of this is ever destroyed.
struct CErrorMapState {
    plat::CCriticalSection lock;
    std::map<uint32_t, std::u16string> messageTable;
    std::vector<std::u16string> languages;
};

CErrorMapState& ErrorMapState() {
    static plat::NoDestructor<CErrorMapState> s_state;
    return *s_state;
}

// Guarded by the API lock.
struct CEventState {
    uint32_t eventCounter = 0;
    // One entry per 15-bit event number: a new failure with the same event number replaces
    // the older one, so the table never holds more than 32768 entries and a result code never
    // shows an older failure's text.
    struct Entry {
        uint32_t result;
        std::u16string text;
    };
    std::map<uint32_t, Entry> eventMessages;
    std::u16string language = u"en-US";  // s_Language
};

CEventState& EventState() {
    static plat::NoDestructor<CEventState> s_state;
    return *s_state;
}

uint32_t EventNumberOf(uint32_t result) {
    return (result >> 16) & 0x7FFFu;
}

void StoreEventMessageLocked(uint32_t result, std::u16string text) {
    EventState().eventMessages.insert_or_assign(EventNumberOf(result),
                                                CEventState::Entry{result, std::move(text)});
}

// ---- message file -------------------------------------------------------------------------

// Raised while the tables are filled from a file that does not follow the format; the load
// logs the detail after the error-map lock is released and fails with code 1000.
struct CCorruptMessageFile {
    std::u16string detail;
};

std::u16string_view TrimBlanks(std::u16string_view text) {
    const auto blank = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::u16string MissingAttributeText(std::u16string_view where, std::u16string_view attribute) {
    plat::WLine l;
    l << where << u": missing or invalid attribute " << attribute;
    return l.take();
}

int64_t SignedAttribute(const plat::XmlElement& element, std::u16string_view name,
                        std::u16string_view where) {
    const auto text = element.Attribute(name);
    const auto value = text ? plat::ParseInt(TrimBlanks(*text)) : std::nullopt;
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        throw CCorruptMessageFile{MissingAttributeText(where, name)};
    }
    return *value;
}

uint32_t UnsignedAttribute(const plat::XmlElement& element, std::u16string_view name,
                           std::u16string_view where) {
    const auto text = element.Attribute(name);
    const auto value = text ? plat::ParseUInt(TrimBlanks(*text)) : std::nullopt;
    if (!value || *value > UINT32_MAX)
        throw CCorruptMessageFile{MissingAttributeText(where, name)};
    return static_cast<uint32_t>(*value);
}

std::u16string ErrorCodeWhere(uint32_t errorCode) {
    plat::WLine l;
    l << u"Error code " << errorCode;
    return l.take();
}

// Checks the "Parameters" element of an error message.
void CheckParameters(const plat::XmlElement& parameters, uint32_t errorCode) {
    const std::u16string where = ErrorCodeWhere(errorCode);
    const uint32_t count = UnsignedAttribute(parameters, u"count", where);
    const auto children = parameters.Children(u"Parameter");
    for (size_t position = 0; position < children.size(); ++position) {
        const uint32_t index = UnsignedAttribute(children[position], u"index", where);
        if (index != position) {
            plat::WLine l;
            l << where << u": index " << static_cast<unsigned long long>(position)
              << u" expected, received " << index;
            throw CCorruptMessageFile{l.take()};
        }
    }
    if (children.size() != count) {
        plat::WLine l;
        l << where << u": incorrect number of parameters, expected " << count << u" found "
          << static_cast<unsigned long long>(children.size());
        throw CCorruptMessageFile{l.take()};
    }
}

// The template of an error message in the requested language (falling back to "en"); every
// language met is added to the supported languages.
std::u16string ReadTemplate(const plat::XmlElement& messages, uint32_t errorCode,
                            const std::u16string& language,
                            std::vector<std::u16string>& languages) {
    const std::u16string where = ErrorCodeWhere(errorCode);
    const uint32_t count = UnsignedAttribute(messages, u"count", where);
    const auto children = messages.Children(u"Message");
    std::u16string text;
    for (const auto& message : children) {
        const auto code = message.Attribute(u"isoLanguageCode");
        if (!code)
            throw CCorruptMessageFile{MissingAttributeText(where, u"isoLanguageCode")};
        if (std::find(languages.begin(), languages.end(), *code) == languages.end()) {
            languages.push_back(*code);
        }
        if (*code == language) {
            text = message.Text();
        } else if (*code == u"en" && text.empty()) {
            text = message.Text();
        }
    }
    if (children.size() != count) {
        plat::WLine l;
        l << where << u": incorrect number of messages, expected " << count << u" found "
          << static_cast<unsigned long long>(children.size());
        throw CCorruptMessageFile{l.take()};
    }
    return text;
}

// Replaces the tables by the contents of the document, under the error-map lock. A file that
// turns out to be corrupted half-way leaves the entries read so far.
void FillTables(const plat::XmlDocument& document, const std::u16string& language) {
    CErrorMapState& state = ErrorMapState();
    plat::CAutoLock lock(state.lock);
    const plat::XmlElement root = document.Root();
    if (!root)
        throw plat::CComError(plat::E_POINTER);
    const int64_t base = SignedAttribute(root, u"errorcodebase", root.Name());
    const auto errorMessages = root.Children(u"ErrorMessage");
    if (errorMessages.empty())
        return;

    state.languages.clear();
    state.messageTable.clear();
    for (const auto& errorMessage : errorMessages) {
        const uint32_t errorCode = UnsignedAttribute(errorMessage, u"errorcode", u"ErrorMessage");
        if (const auto parameters = errorMessage.FirstChild(u"Parameters")) {
            CheckParameters(parameters, errorCode);
        }
        std::u16string text;
        if (const auto messages = errorMessage.FirstChild(u"Messages")) {
            text = ReadTemplate(messages, errorCode, language, state.languages);
        }
        // The first text of a code wins.
        const auto code = static_cast<uint32_t>(static_cast<int64_t>(errorCode) - base);
        state.messageTable.emplace(code, std::move(text));
    }
}

// The whole file; a file that cannot be read raises the system error. With `in_bMayBeMissing`
// a file that is not there gives nullopt instead.
std::optional<std::string> ReadMessageFile(const std::u16string& path, bool in_bMayBeMissing) {
    const std::string narrowPath = plat::Utf16ToUtf8(path);
    const int fd = ::open(narrowPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (in_bMayBeMissing && (errno == ENOENT || errno == ENOTDIR))
            return std::nullopt;
        throw plat::CComError(plat::HResultFromWin32(plat::Win32ErrorFromErrno(errno)));
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw plat::CComError(plat::HResultFromWin32(plat::Win32ErrorFromErrno(err)));
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The test override of the message file's path.
std::mutex s_messageFilePathLock;
std::u16string s_messageFilePathForTesting;

// Where the message file is looked for, in this order: beside the library, then in the
// installation's data folder (<datadir>/tavrin).
std::vector<std::u16string> MessageFileCandidates() {
    {
        std::lock_guard<std::mutex> lock(s_messageFilePathLock);
        if (!s_messageFilePathForTesting.empty())
            return {s_messageFilePathForTesting};
    }
    std::vector<std::u16string> candidates = {plat::GetCurrentModuleDirectory() + u"/" +
                                              kMessageFileName};
    const std::u16string installed = plat::GetInstalledDataDirectory() + u"/" + kMessageFileName;
    if (installed != candidates.front())
        candidates.push_back(installed);
    return candidates;
}

// Throws CCorruptMessageFile for a document that does not follow the format.
void LoadFromBytes(const std::string& bytes, const std::u16string& language) {
    plat::XmlDocument document;
    try {
        document = plat::XmlDocument::Parse(bytes);
    } catch (const plat::XmlParseError&) {
        // A document that does not load has no document element.
        throw plat::CComError(plat::E_POINTER);
    }
    FillTables(document, language);
}

// Replaces the tables by the built-in English texts.
void FillBuiltInTables() {
    CErrorMapState& state = ErrorMapState();
    plat::CAutoLock lock(state.lock);
    state.languages.assign(1, kFallbackLanguage);
    state.messageTable.clear();
    for (const CFallbackMessage& message : kFallbackMessages)
        state.messageTable.emplace(message.code, message.text);
}

}  // namespace

void LoadLanguageMapThread(const std::u16string& language, const std::u16string& path) {
    try {
        if (!path.empty()) {
            LoadFromBytes(*ReadMessageFile(path, false), language);
            return;
        }
        const std::vector<std::u16string> candidates = MessageFileCandidates();
        for (const std::u16string& file : candidates) {
            if (const std::optional<std::string> bytes = ReadMessageFile(file, true)) {
                LoadFromBytes(*bytes, language);
                return;
            }
        }
        // Logged before the tables are filled: the host is never called under the error-map
        // lock.
        plat::WLine l;
        l << u"Message file not found at ";
        for (size_t i = 0; i < candidates.size(); ++i)
            l << (i == 0 ? u"" : u" or ") << candidates[i];
        l << u"; using the built-in English texts";
        LOG_WARNING(l.take());
        FillBuiltInTables();
    } catch (const CCorruptMessageFile& corrupt) {
        LOG_ERROR(corrupt.detail);
        throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, kCorruptedFileText);
    }
}

plat::CCriticalSection& ErrorMapLock() {
    return ErrorMapState().lock;
}

bool FindMessageTemplate(uint32_t code, std::u16string& out) {
    CErrorMapState& state = ErrorMapState();
    plat::CAutoLock lock(state.lock);
    const auto it = state.messageTable.find(code);
    if (it == state.messageTable.end())
        return false;
    out = it->second;
    return true;
}

void SetMessageFilePathForTesting(std::u16string path) {
    std::lock_guard<std::mutex> lock(s_messageFilePathLock);
    s_messageFilePathForTesting = std::move(path);
}

std::vector<std::u16string> GetSupportedLanguages() {
    CErrorMapState& state = ErrorMapState();
    plat::CAutoLock lock(state.lock);
    return state.languages;
}

std::u16string GetCurrentLanguage() {
    plat::CAutoLock lock(ApiLock());
    return EventState().language;
}

void SetCurrentLanguage(std::u16string language) {
    plat::CAutoLock lock(ApiLock());
    EventState().language = std::move(language);
}

void StoreEventMessage(uint32_t result, std::u16string text) {
    plat::CAutoLock lock(ApiLock());
    StoreEventMessageLocked(result, std::move(text));
}

bool TakeEventMessage(uint32_t result, std::u16string& out) {
    plat::CAutoLock lock(ApiLock());
    auto& messages = EventState().eventMessages;
    const auto it = messages.find(EventNumberOf(result));
    if (it == messages.end() || it->second.result != result)
        return false;
    out = std::move(it->second.text);
    messages.erase(it);
    return true;
}

void ClearEventMessages() {
    plat::CAutoLock lock(ApiLock());
    EventState().eventMessages.clear();
}

uint32_t ExceptionToResult(const CException& e) {
    // The message is formatted before the API lock is taken: formatting takes the error-map
    // lock, which is never taken while the API lock is held.
    const std::u16string message = e.GetMessage();
    uint32_t result;
    std::u16string text;
    {
        plat::CAutoLock lock(ApiLock());
        const uint32_t n = EventState().eventCounter++;
        result = 0x80000000u | ((n & 0x7FFFu) << 16) | (e.Code() & 0xFFFFu);
        plat::WLine l;
        l << u"Event " << (n & 0x7FFFu) << u": Error " << (e.Code() & 0xFFFFu) << u": " << message;
        text = l.take();
        StoreEventMessageLocked(result, text);
    }
    // Logged after the lock is released: the host's callback never runs under a library lock.
    LogStatement(LOG_LEVEL_ERROR, e.File(), e.Line(), e.Function(), text);
    return result;
}
