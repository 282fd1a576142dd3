// Kernel objects live in one process-wide table that maps handle values to reference-counted
// objects; a handle value is never reused, so a closed or made-up handle finds nothing.
//
// All object state is guarded by one kernel lock, which makes a wait on several objects
// atomic (a wait for all objects consumes all of them or none). A waiter registers itself
// with each object it waits on and sleeps on its own condition variable; a state change
// wakes only the waiters of the object that changed.
#include "platform/Kernel.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks again at a named mutex that another process holds (its release
// there sends no wake-up here).
constexpr auto kLockFilePollInterval = std::chrono::milliseconds(10);

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(~uintptr_t{1});

std::atomic<uint32_t> s_tickOffset{0};

// The calling thread's id, looked up once; a forked child's thread has a new one.
thread_local uint32_t t_threadId = 0;
[[maybe_unused]] const int s_forkHandlerRegistered =
    pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

// One thread blocked in a wait. Shared with the objects it waits on, so that a waker may
// notify it after releasing the kernel lock even when the waiter has gone on meanwhile.
struct CWaiter {
    std::condition_variable cv;
    bool woken = false;  // guarded by the kernel lock
};
using WaiterPtr = std::shared_ptr<CWaiter>;

// The waiters woken while this thread holds the kernel lock (the list of its CKernelLock):
// they are notified once the lock is released, as one notified under the lock would at once
// block on the lock again. A plain pointer, so the thread-local needs no destructor.
thread_local std::vector<WaiterPtr>* t_pWokenUnderLock = nullptr;

// Every member function is called with the kernel lock held.
class CKernelObject {
  public:
    CKernelObject() = default;
    CKernelObject(const CKernelObject&) = delete;
    CKernelObject& operator=(const CKernelObject&) = delete;
    virtual ~CKernelObject() = default;

    // Whether a wait by thread `tid` could take the object now.
    virtual bool Ready(uint32_t tid) const = 0;
    // Takes the object for a wait (resets an auto-reset event, owns a mutex). Called only
    // when Ready; may fail only for objects that are Fallible.
    virtual bool Acquire(uint32_t tid) = 0;
    // Fallible objects: Acquire can fail although Ready (a lock another process holds), so
    // waits on them also poll. Undo gives back one Acquire.
    virtual bool Fallible() const { return false; }
    virtual void Undo(uint32_t /*tid*/) {}

    void AddWaiter(const WaiterPtr& waiter) { m_waiters.push_back(waiter); }
    void RemoveWaiter(const WaiterPtr& waiter) {
        m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), waiter), m_waiters.end());
    }

  protected:
    // Marks every waiter woken; CKernelLock notifies them once the lock is released.
    void WakeWaiters() {
        for (const WaiterPtr& waiter : m_waiters) {
            waiter->woken = true;
            if (t_pWokenUnderLock)
                t_pWokenUnderLock->push_back(waiter);
            else
                waiter->cv.notify_one();
        }
    }

  private:
    std::vector<WaiterPtr> m_waiters;
};

class CEventObject final : public CKernelObject {
  public:
    CEventObject(bool manualReset, bool signalled)
        : m_manualReset(manualReset), m_signalled(signalled) {}

    bool Ready(uint32_t) const override { return m_signalled; }
    bool Acquire(uint32_t) override {
        if (!m_manualReset)
            m_signalled = false;
        return true;
    }
    void Set() {
        m_signalled = true;
        WakeWaiters();
    }
    void Reset() { m_signalled = false; }

  private:
    const bool m_manualReset;
    bool m_signalled;
};

class CThreadObject final : public CKernelObject {
  public:
    bool Ready(uint32_t) const override { return m_ended; }
    bool Acquire(uint32_t) override { return true; }

