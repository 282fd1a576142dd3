// CWorkerPool: a bounded pool of worker threads that runs batches of indexed tasks.
//
// A caller submits N tasks (task(index, slot) for index 0..N-1) and waits until all have run;
// the caller's own thread works on its batch too, helped by up to `threads` - 1 workers of
// the pool. The pool holds at most AutomaticThreads() - 1 workers, started only when a batch
// first wants help, and shared by every caller: batches of several callers are served in
// the order they came, so the library never runs more compressing threads than the pool
// has workers plus the callers' own threads.
//
// `slot` tells apart the threads that work on one batch at the same time (0 is the caller,
// helpers get 1..threads-1), so a caller may keep scratch memory per slot.
//
// A task that throws: the batch's remaining tasks are skipped and the first exception is
// rethrown on the caller's thread once no thread works on the batch any more.
//
// Stop ends the workers (TAVRIN_Shutdown and unload); batches running then are finished by
// their callers alone, and a later Run starts workers again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CWorkerThread;

class CWorkerPool {
  public:
    using Task = std::function<void(size_t in_nIndex, unsigned in_nSlot)>;

    CWorkerPool();
    ~CWorkerPool();  // stops the workers
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // The pool of the library.
    static CWorkerPool& Shared();
    // The most threads a batch uses: the processors of the machine, at most 8.
    static unsigned AutomaticThreads();

    // Runs in_task for every index below in_nTasks on up to in_nThreads threads (the caller's
    // included; 0 = AutomaticThreads(), more is cut to it) and returns when all have run.
    void Run(size_t in_nTasks, unsigned in_nThreads, const Task& in_task);

    // Ends the workers and waits for them.
    void Stop();
    // Workers running now.
    size_t Workers() const;

  private:
    struct Batch;
    struct Worker;
    static uint32_t WorkerMain(void* in_pParameter);
    void Work();
    // Runs tasks of the batch until none is left; on the slot given.
    static void Drain(Batch& batch, unsigned slot);
    void StartWorkers(size_t in_nWanted);  // with m_lock held
    bool AnyWorkerEnded() const;           // with m_lock held

    mutable std::mutex m_lock;
    std::condition_variable m_work;     // a batch came, or the workers are to stop
    std::condition_variable m_idle;     // a helper left a batch
    std::condition_variable m_started;  // a worker began
    size_t m_nStarted = 0;              // workers that began since the last Stop
    std::deque<Batch*> m_batches;       // batches that may take helpers, oldest first
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_bStopping = false;
};
