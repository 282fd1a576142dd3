// Waiting for something to happen: a wake-up that library threads and the signal thread
// (Interrupt.h) can raise, and the proofer events of the library's callbacks.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/tavrin.h"

namespace cli {

using Clock = std::chrono::steady_clock;

// An eventfd: Raise() may be called from any thread.
class CWakeup {
  public:
    CWakeup();
    ~CWakeup();
    CWakeup(const CWakeup&) = delete;
    CWakeup& operator=(const CWakeup&) = delete;

    void Raise() const noexcept;
    // Waits until raised (and takes it back) or until the deadline (none: no limit); false
    // when the deadline passed first.
    bool WaitUntil(std::optional<Clock::time_point> deadline) const;

  private:
    int m_fd;
};

struct ProoferEvent {
    enum class Kind { Changed, Removed };
    Kind kind;
    std::string name;
};

// Collects the proofer-changed and proofer-removed callbacks of the library (they arrive
// on its "Callback" thread) and raises the wake-up for each. Must outlive the library's
// TAVRIN_Shutdown, which ends that thread.
class CProoferEvents {
  public:
    CProoferEvents(const CProoferEvents&) = delete;
    CProoferEvents& operator=(const CProoferEvents&) = delete;

    CProoferEvents();
    ~CProoferEvents();

    // Installs both callbacks (after TAVRIN_Initialize).
    void Install();
    // Waits until an event comes (true) or the deadline passes (false; none: no limit); throws
    // CInterrupted at a stop signal, which raises the wake-up too (Interrupt.h).
    bool Wait(std::optional<Clock::time_point> deadline) const;
    std::vector<ProoferEvent> Take();
    const CWakeup& Wakeup() const { return m_wakeup; }

  private:
    static void TAVRIN_CALL OnChanged(void* in_pContext, const char16_t* in_sProoferName);
    static void TAVRIN_CALL OnRemoved(void* in_pContext, const char16_t* in_sProoferName);
    void Add(ProoferEvent::Kind kind, const char16_t* name) noexcept;

    CWakeup m_wakeup;
    std::mutex m_lock;
    std::vector<ProoferEvent> m_events;
};

}  // namespace cli