    void Started(uint32_t tid) {
        m_tid = tid;
        m_startedCv.notify_all();
    }
    // The first end wins: the thread's return or an earlier TerminateThread.
    void End(uint32_t exitCode) {
        if (m_ended)
            return;
        m_exitCode = exitCode;
        m_ended = true;
        WakeWaiters();
    }
    uint32_t ExitCode() const { return m_ended ? m_exitCode : STILL_ACTIVE; }
    bool Ended() const { return m_ended; }
    uint32_t Tid() const { return m_tid; }
    std::condition_variable& StartedCv() { return m_startedCv; }

  private:
    bool m_ended = false;
    uint32_t m_exitCode = STILL_ACTIVE;
    uint32_t m_tid = 0;
    std::condition_variable m_startedCv;
};

// A mutex shared between processes through flock() on a lock file. Within the process it is
// owned by one thread at a time (recursively); the file lock is held while any thread owns it.
class CNamedMutexObject final : public CKernelObject {
  public:
    explicit CNamedMutexObject(int fd) : m_fd(fd) {}
    ~CNamedMutexObject() override { close(m_fd); }

    bool Ready(uint32_t tid) const override { return m_owner == 0 || m_owner == tid; }
    bool Acquire(uint32_t tid) override {
        if (m_owner == tid) {
            ++m_count;
            return true;
        }
        if (flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            return false;
        m_owner = tid;
        m_count = 1;
        return true;
    }
    bool Fallible() const override { return true; }
    void Undo(uint32_t tid) override { Release(tid); }

    bool Release(uint32_t tid) {
        if (m_owner != tid || m_count == 0)
            return false;
        if (--m_count == 0) {
            flock(m_fd, LOCK_UN);
            m_owner = 0;
            WakeWaiters();
        }
        return true;
    }

  private:
    const int m_fd;
    uint32_t m_owner = 0;  // thread id, 0 when free
    uint32_t m_count = 0;
};

struct CKernel {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<CKernelObject>> handles;
    uintptr_t nextHandle = 0x1000;
    // Named mutexes of this process by lock file path (one object per name, as on Windows).
    std::map<std::string, std::weak_ptr<CNamedMutexObject>> namedMutexes;

    HANDLE Insert(std::shared_ptr<CKernelObject> object) {
        const uintptr_t value = nextHandle;
        nextHandle += 4;
        handles.emplace(value, std::move(object));
        return reinterpret_cast<HANDLE>(value);
    }
    std::shared_ptr<CKernelObject> Find(HANDLE h) const {
        const auto it = handles.find(reinterpret_cast<uintptr_t>(h));
        return it == handles.end() ? nullptr : it->second;
    }
    template <typename T>
    std::shared_ptr<T> FindAs(HANDLE h) const {
        return std::dynamic_pointer_cast<T>(Find(h));
    }
};

CKernel& Kernel() {
    static NoDestructor<CKernel> s_kernel;
    return *s_kernel;
}

// The kernel lock for a scope. Every state change that can wake a waiter is made under it:
// the waiters it woke are notified after it is released.
class CKernelLock {
  public:
    CKernelLock() : m_lock(Kernel().lock) { t_pWokenUnderLock = &m_woken; }
    ~CKernelLock() {
        if (m_lock.owns_lock())
            m_lock.unlock();
        t_pWokenUnderLock = nullptr;
        for (const WaiterPtr& waiter : m_woken)
            waiter->cv.notify_one();
    }
    CKernelLock(const CKernelLock&) = delete;
    CKernelLock& operator=(const CKernelLock&) = delete;

    std::unique_lock<std::mutex>& Get() { return m_lock; }

  private:
    std::unique_lock<std::mutex> m_lock;
    std::vector<WaiterPtr> m_woken;
};

template <typename T>
T Fail(uint32_t error, T result) {
    SetLastError(error);
    return result;
}

// One attempt to satisfy a wait; the result index, or nothing.
std::optional<uint32_t> TrySatisfy(const std::vector<std::shared_ptr<CKernelObject>>& objects,
                                   bool waitAll, uint32_t tid) {
    if (!waitAll) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->Ready(tid) && objects[i]->Acquire(tid)) {
                return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
            }
        }
        return std::nullopt;
    }
    for (const auto& object : objects) {
        if (!object->Ready(tid))
            return std::nullopt;
    }
    // Take the objects that can still refuse first, so that a refusal consumes nothing.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]->Fallible() || objects[i]->Acquire(tid))
            continue;
        for (size_t j = 0; j < i; ++j) {
            if (objects[j]->Fallible())
                objects[j]->Undo(tid);
        }
        return std::nullopt;
    }
    for (const auto& object : objects) {
        if (!object->Fallible())
            object->Acquire(tid);
    }
    return WAIT_OBJECT_0;
}

