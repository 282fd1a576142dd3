/*
 * Lets one thread sleep until another thread raises an eventfd or a deadline passes, and queues
 * the library's proofer callbacks on top of that. A callback stores its event under the lock and
 * raises the wake-up; the waiting thread returns from Wait and collects the events with Take. The
 * stop signal uses the same wake-up, so Wait checks for it after waking.
 */
#include "Wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "Failure.h"
#include "Interrupt.h"
#include "Text.h"

namespace cli {

CWakeup::CWakeup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

CWakeup::~CWakeup() {
    ::close(m_fd);
}

void CWakeup::Raise() const noexcept {
    const uint64_t one = 1;
    // A write to a full counter fails instead of blocking, and the descriptor is readable then
    // anyway, so the result can be ignored.
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof(one));
}

bool CWakeup::WaitUntil(std::optional<Clock::time_point> deadline) const {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            // The cap of one minute keeps the value within int; a longer wait takes several
            // rounds.
            timeoutMs = left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
        }
        pollfd pfd{m_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        // An interrupted poll goes round again with the time left computed anew.
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (ready > 0) {
            uint64_t count = 0;
            // Reading sets the counter back to zero, so several raises before this point give one
            // wake-up.
            [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof(count));
            return true;
        }
        if (ready == 0 && deadline && Clock::now() >= *deadline)
            return false;
    }
}

CProoferEvents::CProoferEvents() {
    CInterrupt::SetWakeup(&m_wakeup);
}

CProoferEvents::~CProoferEvents() {
    // Unregistered here because m_wakeup is destroyed right after this body.
    CInterrupt::SetWakeup(nullptr);
}

bool CProoferEvents::Wait(std::optional<Clock::time_point> deadline) const {
    const bool woken = m_wakeup.WaitUntil(deadline);
    CInterrupt::ThrowIfRequested();
    return woken;
}

void CProoferEvents::Install() {
    Check(TAVRIN_SetProoferChangedCallback(&OnChanged, this), "proofer callbacks");
    Check(TAVRIN_SetProoferRemovedCallback(&OnRemoved, this), "proofer callbacks");
}

// May return nothing after a wake-up: an earlier Take can already have fetched the event whose
// raise was still pending.
std::vector<ProoferEvent> CProoferEvents::Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_events, {});
}

void TAVRIN_CALL CProoferEvents::OnChanged(void* in_pContext, const char16_t* in_sProoferName) {
    static_cast<CProoferEvents*>(in_pContext)->Add(ProoferEvent::Kind::Changed, in_sProoferName);
}

void TAVRIN_CALL CProoferEvents::OnRemoved(void* in_pContext, const char16_t* in_sProoferName) {
    static_cast<CProoferEvents*>(in_pContext)->Add(ProoferEvent::Kind::Removed, in_sProoferName);
}

void CProoferEvents::Add(ProoferEvent::Kind kind, const char16_t* name) noexcept {
    try {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back({kind, Utf8(name)});
    } catch (...) {
        // An event that cannot be stored is lost; nothing may unwind into the library.
    }
    // Raised after the event is stored and the lock released, so the woken thread finds the event;
    // it is raised even if storing failed.
    m_wakeup.Raise();
}

}  // namespace cli
