// Ctrl-C (SIGINT) and SIGTERM end any command at once with exit status 128 + the signal
// (130 for Ctrl-C), the library shut down cleanly.
//
// The signals are taken by a thread of their own (sigwait), so they never interrupt the
// library's threads. While the tool only waits (between library calls), a signal wakes the
// waiting command, which unwinds with CInterrupted: its session calls TAVRIN_Shutdown on the
// way out. While a library call is running the library must not be shut down (no export may
// run beside TAVRIN_Shutdown) and the call may take up to a time-out of the library; the
// process then ends at once, which frees all it holds (these commands only read at the
// proofers). A second signal always ends the process at once.
#pragma once

#include <type_traits>

namespace cli {

class CWakeup;

// Thrown to unwind a command after a stop signal; main turns it into the exit status.
struct CInterrupted {};

class CInterrupt {
  public:
    // Blocks SIGINT and SIGTERM and starts the thread that waits for them. Called first in
    // main, before any other thread exists, so that every later thread inherits the mask.
    static void Install();

    // The stop signal received, 0 while none.
    static int Signal();
    // 128 + the stop signal.
    static int ExitStatus();
    // Throws CInterrupted once a stop signal came.
    static void ThrowIfRequested();

    // The wake-up of the command that waits now (nullptr: none); raised by a stop signal.
    static void SetWakeup(const CWakeup* wakeup);
    // Called at a stop signal before the process ends or the command unwinds (clears a
    // progress line).
    static void SetOnStop(void (*onStop)());
};

// Marks a library call that may block: a stop signal during it ends the process at once.
// Throws CInterrupted at entry when a stop signal has already come.
class CLibraryCall {
  public:
    CLibraryCall();
    ~CLibraryCall();
    CLibraryCall(const CLibraryCall&) = delete;
    CLibraryCall& operator=(const CLibraryCall&) = delete;
};

// Runs a library call under CLibraryCall, then throws CInterrupted when a stop signal came
// meanwhile (so nothing is printed after Ctrl-C).
template <class Call>
decltype(auto) LibraryCall(Call&& call) {
    {
        const CLibraryCall marked;
        if constexpr (!std::is_void_v<decltype(call())>) {
            auto result = call();
            CInterrupt::ThrowIfRequested();
            return result;
        } else {
            call();
        }
    }
    CInterrupt::ThrowIfRequested();
}

}  // namespace cli
