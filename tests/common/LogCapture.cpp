/*
 * Stores delivered lines under one mutex and wakes waiters after each. Readers work on copies or
 * hold that mutex, so lines may arrive from another thread meanwhile.
 */
#include "common/LogCapture.h"

#include "platform/Text.h"

namespace tavrin_test {

void TAVRIN_CALL LogCapture::Callback(void* context, int32_t level, const char16_t* text) {
    auto* self = static_cast<LogCapture*>(context);
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        // A null text is stored as an empty line.
        self->m_lines.push_back({level, plat::Utf16ToUtf8(text ? text : u"")});
    }
    self->m_changed.notify_all();
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.clear();
}

std::vector<LogLine> LogCapture::Matching(const std::string& part) const {
    std::vector<LogLine> out;
    for (const auto& line : Lines()) {
        if (line.text.find(part) != std::string::npos)
            out.push_back(line);
    }
    return out;
}

bool LogCapture::WaitFor(const std::string& part, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate runs before the first wait, so earlier lines count. It reads m_lines directly,
    // because Lines() would lock the held mutex again.
    return m_changed.wait_for(lock, timeout, [&] {
        for (const auto& line : m_lines) {
            if (line.text.find(part) != std::string::npos)
                return true;
        }
        return false;
    });
}

}  // namespace tavrin_test
