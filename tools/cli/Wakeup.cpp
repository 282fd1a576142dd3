#include "Wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "Failure.h"
#include "Text.h"

namespace cli {
namespace {

// The handler may run on any thread, the library's included: lock-free atomics only.
std::atomic<int> s_stopFd{-1};
std::atomic<bool> s_stopRequested{false};

void OnStopSignal(int) {
    const int savedErrno = errno;
    s_stopRequested = true;
    const int fd = s_stopFd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof(one));
    }
    errno = savedErrno;
}

}  // namespace

CWakeup::CWakeup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

CWakeup::~CWakeup() {
    ::close(m_fd);
}

void CWakeup::Raise() const noexcept {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof(one));
}

bool CWakeup::WaitUntil(std::optional<Clock::time_point> deadline) const {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeoutMs = left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
        }
        pollfd pfd{m_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (ready > 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof(count));
            return true;
        }
        if (ready == 0 && deadline && Clock::now() >= *deadline)
            return false;
    }
}

CStopOnSignal::CStopOnSignal(const CWakeup& wakeup) {
    s_stopRequested = false;
    s_stopFd.store(wakeup.m_fd);
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &m_previousInt);
    ::sigaction(SIGTERM, &action, &m_previousTerm);
}

CStopOnSignal::~CStopOnSignal() {
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    s_stopFd.store(-1);
}

bool CStopOnSignal::Requested() const {
    return s_stopRequested;
}

void CProoferEvents::Install() {
    Check(TAVRIN_SetProoferChangedCallback(&OnChanged, this));
    Check(TAVRIN_SetProoferRemovedCallback(&OnRemoved, this));
}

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
    m_wakeup.Raise();
}

}  // namespace cli