uint32_t WaitOn(const std::vector<std::shared_ptr<CKernelObject>>& objects, bool waitAll,
                uint32_t timeoutMs, std::unique_lock<std::mutex>& lock) {
    const uint32_t tid = GetCurrentThreadId();
    const bool poll = std::any_of(objects.begin(), objects.end(),
                                  [](const auto& object) { return object->Fallible(); });
    std::optional<Clock::time_point> deadline;
    if (timeoutMs != INFINITE)
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    WaiterPtr waiter;  // made when the wait has to block
    uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        if (const auto satisfied = TrySatisfy(objects, waitAll, tid)) {
            result = *satisfied;
            break;
        }
        const auto now = Clock::now();
        if (deadline && now >= *deadline)
            break;
        if (!waiter) {
            waiter = std::make_shared<CWaiter>();
            for (const auto& object : objects)
                object->AddWaiter(waiter);
        }
        waiter->woken = false;
        std::optional<Clock::time_point> wake = deadline;
        if (poll && (!wake || now + kLockFilePollInterval < *wake))
            wake = now + kLockFilePollInterval;
        if (wake) {
            waiter->cv.wait_until(lock, *wake, [&] { return waiter->woken; });
        } else {
            waiter->cv.wait(lock, [&] { return waiter->woken; });
        }
    }
    if (waiter) {
        for (const auto& object : objects)
            object->RemoveWaiter(waiter);
    }
    return result;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRIN_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRIN_SANITIZED_STACKS 1
#endif
#endif

// One thread of this layer: a pthread with a stack of kThreadStackBytes, joined or let go by
// its owner (a thread object still held at destruction is let go).
class CLibraryThread {
  public:
    // Starts `body` at once. Throws std::system_error when the thread cannot be created.
    CLibraryThread(std::function<void()> body, size_t stackBytes) {
        pthread_attr_t attr;
        int error = ::pthread_attr_init(&attr);
        if (error == 0)
            error = ::pthread_attr_setstacksize(&attr, stackBytes);
        auto owned = std::make_unique<std::function<void()>>(std::move(body));
        if (error == 0)
            error = ::pthread_create(&m_thread, &attr, &CLibraryThread::Entry, owned.get());
        (void)::pthread_attr_destroy(&attr);
        if (error != 0)
            throw std::system_error(error, std::generic_category(), "pthread_create");
        (void)owned.release();  // the thread owns its body now
        m_bJoinable = true;
    }
    CLibraryThread(CLibraryThread&& other) noexcept
        : m_thread(other.m_thread), m_bJoinable(std::exchange(other.m_bJoinable, false)) {}
    CLibraryThread& operator=(CLibraryThread&&) = delete;
    CLibraryThread(const CLibraryThread&) = delete;
    CLibraryThread& operator=(const CLibraryThread&) = delete;
    ~CLibraryThread() { Detach(); }

    pthread_t Id() const { return m_thread; }
    void Join() {
        if (std::exchange(m_bJoinable, false))
            (void)::pthread_join(m_thread, nullptr);
    }
    void Detach() {
        if (std::exchange(m_bJoinable, false))
            (void)::pthread_detach(m_thread);
    }

  private:
    static void* Entry(void* in_pBody) noexcept {
        const std::unique_ptr<std::function<void()>> body(
            static_cast<std::function<void()>*>(in_pBody));
        (*body)();
        return nullptr;
    }

    pthread_t m_thread{};
    bool m_bJoinable = false;
};

