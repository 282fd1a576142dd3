#include "ExchangeLog.h"

namespace sim {

void ExchangeLog::SetSink(Sink sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void ExchangeLog::Write(const std::string& line) {
    // Lines are written under the lock so that they never interleave.
    std::lock_guard lock(m_mutex);
    if (m_sink)
        m_sink(line);
}

}  // namespace sim
