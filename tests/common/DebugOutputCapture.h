// Collects what the process writes to the debugger output (diagnostic records, log lines
// without a callback) for the holder's lifetime, and waits for a record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/Text.h"

namespace tavrin_test {

class DebugOutputCapture {
  public:
    DebugOutputCapture() {
        plat::SetDebugOutputCapture([this](std::u16string_view text) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_records.push_back(plat::Utf16ToUtf8(text));
            m_changed.notify_all();
        });
    }
    ~DebugOutputCapture() { plat::SetDebugOutputCapture({}); }
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Every record so far, as UTF-8.
    std::vector<std::string> Records() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_records;
    }
    // The records that contain `part`.
    std::vector<std::string> Matching(const std::string& part) const {
        std::vector<std::string> out;
        for (const std::string& r : Records())
            if (r.find(part) != std::string::npos)
                out.push_back(r);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.clear();
    }
    // Waits until a record containing `part` has arrived (also one before the call).
    bool WaitFor(const std::string& part,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const std::string& r : m_records)
                if (r.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }

  private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_records;
};

}  // namespace tavrin_test