// The stack of every thread this layer starts. A thread's stack costs the pages it touches; its
// reservation costs address space and page tables, which with thousands of threads add up.
// Half a megabyte leaves ample room for what the host's callbacks do on library threads; the
// sanitizers' frames need several times more.
#ifdef TAVRIN_SANITIZED_STACKS
constexpr size_t kThreadStackBytes = 4u << 20;
#else
constexpr size_t kThreadStackBytes = 512u << 10;
#endif

// The thread objects of the threads this layer started. A thread whose function has
// returned moves itself from the running table to the finished list; the next CreateThread,
// or JoinLibraryThreads at unload, joins what is there, so no thread of the library is still
// running library code once the library is unloaded. Every step is O(1) per thread: creating
// a thread never looks at the other running ones.
struct CThreadRegistry {
    std::mutex lock;
    std::condition_variable returned;
    std::unordered_map<pthread_t, CLibraryThread> running;
    std::vector<CLibraryThread> finished;
};

CThreadRegistry& Threads() {
    static NoDestructor<CThreadRegistry> registry;
    return *registry;
}

void MarkThreadReturned() {
    auto& r = Threads();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        const auto it = r.running.find(::pthread_self());
        if (it != r.running.end()) {
            r.finished.push_back(std::move(it->second));
            r.running.erase(it);
        }
    }
    r.returned.notify_all();
}

// Takes the threads whose function has returned out of the registry; with a deadline, waits
// until then for the others (never the calling thread) to return too, and with stillRunning
// hands those that have not over as well.
std::vector<CLibraryThread> TakeReturnedThreads(
    std::optional<std::chrono::steady_clock::time_point> deadline,
    std::vector<CLibraryThread>* stillRunning) {
    auto& r = Threads();
    std::unique_lock<std::mutex> guard(r.lock);
    const pthread_t self = ::pthread_self();
    if (deadline) {
        r.returned.wait_until(guard, *deadline, [&] {
            return r.running.empty() || (r.running.size() == 1 && r.running.count(self) == 1);
        });
    }
    std::vector<CLibraryThread> out;
    out.swap(r.finished);
    if (stillRunning) {
        for (auto it = r.running.begin(); it != r.running.end();) {
            if (it->first == self) {
                ++it;
                continue;
            }
            stillRunning->push_back(std::move(it->second));
            it = r.running.erase(it);
        }
    }
    return out;
}

// Joins finished threads; one that is the calling thread itself is let go instead.
void JoinFinished(std::vector<CLibraryThread>& threads) {
    for (auto& t : threads) {
        if (::pthread_equal(t.Id(), ::pthread_self()))
            t.Detach();
        else
            t.Join();
    }
}

// At the end of the process (or the unloading of the library), threads that have finished are
// joined and the others let go.
struct CJoinAtExit {
    ~CJoinAtExit() { JoinLibraryThreads(0); }
} s_joinAtExit;

void RunThread(const std::shared_ptr<CThreadObject>& object, std::function<uint32_t()>& function) {
    {
        std::lock_guard<std::mutex> guard(Kernel().lock);
        object->Started(GetCurrentThreadId());
    }
    const uint32_t exitCode = function();
    // What the function holds is released before anyone sees the thread as ended.
    function = nullptr;
    {
        CKernelLock guard;
        object->End(exitCode);
    }
    MarkThreadReturned();
}

// Nice value for a Windows thread priority (-15 idle ... 15 time critical).
int NiceForPriority(int priority) {
    return std::clamp(-priority, -20, 19);
}

