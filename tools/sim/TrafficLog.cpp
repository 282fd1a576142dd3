/*
 * Numbers connections with an atomic counter and keeps events in a vector under a mutex, waking
 * waiters on each new event; clearing the events leaves the numbering running.
 */
#include "TrafficLog.h"

#include <chrono>

namespace sim {

void TrafficLog::SetRecording(bool on) {
    m_recording = on;
}

bool TrafficLog::Recording() const {
    return m_recording.load();
}

int TrafficLog::Connected(const std::string& where, const std::string& peer) {
    const int number = ++m_lastConnection;
    Record(TrafficEvent{TrafficEvent::Kind::kConnected, where, number, peer, {}, {}});
    return number;
}

void TrafficLog::Record(TrafficEvent event) {
    if (!m_recording)
        return;
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
}

std::vector<TrafficEvent> TrafficLog::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

void TrafficLog::Clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

// The predicate runs with the mutex held, so it must not call Snapshot or Clear on this log, which
// would lock it a second time.
bool TrafficLog::WaitFor(const std::function<bool(const std::vector<TrafficEvent>&)>& done,
                         int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return done(m_events); });
}

}  // namespace sim
