/*
 * Holds one screen set for the whole process and a thread that lets go of it at the end. Put
 * stores the set and starts the thread under one lock, Get hands out references, and StopKeeper
 * asks the thread to end and waits; the thread itself empties the cache.
 */
#include "jobs/ScreenSetCache.h"

#include <atomic>
#include <memory>
#include <utility>

#include "frame/Exception.h"
#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "platform/Kernel.h"
#include "platform/NoDestructor.h"
#include "support/WorkerThread.h"

namespace {

// The keeper looks at its stop flag this often.
constexpr uint32_t kKeeperStepMs = 100;

struct Keeper {
    CWorkerThread thread;
    std::atomic<bool> bStop{false};
};

struct CacheState {
    plat::CCriticalSection csScreen;  // the screen lock
    plat::CCountedRef<IScreenSet> cache;
    std::unique_ptr<Keeper> pKeeper;  // the running keeper, none when it was never started
};

CacheState& State() {
    // Never destroyed, so a keeper still running while the process ends finds the lock and the
    // cache intact.
    static plat::NoDestructor<CacheState> s_state;
    return *s_state;
}

uint32_t ScreenTileThreadEntry(void* in_pParameter) {
    const Keeper& keeper = *static_cast<const Keeper*>(in_pParameter);
    while (!g_bShuttingDown.load() && !keeper.bStop.load()) {
        const plat::HANDLE hShutdown = ShutdownEvent();
        // Waiting on the event ends the pause as soon as shut-down is signalled. A stop request
        // does not signal it and is noticed at the next turn, after up to about 100 ms.
        if (plat::IsValidHandle(hShutdown))
            (void)plat::WaitForSingleObject(hShutdown, kKeeperStepMs);
        else
            plat::Sleep(kKeeperStepMs);
    }
    plat::CCountedRef<IScreenSet> released;
    {
        CacheState& state = State();
        plat::CAutoLock lock(state.csScreen);
        released = std::move(state.cache);
    }
    released.reset();  // outside the screen lock
    LOG_DEBUG(u"Screen set cache released");
    return 0;
}

}  // namespace

plat::CCountedRef<IScreenSet> CScreenSetCache::Get() {
    CacheState& state = State();
    plat::CAutoLock lock(state.csScreen);
    return state.cache;
}

void CScreenSetCache::Put(const plat::CCountedRef<IScreenSet>& in_set) {
    CacheState& state = State();
    std::unique_ptr<Keeper> pFailed;
    {
        plat::CAutoLock lock(state.csScreen);
        // A keeper that has ended by itself still counts here until StopKeeper takes it away.
        if (state.pKeeper || g_bShuttingDown.load() || !in_set)
            return;
        auto pKeeper = std::make_unique<Keeper>();
        state.cache = in_set;
        try {
            // The address stays valid after the move below: only the owner changes, not the
            // Keeper.
            pKeeper->thread.Start(u"ScreenTile", &ScreenTileThreadEntry, pKeeper.get(), true);
            state.pKeeper = std::move(pKeeper);
            return;
        } catch (const CException&) {
            state.cache.reset();  // the job's own reference keeps the set
        }
    }
    LOG_ERROR(u"Failed to start the ScreenTile thread; the screen set is not cached");
}

void CScreenSetCache::StopKeeper() {
    CacheState& state = State();
    std::unique_ptr<Keeper> pKeeper;
    {
        plat::CAutoLock lock(state.csScreen);
        // Taken out under the lock, so of two concurrent calls only one waits for the thread.
        pKeeper = std::move(state.pKeeper);
        if (!pKeeper)
            return;
        pKeeper->bStop.store(true);
    }
    try {
        pKeeper->thread.WaitForThreadExit();
    } catch (...) {
        // The wait itself failed: the thread object must outlive the thread.
        (void)pKeeper.release();
    }
}

bool CScreenSetCache::KeeperRunning() {
    CacheState& state = State();
    plat::CAutoLock lock(state.csScreen);
    // The pointer alone is not enough: it remains set after the thread has ended on the shut-down
    // flag.
    return state.pKeeper && !state.pKeeper->thread.IsStopped();
}
