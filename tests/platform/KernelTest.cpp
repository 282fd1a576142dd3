/*
 * Exercises the Windows-style events, threads, mutexes and tick count of the platform layer on a
 * POSIX system. Threads are steered with events: a worker blocks on one and reports through
 * another, while short timed waits show that something has not happened. Several workers capture
 * the test's locals by reference, so they have to finish before the test returns. The named-mutex
 * tests also use child processes and a private TMPDIR, because the mutex is backed by a lock file
 * there.
 */
#include "platform/Kernel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "common/TempDir.h"
#include "platform/Errors.h"

using namespace plat;

namespace {

CAutoHandle Event(bool manualReset, bool signalled = false) {
    CAutoHandle h(CreateEvent(manualReset, signalled));
    EXPECT_TRUE(h.valid());
    return h;
}

// Polls with a zero timeout. On an auto-reset event a true result also consumes the signal, so a
// second call would return false.
bool IsSignalled(HANDLE h) {
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

}  // namespace

TEST(KernelWait, LowestSignalledIndexWinsAndOnlyTheWinnerIsConsumed) {
    CAutoHandle a = Event(false), b = Event(false), c = Event(true);
    HANDLE all[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, all, false, 0), WAIT_TIMEOUT);

    // c is set before b, yet b wins below: the position in the array counts, not the order of the
    // sets.
    ASSERT_TRUE(SetEvent(c));
    ASSERT_TRUE(SetEvent(b));
    EXPECT_EQ(WaitForMultipleObjects(3, all, false, 0), WAIT_OBJECT_0 + 1);
    // b (auto-reset) was consumed; c (manual) stays signalled for every wait.
    EXPECT_EQ(WaitForMultipleObjects(3, all, false, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, all, false, 0), WAIT_OBJECT_0 + 2);

    // c is still signalled from before, so all three are ready and index 0 wins.
    ASSERT_TRUE(SetEvent(a));
    ASSERT_TRUE(SetEvent(b));
    EXPECT_EQ(WaitForMultipleObjects(3, all, false, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(IsSignalled(b)) << "a wait won by a must leave b signalled";

    // Only c is left to clear: a was consumed by the wait and b by IsSignalled.
    ASSERT_TRUE(ResetEvent(c));
    EXPECT_EQ(WaitForMultipleObjects(3, all, false, 0), WAIT_TIMEOUT);
}

TEST(KernelWait, TimeOutElapsesWhenNothingIsSignalled) {
    CAutoHandle e = Event(true);
    const uint32_t start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(e, 50), WAIT_TIMEOUT);
    // The bound of 45 leaves 5 ms of slack below the requested 50, and the unsigned subtraction
    // stays right even if the count wraps in between.
    EXPECT_GE(GetTickCount() - start, 45u);
}

TEST(KernelWait, SetEventFromAnotherThreadWakesAWaiterOnALaterIndex) {
    CAutoHandle a = Event(false), b = Event(false), go = Event(false);
    CAutoHandle setter(CreateThread([&]() -> uint32_t {
        WaitForSingleObject(go, INFINITE);
        SetEvent(b);
        return 0;
    }));
    ASSERT_TRUE(setter.valid());
    HANDLE both[] = {a, b};
    // The worker is held back by go until here, so b cannot be signalled earlier; the set may come
    // before or during the wait below.
    SetEvent(go);
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(IsSignalled(b));
    EXPECT_EQ(WaitForSingleObject(setter, INFINITE), WAIT_OBJECT_0);
}

TEST(KernelWait, AutoResetEventReleasesOneOfTwoWaitersPerSet) {
    CAutoHandle event = Event(false);
    // Manual-reset, so the mark of the first finished waiter survives the wait-any and still
    // counts in the wait-all at the end.
    CAutoHandle done[2] = {Event(true), Event(true)};
    CAutoHandle threads[2];
    for (int i = 0; i < 2; ++i) {
        // The raw handle is captured by value, so each thread keeps its own done event while the
        // loop moves on.
        HANDLE mine = done[i];
        threads[i] = CreateThread([&event, mine]() -> uint32_t {
            if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0)
                return 1;
            SetEvent(mine);
            return 0;
        });
        ASSERT_TRUE(threads[i].valid());
    }
    HANDLE doneHandles[] = {done[0], done[1]};
    ASSERT_TRUE(SetEvent(event));
    const uint32_t first = WaitForMultipleObjects(2, doneHandles, false, INFINITE);
    // The result serves directly as an index, 0 or 1, so 1 - first names the waiter that has not
    // finished.
    ASSERT_LT(first, 2u);
    // The other waiter must still be blocked: one set, one release.
    EXPECT_EQ(WaitForSingleObject(done[1 - first], 100), WAIT_TIMEOUT);
    EXPECT_FALSE(IsSignalled(event));

    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForMultipleObjects(2, doneHandles, true, INFINITE), WAIT_OBJECT_0);
    HANDLE threadHandles[] = {threads[0], threads[1]};
    EXPECT_EQ(WaitForMultipleObjects(2, threadHandles, true, INFINITE), WAIT_OBJECT_0);
    for (auto& t : threads) {
        // No thread here returns 99, so a code that was never written would show.
        uint32_t code = 99;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, 0u);
    }
}

