/*
 * Turns SIGINT and SIGTERM into a stop of the tool through one detached thread that sits in
 * sigwait. That thread stores the signal and then reads the count of running calls, while a
 * library call raises the count and then reads the signal, so at least one side sees the other.
 * With a call running the process ends on the spot; otherwise the registered wake-up is raised and
 * the waiting command unwinds itself.
 */
#include "Interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Wakeup.h"

namespace cli {
namespace {

std::atomic<int> s_signal{0};
std::atomic<int> s_callsRunning{0};
// The wake-up of the waiting command; the lock keeps it alive while the signal thread
// raises it.
std::mutex s_wakeupLock;
const CWakeup* s_wakeup = nullptr;
std::atomic<void (*)()> s_onStop{nullptr};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void EndNow(int signal) {
    if (auto* onStop = s_onStop.load())
        onStop();
    ::_exit(128 + signal);
}

void WaitForSignals() {
    const sigset_t set = StopSignals();
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0)
            continue;
        // The exchange hands back the earlier value: 0 for the first signal, which goes on below.
        if (s_signal.exchange(signal) != 0)
            EndNow(signal);  // the second one
        // Seen after s_signal is set: a call that starts later throws at its entry instead.
        if (s_callsRunning.load() > 0)
            EndNow(signal);
        if (auto* onStop = s_onStop.load())
            onStop();
        std::lock_guard<std::mutex> lock(s_wakeupLock);
        if (s_wakeup)
            s_wakeup->Raise();
    }
}

}  // namespace

void CInterrupt::Install() {
    const sigset_t set = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(&WaitForSignals).detach();
}

int CInterrupt::Signal() {
    return s_signal.load();
}

int CInterrupt::ExitStatus() {
    return 128 + s_signal.load();
}

void CInterrupt::ThrowIfRequested() {
    if (s_signal.load() != 0)
        throw CInterrupted{};
}

void CInterrupt::SetWakeup(const CWakeup* wakeup) {
    std::lock_guard<std::mutex> lock(s_wakeupLock);
    s_wakeup = wakeup;
    // The signal may have come before this wake-up was registered, and its thread does not come
    // back to raise it.
    if (wakeup && s_signal.load() != 0)
        wakeup->Raise();
}

void CInterrupt::SetOnStop(void (*onStop)()) {
    s_onStop.store(onStop);
}

CLibraryCall::CLibraryCall() {
    s_callsRunning.fetch_add(1);
    if (s_signal.load() != 0) {
        // A throwing constructor gets no destructor call, so the count is taken back by hand.
        s_callsRunning.fetch_sub(1);
        throw CInterrupted{};
    }
}

CLibraryCall::~CLibraryCall() {
    s_callsRunning.fetch_sub(1);
}

}  // namespace cli
