// A few threads that every proof of the simulator shares for decoding its files: the
// receiving thread of a proof reads the records of a piece of its file and hands the
// inflation of their rows out in one batch, which the receiving thread works on too, so a
// proof is not bound to the speed of one thread and never waits for a busy pool. Batches of
// several proofs are served in the order they came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class DecodeThreads {
  public:
    // The threads of the process's simulators: a few, started on first use.
    static DecodeThreads& Shared();

    explicit DecodeThreads(unsigned helpers);
    ~DecodeThreads();  // ends and joins the helpers
    DecodeThreads(const DecodeThreads&) = delete;
    DecodeThreads& operator=(const DecodeThreads&) = delete;

    // Runs task(i) for every i below count, on the caller's thread and the helpers that are
    // free, and returns once all have run. The tasks must not throw.
    void Run(size_t count, const std::function<void(size_t)>& task);

  private:
    struct Batch;
    void Help();
    static void Drain(Batch& batch);

    std::mutex m_mutex;
    std::condition_variable m_work;  // a batch came, or the helpers are to end
    std::condition_variable m_left;  // a helper left a batch
    std::deque<Batch*> m_batches;    // batches with tasks nobody took yet
    bool m_stopping = false;
    std::vector<std::thread> m_helpers;
};

}  // namespace sim