// Many hand-overs through one auto-reset event shared by several consumers: each set is
// consumed exactly once.
TEST(KernelWait, EveryHandOverIsConsumedExactlyOnce) {
    constexpr int kHandOvers = 500;
    constexpr int kConsumers = 4;
    CAutoHandle data = Event(false), ack = Event(false), stop = Event(true);
    std::atomic<int> consumed{0};
    std::vector<CAutoHandle> consumers;
    std::vector<HANDLE> consumerHandles;
    for (int i = 0; i < kConsumers; ++i) {
        consumers.emplace_back(CreateThread([&]() -> uint32_t {
            // stop stands at index 0, so once set it wins even if data is signalled too, and the
            // loop ends. data at index 1 gives WAIT_OBJECT_0 + 1 and keeps it going.
            HANDLE waitFor[] = {stop, data};
            while (WaitForMultipleObjects(2, waitFor, false, INFINITE) == WAIT_OBJECT_0 + 1) {
                // Counted before ack is set, so the total is complete once the producer has seen
                // the last ack.
                consumed.fetch_add(1);
                SetEvent(ack);
            }
            return 0;
        }));
        ASSERT_TRUE(consumers.back().valid());
        consumerHandles.push_back(consumers.back());
    }
    for (int i = 0; i < kHandOvers; ++i) {
        // Each set waits for the ack of the one before. Setting an auto-reset event that is still
        // signalled changes nothing, so two hand-overs would merge into one and leave the producer
        // waiting for an ack too many.
        ASSERT_TRUE(SetEvent(data));
        ASSERT_EQ(WaitForSingleObject(ack, INFINITE), WAIT_OBJECT_0);
    }
    SetEvent(stop);
    // The consumers use the events and the counter by reference, so all of them must end before
    // these go out of scope.
    EXPECT_EQ(WaitForMultipleObjects(kConsumers, consumerHandles.data(), true, INFINITE),
              WAIT_OBJECT_0);
    EXPECT_EQ(consumed.load(), kHandOvers);
}

