// Many monitored proofers: the time to start a monitor for every proofer of 250 simulated
// controllers (7 each, 1750 monitors) from 16 host threads, and the resident memory and thread
// count of the process with all of them running, against the same for one controller (7
// monitors). The simulator runs in a child process, so only the library is measured.
// Every repetition prints its own figures, the first (cold) one apart: later ones reuse the
// memory the earlier ones gave back. The resident growth is split by kind of mapping: thread
// stacks, the malloc heaps of threads other than the main one, the main heap and the rest.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnvironment.h"
#include "BenchRatio.h"
#include "ScaleLab.h"
#include "SimulatorProcess.h"
#include "discovery/Proofers.h"
#include "frame/Exception.h"
#include "frame/Settings.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProofersEach = 7;
constexpr int kHostThreads = 16;

// A field of /proc/self/status ("VmRSS:", "Threads:"), its first number.
long StatusField(const std::string& in_sField) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(in_sField, 0) == 0)
            return std::stol(line.substr(in_sField.size()));
    }
    return -1;
}

// Resident kilobytes by kind of mapping, from /proc/self/smaps.
struct ResidentKinds {
    long stacks = 0;       // thread stacks: writable anonymous mappings just above a guard
    long threadHeaps = 0;  // malloc heaps of other threads (anonymous, 64 MiB aligned)
    long mainHeap = 0;     // [heap]
    long other = 0;
};

ResidentKinds ResidentByKind() {
    constexpr uint64_t kThreadHeapAlignment = uint64_t{64} << 20;
    ResidentKinds kinds;
    std::ifstream smaps("/proc/self/smaps");
    long* current = nullptr;
    uint64_t previousEnd = 0;
    bool previousGuard = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("Rss:", 0) == 0) {
            if (current)
                *current += std::stol(line.substr(4));
            continue;
        }
        // A mapping line: "start-end perms offset dev inode [name]"; field lines have no '-'
        // in their first word.
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode >> name;
        const size_t dash = range.find('-');
        if (dash == std::string::npos || inode.empty())
            continue;
        const uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        const bool guard = perms.rfind("---", 0) == 0;
        if (name == "[heap]")
            current = &kinds.mainHeap;
        else if (!name.empty() || guard)
            current = &kinds.other;
        else if (start % kThreadHeapAlignment == 0)
            current = &kinds.threadHeaps;
        else if (previousGuard && previousEnd == start)
            current = &kinds.stacks;
        else
            current = &kinds.other;
        previousEnd = end;
        previousGuard = guard && name.empty();
    }
    return kinds;
}

double Mb(long in_nKb) {
    return static_cast<double>(in_nKb) / 1024.0;
}

// The scale lab with proofers that describe themselves, as a monitor needs them to.
sim::SimConfig Lab(int in_nControllers) {
    sim::SimConfig config = sim::ScaleLab(in_nControllers, kProofersEach);
    for (sim::ControllerConfig& controller : config.controllers) {
        for (sim::ProoferConfig& proofer : controller.proofers) {
            proofer.capabilities.family = u"Tollmere";
            proofer.capabilities.product = u"Scale Proofer";
        }
    }
    return config;
}

