// Colour conversion and screening of one band (4800 x 256 pixels of 8-bit CMYK) split into
// chunks of rows over a bounded pool of 1, 2, 4 or 8 worker threads that share one colour
// table and one screen set. Wall-clock rate (the CPU time of every thread is reported too),
// and the speed-up over one worker printed at the end. Each run's output is checked against
// one worker's, byte for byte.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ComponentBenchSupport.h"

namespace {

// Times a pool of threads converting and screening one band built in advance. ProcessBand hands
// the pool a job; each worker claims chunk numbers from an atomic counter, converts a row into its
// own buffer and screens the four planes into output rows that no other chunk writes, so the order
// of the chunks does not affect the result. main divides the median rates kept by the reporter by
// the one-thread rate.
constexpr uint32_t kWidth = 4800;
constexpr uint32_t kRows = 256;
constexpr uint32_t kChunkRows = 8;
// Bytes, not bits, in a plane row of 1 bit a pixel, rounded up: (4800 + 7) / 8 = 600.
constexpr uint32_t kPlaneBits = (kWidth + 7) / 8;

// A fixed number of threads that run the chunks of one job at a time.
class WorkerPool {
  public:
    explicit WorkerPool(unsigned count) {
        for (unsigned id = 0; id < count; ++id)
            m_threads.emplace_back([this, id] { Work(id); });
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_start.notify_all();
        // Joined before the members are destroyed, because workers leaving Work still use the
        // lock.
        for (std::thread& thread : m_threads)
            thread.join();
    }
    // Runs job(chunk, worker) for every chunk; returns when all have run.
    void Run(size_t chunks, std::function<void(size_t, unsigned)> job) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_job = std::move(job);
        m_chunks = chunks;
        m_next.store(0);
        // Counts workers, not chunks: even a worker that finds no chunk left must check out, so
        // none can stray into the next job's counter.
        m_busy = m_threads.size();
        ++m_generation;
        m_start.notify_all();
        m_done.wait(lock, [this] { return m_busy == 0; });
    }

  private:
    void Work(unsigned id) {
        // A thread that first gets the lock after Run raised the generation to 1 still sees 1 != 0
        // and joins that job.
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            lock.unlock();
            // Reads m_job and m_chunks without the lock, since Run leaves them alone until m_busy
            // is 0. Each worker overshoots once: 32 chunks and 8 workers leave m_next at 40.
            for (size_t chunk; (chunk = m_next.fetch_add(1)) < m_chunks;)
                m_job(chunk, id);
            lock.lock();
            if (--m_busy == 0)
                m_done.notify_one();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_start;
    std::condition_variable m_done;
    std::function<void(size_t, unsigned)> m_job;
    size_t m_chunks = 0;
    std::atomic<size_t> m_next{0};
    size_t m_busy = 0;
    uint64_t m_generation = 0;
    bool m_stop = false;
};

struct Shared {
    std::vector<uint8_t> band = bench_support::SmoothPlanes(kWidth, kRows);
    plat::CCountedRef<IColorTable> table = bench_support::MakeColorTable(bench_support::ClutLink());
    plat::CCountedRef<IScreenSet> screens = bench_support::MakeScreenSet(8);
    std::vector<plat::CCountedRef<IScreen>> planes;
    Shared() {
        for (uint32_t k = 0; k < 4; ++k) {
            planes.emplace_back();
            screens->GetScreen(k, planes.back());
        }
    }
};

// Built on the first call, not at program start, so that the screen document is parsed after
// RunBenchmarks has called XmlInitialize.
const Shared& Components() {
    static const Shared s_shared;
    return s_shared;
}

// Converts and screens the band with `workers` threads into `out` (4 planes of 1 bit a row).
void ProcessBand(WorkerPool& pool, unsigned workers, std::vector<uint8_t>& out) {
    const Shared& shared = Components();
    // One converted row (19200 bytes) per worker, indexed by worker id, so `workers` must not be
    // below the pool's thread count.
    std::vector<std::vector<uint8_t>> converted(workers, std::vector<uint8_t>(4 * kWidth));
    // Capturing locals by reference works because Run returns only when all workers are done.
    // kRows must stay a multiple of kChunkRows, or the division drops the last rows.
    pool.Run(kRows / kChunkRows, [&](size_t chunk, unsigned worker) {
        uint8_t* buffer = converted[worker].data();
        for (uint32_t y = static_cast<uint32_t>(chunk) * kChunkRows; y < (chunk + 1) * kChunkRows;
             ++y) {
            const SColorRowDescriptor row{kWidth,
                                          1,
                                          4,
                                          4,
                                          kWidth,
                                          kWidth,
                                          kWidth,
                                          4 * kWidth,
                                          kColorFormat8,
                                          shared.band.data() + size_t{y} * 4 * kWidth};
            shared.table->ConvertRow(row, 4 * kWidth, buffer);
            for (uint32_t k = 0; k < 4; ++k) {
                const SPlaneRowDescriptor plane{kWidth, kPlaneBits, 8, kWidth,
                                                1,      0,          y, buffer + size_t{k} * kWidth};
                // The planes of a row lie one after another: row 1, plane 2 starts at (1 * 4 + 2)
                // * 600 = 3600.
                shared.planes[k]->ScreenRow(plane, kPlaneBits,
                                            out.data() + (size_t{y} * 4 + k) * kPlaneBits);
            }
        }
    });
}

const std::vector<uint8_t>& OneWorkerOutput() {
    static const std::vector<uint8_t> s_out = [] {
        std::vector<uint8_t> out(size_t{4} * kRows * kPlaneBits);
        WorkerPool pool(1);
        ProcessBand(pool, 1, out);
        return out;
    }();
    return s_out;
}

void BM_Band(benchmark::State& state) {
    const auto workers = static_cast<unsigned>(state.range(0));
    // Fetched before the timed loop, which keeps the reference run and the building of the shared
    // components out of the measurement.
    const std::vector<uint8_t>& expected = OneWorkerOutput();
    std::vector<uint8_t> out(expected.size());
    WorkerPool pool(workers);
    for (auto _ : state) {
        ProcessBand(pool, workers, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != expected)
        state.SkipWithError("output differs from one worker's");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kWidth);
}

// UseRealTime bases items_per_second on wall time; over the CPU time of all threads, the rate
// would not show the speed-up.
BENCHMARK(BM_Band)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    bench_support::RateReporter reporter;
    bench_support::RunBenchmarks(argc, argv, reporter);
    // The closing slash keeps threads:1 from matching a name such as threads:16. A case that was
    // filtered out gives 0, and its line is not printed.
    const double one = reporter.Rate("BM_Band/threads:1/", "items_per_second");
    for (const int threads : {1, 2, 4, 8}) {
        const double rate =
            reporter.Rate("BM_Band/threads:" + std::to_string(threads) + "/", "items_per_second");
        if (rate > 0 && one > 0)
            std::printf("convert + screen a band, %d thread(s): %7.1f Mpixel/s, speed-up %.2f\n",
                        threads, rate / 1e6, rate / one);
    }
    benchmark::Shutdown();
    return 0;
}
