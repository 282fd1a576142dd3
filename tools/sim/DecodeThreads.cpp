#include "DecodeThreads.h"

#include <algorithm>
#include <atomic>

namespace sim {

struct DecodeThreads::Batch {
    const std::function<void(size_t)>* task = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    unsigned helping = 0;  // helpers at work on it; guarded by m_mutex
};

DecodeThreads& DecodeThreads::Shared() {
    // With the receiving thread, as many threads decode one proof as the library's encoder
    // compresses it on (at most eight): the rows inflate at not even twice the speed the
    // fastest engine compresses them, and the records are read on the receiving thread alone.
    static DecodeThreads threads(std::clamp(std::thread::hardware_concurrency(), 2u, 8u) - 1);
    return threads;
}

DecodeThreads::DecodeThreads(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i)
        m_helpers.emplace_back([this] { Help(); });
}

DecodeThreads::~DecodeThreads() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& helper : m_helpers)
        helper.join();
}

void DecodeThreads::Drain(Batch& batch) {
    for (size_t i = batch.next.fetch_add(1); i < batch.count; i = batch.next.fetch_add(1))
        (*batch.task)(i);
}

void DecodeThreads::Run(size_t count, const std::function<void(size_t)>& task) {
    Batch batch;
    batch.task = &task;
    batch.count = count;
    const bool shared = count > 1 && !m_helpers.empty();
    if (shared) {
        {
            std::lock_guard lock(m_mutex);
            m_batches.push_back(&batch);
        }
        if (count == 2)
            m_work.notify_one();
        else
            m_work.notify_all();
    }
    Drain(batch);
    if (!shared)
        return;
    // Every task is taken: no helper may join any more; wait for those at work.
    std::unique_lock lock(m_mutex);
    std::erase(m_batches, &batch);
    m_left.wait(lock, [&] { return batch.helping == 0; });
}

void DecodeThreads::Help() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stopping || !m_batches.empty(); });
        if (m_stopping)
            return;
        Batch* batch = m_batches.front();
        if (batch->next.load() >= batch->count) {
            m_batches.pop_front();  // all taken; its caller waits only for its helpers
            continue;
        }
        ++batch->helping;
        lock.unlock();
        Drain(*batch);
        lock.lock();
        --batch->helping;
        if (!m_batches.empty() && m_batches.front() == batch)
            m_batches.pop_front();
        m_left.notify_all();
    }
}

}  // namespace sim