void BM_StartMonitors(benchmark::State& state) {
    const int controllers = static_cast<int>(state.range(0));
    const int monitors = controllers * kProofersEach;
    double residentMb = 0;
    double threads = 0;
    double failed = 0;
    for (auto _ : state) {
        const bench::CSimulatorProcess simulator(Lab(controllers));
        if (!simulator.Ready()) {
            state.SkipWithError("the simulator did not start");
            return;
        }
        const long residentBefore = StatusField("VmRSS:");
        const ResidentKinds kindsBefore = ResidentByKind();
        auto registry = std::make_unique<CProofers>();
        // Discovery first: the monitors are started once every controller is known.
        const auto known = Clock::now();
        while (registry->GetProoferList(0).size() < static_cast<size_t>(monitors) &&
               Clock::now() - known < std::chrono::seconds(60))
            plat::Sleep(20);

        std::atomic<int> next{0};
        std::atomic<int> failures{0};
        std::vector<CProoferMonitorRef> started(static_cast<size_t>(monitors));
        const auto start = Clock::now();
        std::vector<std::thread> hosts;
        for (int t = 0; t < kHostThreads; ++t) {
            hosts.emplace_back([&] {
                for (int i; (i = next.fetch_add(1)) < monitors;) {
                    const std::string name =
                        sim::ScaleLabProoferName(i / kProofersEach, i % kProofersEach);
                    try {
                        started[static_cast<size_t>(i)] =
                            registry->GetProoferMonitor(plat::Utf8ToUtf16(name));
                    } catch (const CException& e) {
                        if (failures.fetch_add(1) == 0)
                            std::fprintf(stderr, "%s: error %u in %s (%s:%d): %s\n", name.c_str(),
                                         e.Code(), std::string(e.Function()).c_str(),
                                         std::string(e.File()).c_str(), e.Line(),
                                         plat::Utf16ToUtf8(e.GetMessage()).c_str());
                    } catch (...) {
                        failures.fetch_add(1);
                    }
                }
            });
        }
        for (std::thread& host : hosts)
            host.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        const double growthMb = Mb(StatusField("VmRSS:") - residentBefore);
        const ResidentKinds kinds = ResidentByKind();
        const long nThreads = StatusField("Threads:");
        residentMb += growthMb;
        threads += static_cast<double>(nThreads);
        failed += failures.load();
        static int s_nRepetition[2] = {0, 0};
        const int repetition = ++s_nRepetition[controllers > 1 ? 1 : 0];
        std::printf(
            "%d monitors, repetition %d%s: started in %.2f s, resident growth %.1f MB (thread "
            "stacks %.1f, thread heaps %.1f, main heap %.1f, other %.1f), %ld threads\n",
            monitors, repetition, repetition == 1 ? " (cold)" : "", seconds, growthMb,
            Mb(kinds.stacks - kindsBefore.stacks), Mb(kinds.threadHeaps - kindsBefore.threadHeaps),
            Mb(kinds.mainHeap - kindsBefore.mainHeap), Mb(kinds.other - kindsBefore.other),
            nThreads);
        started.clear();
        registry.reset();
        plat::JoinLibraryThreads(30000);
    }
    state.counters["resident_mb"] =
        benchmark::Counter(residentMb, benchmark::Counter::kAvgIterations);
    state.counters["threads"] = benchmark::Counter(threads, benchmark::Counter::kAvgIterations);
    state.counters["failed"] = benchmark::Counter(failed, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_StartMonitors)->Arg(1)->Arg(250)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (!bench::IsolateNetwork())
        return 1;
    const bench::PrivateEnvironment environment;
    {
        plat::CRegKey key;
        key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath);
        key.SetDword(u"TAVRINTimeoutShort", 10000);
        key.SetDword(u"TAVRINTimeoutLong", 30000);
    }
    if (!bench::InitializeInterleaved(argc, argv, 2))
        return 1;
    const std::string many = "BM_StartMonitors/250/iterations:1/manual_time";
    const std::string one = "BM_StartMonitors/1/iterations:1/manual_time";
    bench::RatioReporter reporter(
        {{"start time, 1750 monitors / 7", many, one, {}},
         {"resident growth, 1750 monitors / 7", many, one, "resident_mb"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    std::printf(
        "1750 monitors: started in %.2f s (target 2), %.1f MB resident growth (target 64), "
        "%.0f threads, %.0f failed\n",
        reporter.MeanOf(many, "") / 1e9, reporter.MeanOf(many, "resident_mb"),
        reporter.MeanOf(many, "threads"), reporter.MeanOf(many, "failed"));
    benchmark::Shutdown();
    return 0;
}
