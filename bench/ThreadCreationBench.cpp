// Starting a thread of the library while many others run (monitors, connections) against
// starting one while none do: the cost of a start must not grow with the running threads.
//
// Each iteration starts one thread whose function returns at once and closes its handle; the
// next start joins it. The ratio printed at the end is the time per start with 2000 threads
// running / with none.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchRatio.h"
#include "platform/Kernel.h"

namespace {

// Threads that wait on one event until the benchmark is done with them.
class WaitingThreads {
  public:
    explicit WaitingThreads(int count) : m_release(plat::CreateEvent(true, false)) {
        for (int i = 0; i < count; ++i) {
            const plat::HANDLE release = m_release.get();
            m_threads.emplace_back(plat::CreateThread([release] {
                (void)plat::WaitForSingleObject(release, plat::INFINITE);
                return uint32_t{0};
            }));
        }
    }
    ~WaitingThreads() {
        plat::SetEvent(m_release.get());
        for (const plat::CAutoHandle& thread : m_threads)
            (void)plat::WaitForSingleObject(thread.get(), plat::INFINITE);
        plat::JoinLibraryThreads(10000);
    }
    WaitingThreads(const WaitingThreads&) = delete;
    WaitingThreads& operator=(const WaitingThreads&) = delete;

  private:
    plat::CAutoHandle m_release;
    std::vector<plat::CAutoHandle> m_threads;
};

void BM_StartThread(benchmark::State& state) {
    const WaitingThreads running(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plat::CAutoHandle thread(plat::CreateThread([] { return uint32_t{0}; }));
        if (!thread.valid()) {
            state.SkipWithError("no thread");
            break;
        }
        (void)plat::WaitForSingleObject(thread.get(), plat::INFINITE);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StartThread)->Arg(0)->Arg(2000)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter({{"time per start, 2000 threads running / none",
                                    "BM_StartThread/2000/process_time/real_time",
                                    "BM_StartThread/0/process_time/real_time",
                                    {}}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
