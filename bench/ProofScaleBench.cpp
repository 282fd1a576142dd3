// Many proofs at once and the memory of a very large proof, against the in-process proofer
// simulator (checks on, store off), with the encoder's plane rows on the worker pool:
//
//   - BM_OneProof: one 2048 x 2048 CMYK 8-bit contone proof to one proofer (the baseline);
//   - BM_ManyProofs: 32 such proofs at once from 8 host threads (4 proofs each, their bands
//     handed over in turn) to 8 proofers; every image must arrive intact (complete, every
//     row decoded, no violation). Printed: aggregate bytes per second / one proof's, and the
//     slowest proof's rate / the fastest one's;
//   - BM_LargeProofMemory: one 4 GiB proof (32768 x 32768) generated band by band; printed:
//     the growth of resident memory above the idle library while it is sent.
//
// Real time (what the host waits); the CPU column counts every thread of the process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnvironment.h"
#include "BenchRatio.h"
#include "PhotoBand.h"
#include "SimConfig.h"
#include "SimProoferMonitor.h"
#include "Simulator.h"
#include "jobs/JobQueuing.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both image sizes are multiples of this, so the send loops cover an image with whole bands: 2048
// / 64 = 32 and 32768 / 64 = 512.
constexpr uint32_t kBandRows = 64;
constexpr uint32_t kSize = 2048;
constexpr uint32_t kLargeSize = 32768;  // 32768 x 32768 x 4 bytes = 4 GiB
// Keep this a multiple of kProofersPerController: LabText closes a controller element only after
// the last proofer of a full group.
constexpr int kProofers = 8;
constexpr int kHostThreads = 8;
constexpr int kProofsPerThread = 4;
constexpr double kDpi = 720.0;

// Two controllers of four proofers each (a controller drives at most seven).
constexpr int kProofersPerController = 4;

// Integer division groups the proofers: 0 to 3 give "Bench0", 4 to 7 give "Bench1". The
// configuration text and the monitor lookup in main both use this name, so they agree.
std::string ControllerOf(int proofer) {
    return "Bench" + std::to_string(proofer / kProofersPerController);
}
// Each controller on its own loopback address (each answers discovery on its port).
std::string AddressOf(int proofer) {
    // Proofer 5 gives 1 + 5 / 4 = 2, hence 127.0.0.2.
    return "127.0.0." + std::to_string(1 + proofer / kProofersPerController);
}

// Builds the simulator's XML in one pass over the proofers, opening a controller element before
// proofers 0 and 4 and closing it after 3 and 7.
std::string LabText() {
    std::string text = "<Simulator>";
    for (int p = 0; p < kProofers; ++p) {
        if (p % kProofersPerController == 0)
            text += "\n  <Controller name=\"" + ControllerOf(p) + "\" address=\"" + AddressOf(p) +
                    "\" csdPort=\"auto\" announce=\"false\">";
        text += R"(
    <Proofer name="Contone)" +
                std::to_string(p) +
                R"(" dfePort="auto" uiPort="auto" family="Tollmere" product="T24"
        printMs="100" maxProofs="64">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" friendlyName="Gloss"
            ink="Inks" media="Gloss" screening="Contone" isCalibrated="true" isCertified="false"
            resWidth="720" resHeight="720" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
    </Proofer>)";
        if (p % kProofersPerController == kProofersPerController - 1)
            text += "\n  </Controller>";
    }
    return text + "\n</Simulator>";
}
// The same GUID as the MediaConfiguration in LabText; the two must change together, since each
// request selects its media by it.
constexpr plat::GUID kMedia = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// Points to a local of main, set before the benchmarks run.
sim::Simulator* g_pSimulator = nullptr;
// Index p holds the monitor of proofer "Contone" + p. Filled before the benchmarks run and only
// read by the host threads, so it needs no lock.
std::vector<CProoferMonitorRef> g_monitors;

// Four photograph-like bands of 64 rows (sky, horizon, roofs, hills), `width` pixels wide
// (the 4096-pixel scene repeated across), planar rows.
std::vector<std::vector<uint8_t>> Bands(uint32_t width) {
    std::vector<std::vector<uint8_t>> bands;
    for (const uint32_t y : {600u, 1700u, 1790u, 2400u}) {
        // A width of 2048 is rendered directly; 32768 is made of eight copies of a 4096-pixel
        // tile.
        const uint32_t tile = std::min(width, 4096u);
        const std::vector<uint8_t> scene = bench_support::PhotoBand(tile, kBandRows, y);
        std::vector<uint8_t> band(size_t{4} * width * kBandRows);
        // Each of the 4 x 64 = 256 plane rows is widened separately, because repeating whole rows
        // would mix the ink planes. The inner minimum cuts the last copy when the width is not a
        // multiple of the tile.
        for (size_t plane = 0; plane < size_t{4} * kBandRows; ++plane)
            for (uint32_t x = 0; x < width; x += tile)
                std::copy_n(scene.data() + plane * tile, std::min(tile, width - x),
                            band.data() + plane * width + x);
        bands.push_back(std::move(band));
    }
    return bands;
}