TEST(KernelWait, WaitAllConsumesAllOrNothing) {
    CAutoHandle a = Event(false), b = Event(false);
    HANDLE both[] = {a, b};
    ASSERT_TRUE(SetEvent(a));
    // a is ready and b is not, so the wait runs out after 20 ms and has to leave a as it was.
    EXPECT_EQ(WaitForMultipleObjects(2, both, true, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(IsSignalled(a)) << "a failed wait-all must not consume a";

    // The IsSignalled check consumed a, so it is set again for the second attempt.
    ASSERT_TRUE(SetEvent(a));
    // The thread may set b before or during the wait; either way both events are then consumed
    // together.
    CAutoHandle setter(CreateThread([&]() -> uint32_t { return SetEvent(b) ? 0 : 1; }));
    EXPECT_EQ(WaitForMultipleObjects(2, both, true, INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(IsSignalled(a));
    EXPECT_FALSE(IsSignalled(b));
    WaitForSingleObject(setter, INFINITE);

    // The same object twice is refused for wait-all.
    CAutoHandle dup(DuplicateHandle(a));
    // dup is a second handle to the same event, so the refusal goes by the object and not by the
    // handle value.
    HANDLE twice[] = {a, dup};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, true, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(KernelThread, EndSignalsTheHandleWithTheExitCode) {
    CAutoHandle go = Event(true);
    std::atomic<uint32_t> idInside{0};
    uint32_t id = 0;
    CAutoHandle thread(CreateThread(
        [&]() -> uint32_t {
            idInside = GetCurrentThreadId();
            WaitForSingleObject(go, INFINITE);
            return 5;
        },
        &id));
    ASSERT_TRUE(thread.valid());
    uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // The thread is parked on go and cannot have ended, so its exit code reads STILL_ACTIVE and a
    // zero wait times out.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));

    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 5u);
    EXPECT_NE(id, 0u);
    // id is filled in by CreateThread and idInside by the thread itself; the wait for its end
    // above makes sure that idInside has been written.
    EXPECT_EQ(id, idInside.load());
    EXPECT_NE(id, GetCurrentThreadId());
    // A thread handle stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
}

// Thousands of monitor threads: each reserves a modest stack rather than the process default
// (8 MiB), yet one with room for what a host's callback does on it.
TEST(KernelThread, ThreadsGetAModestStackWithRoomForTheHostsCallbacks) {
    std::atomic<size_t> stackBytes{0};
    std::atomic<bool> deepCallRan{false};
    CAutoHandle thread(CreateThread([&]() -> uint32_t {
        // Asks for the attributes of the running thread. If that fails, stackBytes stays 0 and the
        // lower bound below fails the test.
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            size_t size = 0;
            (void)pthread_attr_getstacksize(&attr, &size);
            stackBytes = size;
            pthread_attr_destroy(&attr);
        }
        // A callback with a quarter of a megabyte of locals.
        volatile unsigned char locals[256 * 1024];
        // Touches one byte in every 4096 so the array is really used across its length; volatile
        // keeps the compiler from dropping the writes.
        for (size_t i = 0; i < sizeof locals; i += 4096)
            locals[i] = static_cast<unsigned char>(i);
        deepCallRan = locals[4096] == static_cast<unsigned char>(4096);
        return 0;
    }));
    ASSERT_TRUE(thread.valid());
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(deepCallRan.load());
    // 512 KiB is twice the array above. The upper bound is strict, so a stack of exactly 8 MiB
    // fails.
    EXPECT_GE(stackBytes.load(), size_t{512} * 1024);
    EXPECT_LT(stackBytes.load(), size_t{8} * 1024 * 1024);
}

TEST(KernelThread, ThreadOutlivesItsClosedHandleAndTerminateOnlyDetaches) {
    CAutoHandle go = Event(true), finished = Event(true);
    // The thread gets plain copies of the handle values and does not refer to the CAutoHandle
    // locals.
    HANDLE goHandle = go, finishedHandle = finished;
    CAutoHandle thread(CreateThread([goHandle, finishedHandle]() -> uint32_t {
        WaitForSingleObject(goHandle, INFINITE);
        SetEvent(finishedHandle);
        return 7;
    }));
    ASSERT_TRUE(thread.valid());
    // The duplicate keeps the thread reachable after its first handle is closed.
    CAutoHandle second(DuplicateHandle(thread));
    ASSERT_TRUE(second.valid());
    thread.Close();

    // Signals the thread's handle and sets its exit code to 42, but does not stop the function,
    // which is still blocked on go. Its own return value of 7 plays no part in the checks.
    EXPECT_TRUE(TerminateThread(second, 42));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeThread(second, &code));
    EXPECT_EQ(code, 42u);
    second.Close();

    // The thread itself still runs and finishes its work.
    EXPECT_FALSE(IsSignalled(finished));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(finished, INFINITE), WAIT_OBJECT_0);
}

TEST(KernelHandles, ClosedAndMadeUpHandlesFailWithoutHarm) {
    HANDLE closed = CreateEvent(true, true);
    ASSERT_TRUE(CloseHandle(closed));
    CAutoHandle live = Event(true, true);
    // The value from GetCurrentThread is refused like the others: it cannot be waited on,
    // duplicated or asked for an exit code here.
    const HANDLE bad[] = {nullptr, INVALID_HANDLE_VALUE, closed, reinterpret_cast<HANDLE>(0x12345),
                          GetCurrentThread()};
    for (HANDLE h : bad) {
        // Cleared in each round, so the error read below must come from this wait and not from the
        // round before.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << h;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
        // live is signalled and stands first, so it alone would satisfy the wait; one bad handle
        // fails the whole call instead.
        HANDLE pair[] = {live, h};
        EXPECT_EQ(WaitForMultipleObjects(2, pair, false, 0), WAIT_FAILED) << h;
        EXPECT_FALSE(SetEvent(h));
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_EQ(DuplicateHandle(h), nullptr);
        uint32_t code = 0;
        EXPECT_FALSE(GetExitCodeThread(h, &code));
    }
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // An event is not a thread.
    uint32_t code = 0;
    EXPECT_FALSE(GetExitCodeThread(live, &code));

    // One slot more than the maximum: that count and a count of 0 fail, while exactly the maximum
    // works. A wait-any accepts the same handle many times over, unlike a wait-all.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& h : many)
        h = live;
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, false, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(0, many, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, false, 0), WAIT_OBJECT_0);
}

