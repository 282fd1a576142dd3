// Collects the lines a library delivers to its logging callback, and waits for a line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tavrin/tavrin.h"

namespace tavrin_test {

struct LogLine {
    int32_t level;
    std::string text;  // UTF-8
};

class LogCapture {
  public:
    // The callback to install, with `this` as its context.
    static void TAVRIN_CALL Callback(void* context, int32_t level, const char16_t* text);

    std::vector<LogLine> Lines() const;
    void Clear();
    // Lines whose text contains `part`.
    std::vector<LogLine> Matching(const std::string& part) const;
    // Waits until a line containing `part` has arrived (also one that came before the call).
    bool WaitFor(const std::string& part,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<LogLine> m_lines;
};

}  // namespace tavrin_test
