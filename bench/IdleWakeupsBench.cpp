// Wake-ups of an idle library: the proofer registry knows 250 simulated controllers (7 proofers
// each) and nothing happens; counted are the context switches of every thread of the process
// (getrusage) per second over a quiet window, against the same with one controller.
//
// The simulator runs in a child process (in the same private network namespace), so that only
// the library's threads are counted. The initial multicast window is shortened to 4 s (the
// requests of that window are what happens at start-up); the window measured begins once
// every controller is known and its CSD query has been answered.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "BenchEnvironment.h"
#include "BenchRatio.h"
#include "ScaleLab.h"
#include "Simulator.h"
#include "SimulatorProcess.h"
#include "discovery/Proofers.h"
#include "frame/Settings.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProofersEach = 7;
constexpr auto kQuietWindow = std::chrono::seconds(10);

long ContextSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void BM_IdleWakeups(benchmark::State& state) {
    const int controllers = static_cast<int>(state.range(0));
    double perSecond = 0;
    for (auto _ : state) {
        const bench::CSimulatorProcess simulator(sim::ScaleLab(controllers, kProofersEach));
        if (!simulator.Ready()) {
            state.SkipWithError("the simulator did not start");
            return;
        }
        DiscoveryTiming timing;
        timing.initialWindowMs = 4000;
        auto registry = std::make_unique<CProofers>(timing);
        const auto start = Clock::now();
        while (registry->ControllerKeys().size() < static_cast<size_t>(controllers) &&
               Clock::now() - start < std::chrono::seconds(60))
            plat::Sleep(20);
        // The initial window ends, the CSD queries are answered.
        std::this_thread::sleep_until(start + std::chrono::seconds(8));
        const long before = ContextSwitches();
        const auto from = Clock::now();
        std::this_thread::sleep_for(kQuietWindow);
        const long after = ContextSwitches();
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        state.SetIterationTime(seconds);
        // This thread's own sleep is one of them.
        perSecond += static_cast<double>(after - before - 1) / seconds;
        registry.reset();
        plat::JoinLibraryThreads(10000);
    }
    state.counters["wakeups_per_s"] =
        benchmark::Counter(perSecond, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_IdleWakeups)->Arg(1)->Arg(250)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (!bench::IsolateNetwork())
        return 1;
    const bench::PrivateEnvironment environment;
    if (!bench::InitializeInterleaved(argc, argv, 2))
        return 1;
    const std::string many = "BM_IdleWakeups/250/iterations:1/manual_time";
    const std::string one = "BM_IdleWakeups/1/iterations:1/manual_time";
    bench::RatioReporter reporter(
        {{"idle wake-ups per second, 250 controllers / 1", many, one, "wakeups_per_s"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();  // only when the baseline woke at all
    std::printf(
        "idle wake-ups per second: %.2f with 250 controllers (target: at most 1), %.2f "
        "with 1\n",
        reporter.MeanOf(many, "wakeups_per_s"), reporter.MeanOf(one, "wakeups_per_s"));
    benchmark::Shutdown();
    return 0;
}
