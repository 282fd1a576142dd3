#include "support/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every index runs once, on slots below the thread count, no slot on two threads at once;
// concurrent callers share the workers, whose number stays within the pool's bound.
TEST(WorkerPoolTest, RunsEveryTaskOnceOnDistinctSlots) {
    CWorkerPool pool;
    const unsigned most = CWorkerPool::AutomaticThreads();
    for (const unsigned threads : {0u, 1u, 2u, 64u}) {
        const unsigned expectedThreads = threads == 0 ? most : std::min(threads, most);
        constexpr size_t kTasks = 2000;
        std::vector<std::atomic<int>> runs(kTasks);
        std::vector<std::atomic<int>> busy(expectedThreads);
        std::atomic<bool> clash{false};
        std::atomic<bool> badSlot{false};
        pool.Run(kTasks, threads, [&](size_t index, unsigned slot) {
            if (slot >= expectedThreads) {
                badSlot = true;
                return;
            }
            if (busy[slot].fetch_add(1) != 0)
                clash = true;
            runs[index].fetch_add(1);
            busy[slot].fetch_sub(1);
        });
        for (size_t i = 0; i < kTasks; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "task " << i << ", threads " << threads;
        EXPECT_FALSE(clash.load()) << threads;
        EXPECT_FALSE(badSlot.load()) << threads;
        EXPECT_LE(pool.Workers(), most - 1);
    }

    // Eight callers at once.
    std::atomic<size_t> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 8; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                pool.Run(64, 0, [&](size_t, unsigned) { total.fetch_add(1); });
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(total.load(), size_t{8 * 20 * 64});
    EXPECT_LE(pool.Workers(), most - 1);
}

// Failing tasks: the rest of their batch is skipped, the exception reaches the caller; after
// Stop the pool has no workers and starts them again when a batch wants help.
TEST(WorkerPoolTest, RethrowsTheFirstFailureAndRestartsAfterStop) {
    CWorkerPool pool;
    // Every task fails: a thread runs no task after the failure it saw, so at most one task
    // per thread runs.
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.Run(10000, 0,
                          [&](size_t index, unsigned) {
                              ran.fetch_add(1);
                              throw std::runtime_error("task " + std::to_string(index));
                          }),
                 std::runtime_error);
    EXPECT_LE(ran.load(), static_cast<int>(CWorkerPool::AutomaticThreads()));
    pool.Stop();
    EXPECT_EQ(pool.Workers(), 0u);
    std::atomic<int> after{0};
    pool.Run(100, 0, [&](size_t, unsigned) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 100);
    if (CWorkerPool::AutomaticThreads() > 1) {
        EXPECT_GE(pool.Workers(), 1u);
    }
}

}  // namespace
