/*
 * Pairs an atomic flag, which answers queries at once, with an eventfd that wakes threads blocked
 * in poll and stays readable because nothing here reads its counter back.
 */
#include "StopSignal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace sim {

StopSignal::StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_fd)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

void StopSignal::Raise() {
    if (m_raised.exchange(true))
        return;
    const uint64_t one = 1;
    // The counter never overflows with one write, so this cannot fail in a way that matters.
    [[maybe_unused]] const auto written = ::write(m_fd.get(), &one, sizeof(one));
}

bool StopSignal::WaitFor(int ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Poll can return before the time is up, for example when a system signal interrupts it, so
    // each round checks the flag again and polls only for the time left.
    for (;;) {
        if (Raised())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return Raised();
        pollfd p{m_fd.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

}  // namespace sim