TEST(KernelHandles, DuplicateKeepsTheObjectAliveAndAutoHandleClosesOnce) {
    HANDLE original = CreateEvent(true, false);
    CAutoHandle copy(DuplicateHandle(original));
    ASSERT_TRUE(copy.valid());
    ASSERT_NE(copy.get(), original);
    ASSERT_TRUE(CloseHandle(original));
    EXPECT_TRUE(SetEvent(copy));
    EXPECT_TRUE(IsSignalled(copy));

    // Kept as a plain value: closing it fails after the assignment, which shows that the
    // assignment had already closed it.
    HANDLE held = copy.get();
    copy = CreateEvent(false, false);  // closes the previous handle
    EXPECT_FALSE(CloseHandle(held));
    copy.Close();
    EXPECT_EQ(copy.get(), INVALID_HANDLE_VALUE);
}

// Points TMPDIR at a test folder, so these mutexes do not meet lock files in the usual place.
// SetUp must run before a mutex is created, and TearDown puts the old value back, or unsets the
// variable if none was saved.
class KernelNamedMutex : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old)
            m_oldTmpdir = old;
        setenv("TMPDIR", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_oldTmpdir.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", m_oldTmpdir.c_str(), 1);
        }
    }
    // Expects a name that is already encoded: an underscore becomes _005f and a slash _002f, as
    // the cross-process test spells out.
    std::string LockFile(const std::string& encodedName) const {
        return m_dir / ("tavrin-mutex-" + encodedName + ".lock");
    }

    tavrin_test::TempDir m_dir;
    std::string m_oldTmpdir;
};

