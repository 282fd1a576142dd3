// Discovery at scale: the time from the start of the proofer registry to the first proofer
// list that holds every proofer, with 250 simulated controllers (7 proofers each) in one
// private network namespace, against the same with one controller. Also counted: the time
// until the registry knew every controller ("all_known_s": the answers to the first request
// taken in), and the share of the proofers the first list held ("first_list_share").
//
// Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=N; the ratios
// printed at the end are 250 controllers / 1 controller.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchEnvironment.h"
#include "BenchRatio.h"
#include "ScaleLab.h"
#include "Simulator.h"
#include "discovery/Proofers.h"
#include "frame/Settings.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProofersEach = 7;

void BM_TimeToCompleteList(benchmark::State& state) {
    const int controllers = static_cast<int>(state.range(0));
    const size_t proofers = static_cast<size_t>(controllers) * kProofersEach;
    double allKnown = 0;
    double share = 0;
    for (auto _ : state) {
        sim::Simulator simulator(sim::ScaleLab(controllers, kProofersEach));
        simulator.Start();
        const auto start = Clock::now();
        auto registry = std::make_unique<CProofers>();
        while (registry->ControllerKeys().size() < static_cast<size_t>(controllers) &&
               Clock::now() - start < std::chrono::seconds(60))
            plat::Sleep(5);
        const auto known = Clock::now();
        size_t firstCount = 0;
        Clock::time_point complete;
        for (bool first = true;; first = false) {
            const size_t count = registry->GetProoferList(0).size();
            if (first)
                firstCount = count;
            complete = Clock::now();
            if (count >= proofers || complete - start > std::chrono::seconds(60))
                break;
            plat::Sleep(10);
        }
        state.SetIterationTime(std::chrono::duration<double>(complete - start).count());
        allKnown += std::chrono::duration<double>(known - start).count();
        share += static_cast<double>(firstCount) / static_cast<double>(proofers);
        registry.reset();
        simulator.Stop();
        plat::JoinLibraryThreads(10000);
    }
    state.counters["all_known_s"] =
        benchmark::Counter(allKnown, benchmark::Counter::kAvgIterations);
    state.counters["first_list_share"] =
        benchmark::Counter(share, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_TimeToCompleteList)->Arg(1)->Arg(250)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts.
    if (!bench::IsolateNetwork())
        return 1;

    // Private settings with short network time-outs.
    const bench::PrivateEnvironment environment;
    {
        plat::CRegKey key;
        key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath);
        key.SetDword(u"TAVRINTimeoutShort", 2000);
        key.SetDword(u"TAVRINTimeoutLong", 3000);
    }

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter(
        {{"time to the complete list, 250 controllers / 1",
          "BM_TimeToCompleteList/250/iterations:1/manual_time",
          "BM_TimeToCompleteList/1/iterations:1/manual_time",
          {}},
         {"time until every controller was known, 250 controllers / 1",
          "BM_TimeToCompleteList/250/iterations:1/manual_time",
          "BM_TimeToCompleteList/1/iterations:1/manual_time", "all_known_s"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
