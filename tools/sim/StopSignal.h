// A one-way stop flag that blocking waits can poll together with their socket: an eventfd
// that becomes readable once raised and stays readable.
#pragma once

#include <atomic>

#include "UniqueFd.h"

namespace sim {

class StopSignal {
  public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    bool Raised() const { return m_raised.load(); }
    int fd() const { return m_fd.get(); }
    // Waits up to `ms` milliseconds; true when the signal was raised meanwhile (or before).
    bool WaitFor(int ms) const;

  private:
    UniqueFd m_fd;
    std::atomic<bool> m_raised{false};
};

}  // namespace sim
