// Captures the library's log lines in-process: installs a logging callback and a logging mask
// for its lifetime and restores the previous ones when it ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/Logging.h"

namespace tavrin_test {

class LogCapture {
public:
    struct Line {
        int32_t level;
        std::u16string text;
    };

    // All bits set by default: every line of every level is delivered.
    explicit LogCapture(uint32_t flags = 0xFFFFFFFFu);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const;
    // The lines of a level (-1: every level) that contain `part`.
    std::vector<std::u16string> Matching(std::u16string_view part, int32_t level = -1) const;
    bool Contains(std::u16string_view part, int32_t level = -1) const {
        return !Matching(part, level).empty();
    }
    void Clear();

private:
    static void TAVRIN_CALL Callback(void* context, int32_t level, const char16_t* text);

    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
    LoggingCallback m_previousCallback;
    uint32_t m_previousFlags;
};

// UTF-8 text of a UTF-16 text, for readable test failures.
std::string Narrow(std::u16string_view text);

}  // namespace tavrin_test
