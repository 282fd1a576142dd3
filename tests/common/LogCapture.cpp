#include "common/LogCapture.h"

#include "platform/Text.h"

namespace tavrin_test {

LogCapture::LogCapture(uint32_t flags) : m_previousFlags(GetLoggingFlags()) {
    m_previousCallback = SetLoggingCallbackPair(&LogCapture::Callback, this);
    SetLoggingFlags(flags);
}

LogCapture::~LogCapture() {
    SetLoggingFlags(m_previousFlags);
    SetLoggingCallbackPair(m_previousCallback, nullptr);
}

void TAVRIN_CALL LogCapture::Callback(void* context, int32_t level, const char16_t* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_lines.push_back(Line{level, text ? std::u16string(text) : std::u16string()});
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

std::vector<std::u16string> LogCapture::Matching(std::u16string_view part, int32_t level) const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::u16string> out;
    for (const auto& line : m_lines) {
        if ((level < 0 || line.level == level) && line.text.find(part) != std::u16string::npos) {
            out.push_back(line.text);
        }
    }
    return out;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.clear();
}

std::string Narrow(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

}  // namespace tavrin_test
