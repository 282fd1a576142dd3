/*
 * Runs indexed tasks on the calling thread with help from pooled workers. Run queues a pointer to
 * a batch on its own stack and wakes the workers; caller and helpers then claim indices in Drain
 * through one atomic counter, without the pool's lock. That lock guards the queue, the worker list
 * and the helper counts. Run returns only after the batch has left the queue and its last helper
 * has left it.
 */
#include "support/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "frame/Logging.h"
#include "platform/Text.h"
#include "support/WorkerThread.h"

namespace {

constexpr unsigned kMostThreads = 8;

}  // namespace

struct CWorkerPool::Batch {
    const Task* task = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
    // Under the pool's lock:
    unsigned helpersAllowed = 0;
    unsigned helpersJoined = 0;
    unsigned helpersActive = 0;
};

struct CWorkerPool::Worker {
    CWorkerThread thread;
};

CWorkerPool::CWorkerPool() = default;

CWorkerPool::~CWorkerPool() {
    Stop();
}

CWorkerPool& CWorkerPool::Shared() {
    static CWorkerPool s_pool;
    return s_pool;
}

unsigned CWorkerPool::AutomaticThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; the lower bound keeps the
    // result at 1 or more, so subtracting 1 elsewhere cannot wrap.
    return std::clamp(processors, 1u, kMostThreads);
}

size_t CWorkerPool::Workers() const {
    std::lock_guard lock(m_lock);
    return m_workers.size();
}

void CWorkerPool::Drain(Batch& batch, unsigned slot) {
    for (;;) {
        // Each index goes to exactly one thread. After a failure the remaining indices are still
        // claimed but skipped, so every thread soon runs past the count and leaves.
        const size_t index = batch.next.fetch_add(1);
        if (index >= batch.count)
            return;
        if (batch.failed.load())
            continue;
        try {
            (*batch.task)(index, slot);
        } catch (...) {
            std::lock_guard lock(batch.errorLock);
            if (!batch.error)
                batch.error = std::current_exception();
            batch.failed.store(true);
        }
    }
}

void CWorkerPool::StartWorkers(size_t in_nWanted) {
    const size_t wanted = std::min<size_t>(in_nWanted, AutomaticThreads() - 1);
    while (m_workers.size() < wanted) {
        // Held by pointer because the running thread uses the address of its CWorkerThread, which
        // must not move when the vector grows.
        auto worker = std::make_unique<Worker>();
        try {
            worker->thread.Start(
                u"Pool worker " + plat::ToU16(static_cast<uint64_t>(m_workers.size() + 1)),
                &CWorkerPool::WorkerMain, this);
        } catch (...) {
            // The callers do the work themselves.
            LOG_WARNING(u"A worker thread of the pool could not be started");
            return;
        }
        m_workers.push_back(std::move(worker));
    }
}

bool CWorkerPool::AnyWorkerEnded() const {
    return std::any_of(
        m_workers.begin(), m_workers.end(),
        [](const std::unique_ptr<Worker>& worker) { return worker->thread.IsStopped(); });
}

uint32_t CWorkerPool::WorkerMain(void* in_pParameter) {
    static_cast<CWorkerPool*>(in_pParameter)->Work();
    return 0;
}

void CWorkerPool::Work() {
    std::unique_lock lock(m_lock);
    ++m_nStarted;
    m_started.notify_all();
    for (;;) {
        m_work.wait(lock, [this] { return m_bStopping || !m_batches.empty(); });
        if (m_bStopping)
            return;
        Batch* batch = m_batches.front();
        // Joining under the lock gives each helper its own slot: 1, 2 and so on up to
        // helpersAllowed. The helper that fills the last place takes the batch off the queue, so
        // later workers see the next one.
        const unsigned slot = ++batch->helpersJoined;
        ++batch->helpersActive;
        if (batch->helpersJoined >= batch->helpersAllowed)
            m_batches.pop_front();
        lock.unlock();
        Drain(*batch, slot);
        lock.lock();
        // Nothing is left to take: the batch wants no more helpers.
        const auto it = std::find(m_batches.begin(), m_batches.end(), batch);
        if (it != m_batches.end())
            m_batches.erase(it);
        // The caller may destroy the batch once this count is 0 and the lock is free, so it is not
        // touched after this.
        if (--batch->helpersActive == 0)
            m_idle.notify_all();
    }
}

void CWorkerPool::Run(size_t in_nTasks, unsigned in_nThreads, const Task& in_task) {
    if (in_nTasks == 0)
        return;
    const unsigned most = AutomaticThreads();
    const unsigned threads = in_nThreads == 0 ? most : std::min(in_nThreads, most);
    // Runs inline without the lock or any worker; an exception leaves at once and ends the loop.
    if (threads <= 1 || in_nTasks == 1) {
        for (size_t index = 0; index < in_nTasks; ++index)
            in_task(index, 0);
        return;
    }
    Batch batch;
    batch.task = &in_task;
    batch.count = in_nTasks;
    // The caller takes one share itself: 3 tasks on 8 threads allow min(7, 2) = 2 helpers.
    batch.helpersAllowed = static_cast<unsigned>(std::min<size_t>(threads - 1, in_nTasks - 1));
    bool queued = false;
    {
        std::unique_lock lock(m_lock);
        if (!m_bStopping) {
            StartWorkers(batch.helpersAllowed);
            // A new worker has logged its start before the batch goes on: no line of it comes
            // after the caller's work is done.
            // (A thread that ended before its work began is not waited for: checked at each
            // wake-up, and every 10 ms should no wake-up come.)
            while (m_nStarted < m_workers.size() && !AnyWorkerEnded())
                m_started.wait_for(lock, std::chrono::milliseconds(10));
            // Workers from earlier batches can help even if no new one could be started; with
            // none, the caller drains the batch alone.
            if (!m_workers.empty()) {
                m_batches.push_back(&batch);
                queued = true;
            }
        }
    }
    if (queued)
        m_work.notify_all();
    Drain(batch, 0);
    if (queued) {
        std::unique_lock lock(m_lock);
        // Unqueued first so that no further helper can join; only then can the wait for the active
        // ones be final.
        const auto it = std::find(m_batches.begin(), m_batches.end(), &batch);
        if (it != m_batches.end())
            m_batches.erase(it);
        m_idle.wait(lock, [&batch] { return batch.helpersActive == 0; });
    }
    if (batch.error)
        std::rethrow_exception(batch.error);
}

void CWorkerPool::Stop() {
    std::vector<std::unique_ptr<Worker>> workers;
    {
        // The list is moved out and the lock released before the waits, since each worker needs
        // the lock to see m_bStopping and return.
        std::lock_guard lock(m_lock);
        m_bStopping = true;
        workers.swap(m_workers);
    }
    m_work.notify_all();
    for (const auto& worker : workers)
        worker->thread.WaitForThreadExit();
    // Reset only after all workers have ended: a late start would otherwise be counted for the
    // next set, and clearing the flag early could leave an old worker waiting for work.
    std::lock_guard lock(m_lock);
    m_nStarted = 0;
    m_bStopping = false;
}