// Built on the first call, which main makes before the benchmarks, so rendering stays out of the
// timings. The bands then live until the program exits.
const std::vector<std::vector<uint8_t>>& SmallBands() {
    static const auto bands = Bands(kSize);
    return bands;
}

CProofRequest Request(CProoferMonitor& monitor, uint32_t size) {
    CProofRequest request;
    request.ProoferName = monitor.GetName();
    request.DFEName = u"Bench";
    request.ProofSettings.Copies = 1;
    request.ProofSettings.ScaleFactorWidth = request.ProofSettings.ScaleFactorHeight = 1.0;
    request.ProofSettings.ImageWidthPixels = size;
    request.ProofSettings.ImageHeightPixels = size;
    request.ProofSettings.BitsPerSample = 8;
    request.ColorSettings.MediaConfigGuid = kMedia;
    request.ImpositionSettings.Workstyle = TavrinWorkstyle::None;
    return request;
}

// Only a view: the vector must outlive its use. A row starts every 4 x width bytes, and its planes
// lie width bytes apart.
ImageData Band(const std::vector<uint8_t>& band, uint32_t width) {
    return ImageData{band.data(), width, kBandRows, 4 * width, width};
}

// The proof arrived complete, every row decoded, without a violation.
bool Intact(const std::string& guid, uint32_t size) {
    // A proof that does not reach the complete state within the time limit counts as not intact.
    if (!g_pSimulator->WaitForProof(guid, sim::ProofOutcome::kComplete, std::chrono::seconds(120)))
        return false;
    // Finds the proof by GUID, since the simulator receives many; no match also counts as a
    // failure.
    for (const sim::ReceivedProof& proof : g_pSimulator->ReceivedProofs()) {
        if (proof.guid == guid)
            return proof.violations.empty() && proof.files.size() == 1 && proof.files[0].complete &&
                   proof.files[0].rows == size;
    }
    return false;
}

std::string GuidOf(CJobQueuing& job) {
    return plat::Utf16ToUtf8(plat::GuidToString(job.GetJobGuid()));
}

// Sends one proof at a time, each followed through to the simulator's result before the next
// starts, so its rate has no competing proofs in it.
void BM_OneProof(benchmark::State& state) {
    const CProofRequest request = Request(*g_monitors[0], kSize);
    for (auto _ : state) {
        CJobQueuingRef job = g_monitors[0]->CreateJobQueuing(request);
        job->StartQueuing();
        // The four bands repeat down the image: row 0 takes band 0, row 64 band 1, and row 256
        // band 0 again.
        for (uint32_t r = 0; r < kSize; r += kBandRows)
            job->SendImageData(Band(SmallBands()[(r / kBandRows) % 4], kSize));
        job->CheckComplete();
        if (job->StopQueuingAndGetError().Code() != 0)
            state.SkipWithError("the proof failed");
        // Read the GUID before the reset below gives up the job; the check afterwards needs it.
        const std::string guid = GuidOf(*job);
        job.reset();
        // The check is inside the timed loop, so the measured time includes the simulator
        // finishing the proof.
        if (!Intact(guid, kSize))
            state.SkipWithError("the image did not arrive intact");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * kSize * kSize);
}