// Lock file of a named mutex: "Global\" and "Local\" prefixes dropped; every character
// outside [A-Za-z0-9.-] written as "_" and four hex digits, so that distinct names never
// share a file; over-long names shortened with a hash of the full name.
std::string LockFilePath(std::u16string_view name) {
    for (std::u16string_view prefix :
         {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    std::string encoded;
    for (char16_t c : name) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
            c == u'.' || c == u'-') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('_');
            encoded.append(Utf16ToUtf8(ToHexU16(c, 4, false)));
        }
    }
    constexpr size_t kMaxEncoded = 160;
    if (encoded.size() > kMaxEncoded) {
        uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
        for (char16_t c : name) {
            hash = (hash ^ c) * 0x100000001b3ull;
        }
        encoded.resize(kMaxEncoded - 17);
        encoded.push_back('~');
        encoded.append(Utf16ToUtf8(ToHexU16(hash, 16, false)));
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/tavrin-mutex-" + encoded + ".lock";
}

// Opens (creating) a lock file without following a symbolic link and without blocking on
// anything that is not a regular file; read access suffices for flock().
int OpenLockFile(const std::string& path) {
    constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
    if (fd < 0 && errno == EACCES)
        fd = open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

}  // namespace

HANDLE CreateEvent(bool manualReset, bool initiallySignalled) {
    auto event = std::make_shared<CEventObject>(manualReset, initiallySignalled);
    std::lock_guard<std::mutex> guard(Kernel().lock);
    return Kernel().Insert(std::move(event));
}

bool SetEvent(HANDLE event) {
    CKernelLock guard;
    const auto object = Kernel().FindAs<CEventObject>(event);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE, false);
    object->Set();
    return true;
}

bool ResetEvent(HANDLE event) {
    std::lock_guard<std::mutex> guard(Kernel().lock);
    const auto object = Kernel().FindAs<CEventObject>(event);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE, false);
    object->Reset();
    return true;
}

uint32_t WaitForSingleObject(HANDLE object, uint32_t timeoutMs) {
    return WaitForMultipleObjects(1, &object, false, timeoutMs);
}

uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* objects, bool waitAll,
                                uint32_t timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    }
    // Declared before the lock: the references are dropped after it is released.
    std::vector<std::shared_ptr<CKernelObject>> found;
    found.reserve(count);
    CKernelLock guard;
    std::unique_lock<std::mutex>& lock = guard.Get();
    for (uint32_t i = 0; i < count; ++i) {
        auto object = Kernel().Find(objects[i]);
        if (!object) {
            lock.unlock();
            return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        }
        if (waitAll && std::find(found.begin(), found.end(), object) != found.end()) {
            lock.unlock();
            return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
        }
        found.push_back(std::move(object));
    }
    return WaitOn(found, waitAll, timeoutMs, lock);
}

bool CloseHandle(HANDLE object) {
    if (object == kCurrentThreadPseudoHandle)
        return true;
    std::shared_ptr<CKernelObject> closed;  // destroyed after the lock is released
    std::lock_guard<std::mutex> guard(Kernel().lock);
    const auto it = Kernel().handles.find(reinterpret_cast<uintptr_t>(object));
    if (it == Kernel().handles.end())
        return Fail(ERROR_INVALID_HANDLE, false);
    closed = std::move(it->second);
    Kernel().handles.erase(it);
    return true;
}

HANDLE DuplicateHandle(HANDLE object) {
    std::lock_guard<std::mutex> guard(Kernel().lock);
    auto found = Kernel().Find(object);
    if (!found)
        return Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
    return Kernel().Insert(std::move(found));
}

HANDLE CreateThread(std::function<uint32_t()> function, uint32_t* threadId) {
    if (!function)
        return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    auto object = std::make_shared<CThreadObject>();
    HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(Kernel().lock);
        handle = Kernel().Insert(object);
    }
    // Threads that have finished are joined here, so the registry stays small.
    auto finished = TakeReturnedThreads(std::nullopt, nullptr);
    JoinFinished(finished);
    try {
        // The thread holds its own reference to its object. It is registered before it can
        // run to its end.
        auto& r = Threads();
        std::lock_guard<std::mutex> guard(r.lock);
        CLibraryThread thread(
            [object, function = std::move(function)]() mutable { RunThread(object, function); },
            kThreadStackBytes);
        const pthread_t id = thread.Id();
        r.running.emplace(id, std::move(thread));
    } catch (const std::system_error&) {
        CloseHandle(handle);
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
    }
    if (threadId) {
        std::unique_lock<std::mutex> lock(Kernel().lock);
        object->StartedCv().wait(lock, [&] { return object->Tid() != 0; });
        *threadId = object->Tid();
    }
    return handle;
}

