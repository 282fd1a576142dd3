// CWorkerThread: a named thread of the library with start, restart, exit wait and error
// capture.
//
// The thread runs the owner's function with its parameter after preparing the apartment and
// the socket start-up for it, times its run and keeps what ended it: the exception member is
// an empty CException (code 0) after a normal return, else the CException the function threw
// (a COM error becomes code 1033, anything else code 1031). The thread's exit code is the
// function's return value or that exception's code.
//
// The worker writes the exception member before it sets the stopped flag (release) as its last
// step; the owner reads the member only after WaitForThreadExit or after ThrowWhenNotRunning
// saw the flag (acquire), never while the thread may still write it.
//
// Destruction closes the handle without waiting: owners call WaitForThreadExit first.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "frame/Exception.h"
#include "platform/Kernel.h"

class CWorkerThread {
  public:
    using ThreadFunction = uint32_t (*)(void* parameter);

    CWorkerThread() = default;
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;
    ~CWorkerThread() = default;

    // Starts the thread. Throws CException 1001 when a thread handle is already held (even
    // when that thread has ended), 1015 when the thread cannot be created.
    void Start(std::u16string name, ThreadFunction function, void* parameter,
               bool reportErrors = true);
    // Runs the same function with the same parameter again, under `name` or, when it is
    // empty, under the old name, with error reporting on. Throws CException 1001 when no
    // thread was ever started or when the previous run has not stopped yet.
    void Restart(const std::u16string& name = {});
    // Starts the thread, or restarts it under `name` when one was started before (the same
    // function and parameter), then waits until the thread signals `in_hReady`, ends, or
    // `in_nTimeoutMs` pass (WaitUntilReady). Throws what Start, Restart and WaitUntilReady
    // throw.
    bool StartAndWaitUntilReady(std::u16string name, ThreadFunction function, void* parameter,
                                plat::HANDLE in_hReady, uint32_t in_nTimeoutMs);
    // Waits until the thread signals `in_hReady` (true), ends, or `in_nTimeoutMs` pass (false).
    // A thread that has ended throws as ThrowWhenNotRunning does (its end counts whatever the
    // event says). A failing wait is logged ("Wait failed with unexpected result=0x...") and
    // throws CException 1019.
    bool WaitUntilReady(plat::HANDLE in_hReady, uint32_t in_nTimeoutMs);
    // Blocks until the thread has ended (also when it ended by an exception, which it logs
    // when errors are reported). Throws plat::CComError with the system error when the wait
    // fails. Returns at once when no thread was started.
    void WaitForThreadExit();
    // Returns while the thread runs (or was never started). Once it has ended: throws a copy
    // of the exception that ended it, or CException 1001 "<name> thread is not running" when
    // the function returned normally.
    void ThrowWhenNotRunning();

    // The exception that ended the last run (code 0: a normal return). Read it only after the
    // thread has ended.
    const CException& GetException() const { return m_exception; }
    // The handle of the running or last-run thread (INVALID_HANDLE_VALUE when none).
    plat::HANDLE GetThreadHandle() const { return m_hThread.get(); }
    const std::u16string& GetName() const { return m_sName; }
    // True once the last run has ended.
    bool IsStopped() const { return m_bStopped.load(std::memory_order_acquire); }

  private:
    // Runs on the new thread.
    uint32_t WorkerThreadEntry();

    plat::CCriticalSection m_lock;  // serialises Start and Restart
    std::u16string m_sName;
    CException m_exception;
    plat::CAutoHandle m_hThread;
    std::atomic<bool> m_bStopped{false};
    ThreadFunction m_pThreadFunction = nullptr;
    void* m_pParameter = nullptr;
    std::atomic<bool> m_bReportErrors{true};
};