void BM_ManyProofs(benchmark::State& state) {
    const int proofs = kHostThreads * kProofsPerThread;
    double slowestOverFastest = 0;
    for (auto _ : state) {
        // Each thread writes only its own slots, t * 4 + j, and the vector is read after the
        // joins, so no lock is needed.
        std::vector<double> seconds(proofs, 0);
        // Threads only count failures here; the benchmark state is touched by the calling thread
        // alone, after the joins.
        std::atomic<int> failures{0};
        std::vector<std::thread> hosts;
        for (int t = 0; t < kHostThreads; ++t) {
            // The thread number is captured by value because the loop changes it while the threads
            // run.
            hosts.emplace_back([&, t] {
                // An exception leaving a thread function would terminate the process, so it is
                // turned into a counted failure.
                try {
                    std::vector<CJobQueuingRef> jobs;
                    std::vector<Clock::time_point> started;
                    for (int j = 0; j < kProofsPerThread; ++j) {
                        // Spreads the load evenly: thread 0 uses proofers 0 to 3, thread 1 uses 4
                        // to 7, thread 2 starts again at 0. Each proofer gets four proofs.
                        CProoferMonitor& monitor =
                            *g_monitors[(t * kProofsPerThread + j) % kProofers];
                        // Taken before the job is created, so a proof's time includes its setup
                        // and request.
                        started.push_back(Clock::now());
                        jobs.push_back(monitor.CreateJobQueuing(Request(monitor, kSize)));
                        jobs.back()->StartQueuing();
                    }
                    // Every job gets band r before any gets the next one, which keeps the thread's
                    // four proofs in progress together.
                    for (uint32_t r = 0; r < kSize; r += kBandRows)
                        for (CJobQueuingRef& job : jobs)
                            job->SendImageData(Band(SmallBands()[(r / kBandRows) % 4], kSize));
                    // Jobs are finished in order, so a later job's time also includes waiting for
                    // the earlier ones of its thread.
                    for (int j = 0; j < kProofsPerThread; ++j) {
                        jobs[j]->CheckComplete();
                        if (jobs[j]->StopQueuingAndGetError().Code() != 0)
                            ++failures;
                        const std::string guid = GuidOf(*jobs[j]);
                        jobs[j].reset();
                        if (!Intact(guid, kSize))
                            ++failures;
                        seconds[t * kProofsPerThread + j] =
                            std::chrono::duration<double>(Clock::now() - started[j]).count();
                    }
                } catch (...) {
                    ++failures;
                }
            });
        }
        for (std::thread& host : hosts)
            host.join();
        if (failures.load() != 0)
            state.SkipWithError("a proof failed or its image did not arrive intact");
        // These are times, so the smallest belongs to the fastest proof. Rates are inverse to
        // times: 2 s and 2.5 s give 2 / 2.5 = 0.8. The test avoids dividing by zero when no thread
        // recorded a time.
        const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
        slowestOverFastest += *slowest > 0 ? *fastest / *slowest : 0;
    }
    // One iteration counts 32 proofs of 16 MiB, 512 MiB in all.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * proofs * 4 * kSize * kSize);
    // The mean of the per-iteration ratios; 1 would mean that all proofs took equally long.
    state.counters["slowest_per_fastest"] =
        slowestOverFastest / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// The first two fields of statm are total and resident size in pages, hence the page size factor.
// If the file cannot be read, the result is 0.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_LargeProofMemory(benchmark::State& state) {
    // Built before the idle reading, so these four 8 MiB bands are not counted as growth.
    const auto bands = Bands(kLargeSize);
    const CProofRequest request = Request(*g_monitors[0], kLargeSize);
    double growth = 0;
    for (auto _ : state) {
        const size_t idle = ResidentBytes();
        // Starting at the idle value keeps the unsigned subtraction below from wrapping if memory
        // shrinks.
        size_t most = idle;
        CJobQueuingRef job = g_monitors[0]->CreateJobQueuing(request);
        job->StartQueuing();
        for (uint32_t r = 0; r < kLargeSize; r += kBandRows) {
            job->SendImageData(Band(bands[(r / kBandRows) % 4], kLargeSize));
            // Sampled after each of the 512 bands, so a peak within a call can be missed. The
            // simulator shares the process, so its memory counts too.
            most = std::max(most, ResidentBytes());
        }
        job->CheckComplete();
        most = std::max(most, ResidentBytes());
        if (job->StopQueuingAndGetError().Code() != 0)
            state.SkipWithError("the proof failed");
        const std::string guid = GuidOf(*job);
        job.reset();
        if (!Intact(guid, kLargeSize))
            state.SkipWithError("the image did not arrive intact");
        growth = static_cast<double>(most - idle) / (1 << 20);
    }
    // The product needs 64 bits: 4 x 32768 x 32768 is 2^32, one more than a 32-bit unsigned value
    // holds.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * uint64_t{kLargeSize} *
                            kLargeSize);
    state.counters["rss_growth_MiB"] = growth;
}

// UseRealTime and MeasureProcessCPUTime add "/process_time/real_time" to the benchmark names; main
// looks the results up by these full names.
BENCHMARK(BM_OneProof)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ManyProofs)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
// Fixed at one iteration, so the library does not repeat the 4 GiB proof to reach its minimum
// time.
BENCHMARK(BM_LargeProofMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts.
    if (!bench::IsolateNetwork())
        return 1;
    // Declared before the simulator, so it is destroyed after it.
    const bench::PrivateEnvironment environment;
    (void)SmallBands();

    sim::Simulator simulator(sim::ParseConfigText(LabText()));
    simulator.Start();
    g_pSimulator = &simulator;
    for (int p = 0; p < kProofers; ++p) {
        // Pushed in proofer order, which the indexing of g_monitors relies on.
        g_monitors.push_back(bench::MonitorSimProofer(simulator, ControllerOf(p),
                                                      "Contone" + std::to_string(p), AddressOf(p)));
    }

    const int rc =
        bench::RunWithRatios(argc, argv, 3,
                             {{"32 proofs from 8 threads, aggregate / one proof (bytes per second)",
                               "BM_ManyProofs/process_time/real_time",
                               "BM_OneProof/process_time/real_time", "bytes_per_second"}});
    // Releases the monitors while the simulator still runs; the global vector would otherwise
    // outlive it.
    g_monitors.clear();
    simulator.Stop();
    return rc;
}
