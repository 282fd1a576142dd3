// A LogCapture installed in-process as the library's logging callback, with a logging mask,
// for the holder's lifetime (for tests that link the static library). The previous mask is
// restored and the callback removed when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "frame/Logging.h"

namespace tavrin_test {

class ScopedLogCapture : public LogCapture {
  public:
    // All bits set by default: every line of every level is delivered.
    explicit ScopedLogCapture(uint32_t flags = 0xFFFFFFFFu) : m_previousFlags(GetLoggingFlags()) {
        SetLoggingCallbackPair(&LogCapture::Callback, static_cast<LogCapture*>(this));
        SetLoggingFlags(flags);
    }
    ~ScopedLogCapture() {
        SetLoggingFlags(m_previousFlags);
        SetLoggingCallbackPair(nullptr, nullptr);
    }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    // The texts of the lines of a level (-1: any level) that contain `part`.
    std::vector<std::string> Texts(const std::string& part, int32_t level = -1) const {
        std::vector<std::string> out;
        for (const auto& line : Matching(part)) {
            if (level < 0 || line.level == level)
                out.push_back(line.text);
        }
        return out;
    }
    bool Contains(const std::string& part, int32_t level = -1) const {
        return !Texts(part, level).empty();
    }

  private:
    uint32_t m_previousFlags;
};

}  // namespace tavrin_test