void JoinLibraryThreads(uint32_t timeoutMs) {
    std::vector<CLibraryThread> running;
    auto finished = TakeReturnedThreads(
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), &running);
    JoinFinished(finished);
    // Threads still busy after the time-out are let go: they are never killed.
    for (auto& t : running)
        t.Detach();
}

bool GetExitCodeThread(HANDLE thread, uint32_t* exitCode) {
    std::lock_guard<std::mutex> guard(Kernel().lock);
    const auto object = Kernel().FindAs<CThreadObject>(thread);
    if (!object || !exitCode)
        return Fail(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE, false);
    *exitCode = object->ExitCode();
    return true;
}

bool TerminateThread(HANDLE thread, uint32_t exitCode) {
    CKernelLock guard;
    const auto object = Kernel().FindAs<CThreadObject>(thread);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE, false);
    object->End(exitCode);
    return true;
}

bool SetThreadPriority(HANDLE thread, int priority) {
    uint32_t tid = 0;
    if (thread == kCurrentThreadPseudoHandle) {
        tid = GetCurrentThreadId();
    } else {
        std::lock_guard<std::mutex> guard(Kernel().lock);
        const auto object = Kernel().FindAs<CThreadObject>(thread);
        if (!object)
            return Fail(ERROR_INVALID_HANDLE, false);
        if (!object->Ended())
            tid = object->Tid();
    }
    // Raising a priority needs privileges the process usually lacks; that is not an error.
    if (tid != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceForPriority(priority));
    return true;
}

HANDLE GetCurrentThread() {
    return kCurrentThreadPseudoHandle;
}

uint32_t GetCurrentThreadId() {
    if (t_threadId == 0)
        t_threadId = static_cast<uint32_t>(gettid());
    return t_threadId;
}

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

HANDLE CreateNamedMutex(std::u16string_view name) {
    if (name.empty())
        return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    const std::string path = LockFilePath(name);
    CKernel& kernel = Kernel();
    {
        std::lock_guard<std::mutex> guard(kernel.lock);
        const auto it = kernel.namedMutexes.find(path);
        if (it != kernel.namedMutexes.end()) {
            if (auto existing = it->second.lock()) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return kernel.Insert(std::move(existing));
            }
        }
    }
    const int fd = OpenLockFile(path);
    if (fd < 0)
        return Fail(Win32ErrorFromErrno(errno), HANDLE{nullptr});
    auto created = std::make_shared<CNamedMutexObject>(fd);
    std::shared_ptr<CNamedMutexObject> unused;  // another thread's object won; dropped unlocked
    std::lock_guard<std::mutex> guard(kernel.lock);
    auto& slot = kernel.namedMutexes[path];
    if (auto existing = slot.lock()) {
        unused = std::move(created);
        SetLastError(ERROR_ALREADY_EXISTS);
        return kernel.Insert(std::move(existing));
    }
    // Drop entries of mutexes that no longer exist.
    std::erase_if(kernel.namedMutexes, [](const auto& entry) { return entry.second.expired(); });
    kernel.namedMutexes[path] = created;
    SetLastError(ERROR_SUCCESS);
    return kernel.Insert(std::move(created));
}

bool ReleaseMutex(HANDLE mutex) {
    CKernelLock guard;
    const auto object = Kernel().FindAs<CNamedMutexObject>(mutex);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE, false);
    if (!object->Release(GetCurrentThreadId()))
        return Fail(ERROR_NOT_OWNER, false);
    return true;
}

uint32_t GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + s_tickOffset.load(std::memory_order_relaxed);
}

void SetTickCountOffsetForTesting(uint32_t offset) {
    s_tickOffset.store(offset, std::memory_order_relaxed);
}

void Sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

}  // namespace plat