TEST_F(KernelNamedMutex, ExcludesASecondThreadAndCountsRecursion) {
    // The Global prefix does not make a different mutex: the worker opens the plain name and meets
    // the same one.
    CAutoHandle mine(CreateNamedMutex(u"Global\\TavrinTestMutex"));
    ASSERT_TRUE(mine.valid());
    ASSERT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);  // re-entered by its owner

    // tried tells that the worker's first attempts are over, acquired that it owns the mutex, and
    // release lets it give the mutex up.
    CAutoHandle tried = Event(true), acquired = Event(true), release = Event(true);
    // Both start at the wrong answer, so the checks pass only if the worker ran, timed out and was
    // refused the release.
    std::atomic<uint32_t> firstTry{0}, notOwnerRelease{1};
    CAutoHandle other(CreateThread([&]() -> uint32_t {
        CAutoHandle theirs(CreateNamedMutex(u"TavrinTestMutex"));  // same name, own handle
        if (!theirs.valid())
            return 1;
        firstTry = WaitForSingleObject(theirs, 30);
        notOwnerRelease = ReleaseMutex(theirs) ? 1 : 0;
        SetEvent(tried);
        if (WaitForSingleObject(theirs, INFINITE) != WAIT_OBJECT_0)
            return 2;
        SetEvent(acquired);
        WaitForSingleObject(release, INFINITE);
        return ReleaseMutex(theirs) ? 0 : 3;
    }));
    ASSERT_TRUE(other.valid());
    ASSERT_EQ(WaitForSingleObject(tried, INFINITE), WAIT_OBJECT_0);
    // The mutex was taken twice, so this release brings the count from 2 to 1 and only the next
    // one frees it.
    ASSERT_TRUE(ReleaseMutex(mine));
    // Still held once: the other thread must not get it yet.
    EXPECT_EQ(WaitForSingleObject(acquired, 100), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(mine));
    EXPECT_EQ(WaitForSingleObject(acquired, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(firstTry.load(), WAIT_TIMEOUT);
    EXPECT_EQ(notOwnerRelease.load(), 0u);

    // The roles are now reversed: the worker owns the mutex, so this thread can neither take nor
    // release it.
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mine));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
    uint32_t code = 99;
    GetExitCodeThread(other, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mine));
}

// Another process holding the lock file excludes this one, and its end releases the mutex.
TEST_F(KernelNamedMutex, ExcludesAnotherProcess) {
    const std::string path = LockFile("Tavrin_005fCross_002fProcess");
    CAutoHandle mutex(CreateNamedMutex(u"Tavrin_Cross/Process"));
    ASSERT_TRUE(mutex.valid());
    ASSERT_EQ(access(path.c_str(), F_OK), 0) << path;

    // While this process holds it, the child cannot lock the file.
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // An flock lock belongs to the open file description, so the child opens the file anew to
        // compete for it. Being refused with EWOULDBLOCK is the wanted outcome and gives exit code
        // 0. _exit skips the exit handlers inherited from the parent.
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child could lock the file";
    ASSERT_TRUE(ReleaseMutex(mutex));

    // The child holds the file until told to end.
    int toChild[2], fromChild[2];
    // fromChild carries one byte that tells whether the child got the lock. Nothing is written to
    // toChild; closing it is the signal to end.
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        // The child has to close its own copy of the write end, or its read below would not see
        // the end of the pipe when the parent closes the other copy.
        close(toChild[1]);
        if (write(fromChild[1], &ok, 1) != 1)
            _exit(2);
        char c;
        if (read(toChild[0], &c, 1) < 0)
            _exit(3);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(fromChild[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
    close(toChild[1]);  // the child ends, and with it its lock
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(toChild[0]);
    close(fromChild[0]);
    close(fromChild[1]);
}

TEST(KernelTicks, TickCountWrapsAsAnUnsignedNumber) {
    SetTickCountOffsetForTesting(0);
    const uint32_t raw = GetTickCount();
    // Places the count about 20 ms before its largest value: raw + (0xFFFFFFFF - raw - 20) is
    // 0xFFFFFFEB, so the 50 ms wait below carries it past zero.
    SetTickCountOffsetForTesting(0xFFFFFFFFu - raw - 20);
    const uint32_t before = GetTickCount();
    EXPECT_GT(before, 0xFFFFFF00u);
    CAutoHandle never = Event(true);
    EXPECT_EQ(WaitForSingleObject(never, 50), WAIT_TIMEOUT);
    const uint32_t after = GetTickCount();
    // The offset outlasts this test unless it is put back.
    SetTickCountOffsetForTesting(0);
    EXPECT_LT(after, before) << "the count must have wrapped";
    // Unsigned subtraction gives the true distance across the wrap: 0x1D - 0xFFFFFFEB, for
    // example, is 50.
    const uint32_t elapsed = after - before;
    EXPECT_GE(elapsed, 45u);
    EXPECT_LT(elapsed, 60000u);
}
