/*
 * Appends violations under a mutex and hands out copies, so a snapshot stays unchanged while other
 * threads go on recording.
 */
#include "ViolationLog.h"

namespace sim {

void ViolationLog::Record(Violation violation) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(violation));
}

std::vector<Violation> ViolationLog::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

void ViolationLog::Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

}  // namespace sim
