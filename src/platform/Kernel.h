// Kernel objects: events, threads, waits on one or several objects, a machine-wide named
// mutex, the millisecond tick count and sleeping.
//
// A HANDLE names a reference-counted kernel object; CloseHandle drops the caller's
// reference. 0 (nullptr) and INVALID_HANDLE_VALUE (all bits set) name no object. Waits
// return Windows-style results so that logged wait results keep their values:
// WAIT_OBJECT_0 + i for the lowest signalled index i, WAIT_TIMEOUT, or WAIT_FAILED (the
// last error then tells why). An auto-reset event releases exactly one waiter per SetEvent
// and is reset by the wait that consumes it. A thread object becomes signalled when its
// thread function has returned.
//
// Threads are never killed: TerminateThread only detaches the thread from its handle (the
// thread runs on until its function returns) and reports success.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace plat {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_ABANDONED_0 = 0x80;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr uint32_t STILL_ACTIVE = 259;

inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

inline bool IsValidHandle(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Events. CreateEvent returns nullptr on failure (last error set).
HANDLE CreateEvent(bool manualReset, bool initiallySignalled);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

// Waits. WaitForMultipleObjects with waitAll == false returns as soon as one object is
// signalled (the lowest index wins when several are); with waitAll == true when all are.
// Invalid handles or more than MAXIMUM_WAIT_OBJECTS give WAIT_FAILED with
// ERROR_INVALID_HANDLE / ERROR_INVALID_PARAMETER.
uint32_t WaitForSingleObject(HANDLE object, uint32_t timeoutMs);
uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* objects, bool waitAll,
                                uint32_t timeoutMs);

// Drops one reference to the object. False (ERROR_INVALID_HANDLE) for a handle that names
// no object. Handle values are never reused, so a closed handle stays invalid.
bool CloseHandle(HANDLE object);
// A second handle to the same object (its own reference); nullptr for an invalid handle.
HANDLE DuplicateHandle(HANDLE object);

// Threads. The function runs on a new thread at once; its return value is the exit code.
// Returns nullptr on failure (last error set). *threadId receives the system thread id.
HANDLE CreateThread(std::function<uint32_t()> function, uint32_t* threadId = nullptr);
// Joins every thread started by CreateThread whose function has returned, waiting up to the
// time-out for the others to return; threads still running then are left to run on. Called
// when the library is unloaded, so that no thread runs its code any more.
void JoinLibraryThreads(uint32_t timeoutMs);
// STILL_ACTIVE while the thread runs.
bool GetExitCodeThread(HANDLE thread, uint32_t* exitCode);
// Detaches the thread from its handle: the handle becomes signalled with the exit code;
// the thread itself runs on. See the note above.
bool TerminateThread(HANDLE thread, uint32_t exitCode);
// Best effort (a nice value for the thread; raising it needs privileges and silently does
// nothing without them). True for every thread handle and the current-thread pseudo-handle.
bool SetThreadPriority(HANDLE thread, int priority);
// The pseudo-handle of the calling thread (valid for SetThreadPriority only; closing it is
// a no-op that succeeds).
HANDLE GetCurrentThread();
// The system identifier of the calling thread (gettid).
uint32_t GetCurrentThreadId();
uint32_t GetCurrentProcessId();

// Machine-wide named mutex (backed by a lock file, so a holder that dies releases it).
// The name may carry a "Global\" or "Local\" prefix, which is ignored. The lock file is
// $TMPDIR (else /tmp) + "/tavrin-mutex-" + the name with every character outside
// [A-Za-z0-9.-] written as "_" and four hex digits + ".lock". Handles to the same name in one
// process name one object (last error ERROR_ALREADY_EXISTS for the second and later ones).
// Wait on it with WaitForSingleObject / WaitForMultipleObjects; the owning thread may
// re-acquire it (counted) and gives each acquisition back with ReleaseMutex. While another
// process holds it, waits look again every 10 ms. WAIT_ABANDONED_0 is never returned on this
// platform: a thread that ends while owning the mutex keeps it owned until its last handle is
// closed.
HANDLE CreateNamedMutex(std::u16string_view name);
// False with ERROR_NOT_OWNER when the calling thread does not own the mutex.
bool ReleaseMutex(HANDLE mutex);

// Milliseconds since an arbitrary start, wrapping as an unsigned 32-bit number.
uint32_t GetTickCount();
// Test hook: an offset added to GetTickCount (to test wrap-around).
void SetTickCountOffsetForTesting(uint32_t offset);

void Sleep(uint32_t milliseconds);

// Owns one handle; closes it when destroyed or when another handle is assigned.
// 0 and INVALID_HANDLE_VALUE mean no handle; a closed holder holds INVALID_HANDLE_VALUE.
class CAutoHandle {
  public:
    CAutoHandle() = default;
    explicit CAutoHandle(HANDLE h) : m_h(h) {}
    CAutoHandle(const CAutoHandle&) = delete;
    CAutoHandle& operator=(const CAutoHandle&) = delete;
    CAutoHandle(CAutoHandle&& other) noexcept : m_h(other.release()) {}
    CAutoHandle& operator=(CAutoHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    CAutoHandle& operator=(HANDLE h) {
        reset(h);
        return *this;
    }
    virtual ~CAutoHandle() { Close(); }

    HANDLE get() const { return m_h; }
    operator HANDLE() const { return m_h; }
    bool valid() const { return IsValidHandle(m_h); }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h == m_h)
            return;
        Close();
        m_h = h;
    }
    HANDLE release() {
        HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h;
    }
    void Close() {
        if (IsValidHandle(m_h))
            CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

// A critical section: a recursive lock (the controller-map lock is re-entered on one thread),
// with a flag telling that it was initialised.
class CCriticalSection {
  public:
    CCriticalSection() : m_initialised(true) {}
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    void Lock() { m_mutex.lock(); }
    bool TryLock() { return m_mutex.try_lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool IsInitialised() const { return m_initialised; }
    // For std::lock_guard / std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

  private:
    std::recursive_mutex m_mutex;
    bool m_initialised;
};

// Holds a critical section for its scope.
class CAutoLock {
  public:
    explicit CAutoLock(CCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
    ~CAutoLock() { m_cs.Unlock(); }

  private:
    CCriticalSection& m_cs;
};

}  // namespace plat
