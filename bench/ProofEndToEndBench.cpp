// A whole proof end to end against the encoder alone, in the same run: a 4096 x 4096 CMYK
// 8-bit contone proof sent in bands of 64 rows by a protocol-17 job to the in-process
// proofer simulator (which checks every packet and decodes the file; its store is off), and
// the IPRF encoder alone on the same bands. With each engine (zlib, libdeflate, the row
// compressor), on one thread and with the plane rows spread over the worker pool (threads:0,
// automatic).
//
// An end-to-end iteration is one proof: the job created by the proofer's monitor, its request
// accepted, the 64 bands handed over, the completion answered and the simulator done with
// the proof. Time is real time (what the host waits); the CPU column is the CPU time of every
// thread of the process, the simulator's included. At the end the program prints, from the
// means of the repetitions, proof bytes per second end to end / with the encoder alone, and
// the same for the host's data calls alone (the first band handed over to the last one's
// return; the completion, which waits for the simulator's decoding of the file, follows).
//
// The simulator answers discovery, so the program moves into a private network namespace of
// its own first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "BenchRatio.h"
#include "PhotoBand.h"
#include "SimConfig.h"
#include "SimProoferMonitor.h"
#include "Simulator.h"
#include "frame/Settings.h"
#include "jobs/JobQueuing.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Guid.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "raster/Iprf.h"

namespace {

constexpr uint32_t kSize = 4096;
constexpr uint32_t kBandRows = 64;
constexpr double kDpi = 720.0;

constexpr const char* kLab = R"(<Simulator>
  <Controller name="Bench" address="127.0.0.1" csdPort="auto" announce="false">
    <Proofer name="Contone" dfePort="auto" uiPort="auto" family="Tollmere" product="T24"
        printMs="100" maxProofs="64">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" friendlyName="Gloss"
            ink="Inks" media="Gloss" screening="Contone" isCalibrated="true" isCertified="false"
            resWidth="720" resHeight="720" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
    </Proofer>
  </Controller>
</Simulator>)";
constexpr plat::GUID kMedia = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

sim::Simulator* g_pSimulator = nullptr;
CProoferMonitor* g_pMonitor = nullptr;

// A photograph-like CMYK image (PhotoBand.h).
const std::vector<uint8_t>& Image() {
    static const std::vector<uint8_t> image = bench_support::PhotoImage(kSize, kBandRows);
    return image;
}

ImageData Band(uint32_t in_nFirstRow) {
    return ImageData{Image().data() + size_t{4} * kSize * in_nFirstRow, kSize, kBandRows, 4 * kSize,
                     kSize};
}

void SetEngine(ECompressionEngine in_eEngine, uint32_t in_nThreads) {
    plat::CRegKey key;
    key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath);
    key.SetDword(u"CompressionEngine", static_cast<uint32_t>(in_eEngine));
    key.SetDword(u"EncoderThreads", in_nThreads);
}

void BM_EncoderAlone(benchmark::State& state, ECompressionEngine in_eEngine) {
    double dSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CIprf encoder(kSize, kSize, 8, 4, kDpi, kDpi, in_eEngine);
        encoder.SetEncoderThreads(static_cast<unsigned>(state.range(0)));
        for (uint32_t r = 0; r < kSize; r += kBandRows) {
            const uint8_t* bytes = nullptr;
            size_t count = 0;
            if (!encoder.Encode(Band(r), bytes, count))
                state.SkipWithError("Encode failed");
            benchmark::DoNotOptimize(bytes);
        }
        dSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Image().size()));
    // The encoder's data calls are its encoding (as measured for the proof below).
    state.counters["data_rate"] =
        static_cast<double>(state.iterations() * Image().size()) / std::max(dSeconds, 1e-9);
}

void BM_ProofToSimulator(benchmark::State& state, ECompressionEngine in_eEngine) {
    SetEngine(in_eEngine, static_cast<uint32_t>(state.range(0)));
    CProofRequest request;
    request.ProoferName = g_pMonitor->GetName();
    request.DFEName = u"Bench";
    request.ProofSettings.Copies = 1;
    request.ProofSettings.ScaleFactorWidth = request.ProofSettings.ScaleFactorHeight = 1.0;
    request.ProofSettings.ImageWidthPixels = kSize;
    request.ProofSettings.ImageHeightPixels = kSize;
    request.ProofSettings.BitsPerSample = 8;
    request.ColorSettings.MediaConfigGuid = kMedia;
    request.ImpositionSettings.Workstyle = TavrinWorkstyle::None;
    double dDataSeconds = 0;
    for (auto _ : state) {
        CJobQueuingRef job = g_pMonitor->CreateJobQueuing(request);
        job->StartQueuing();
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t r = 0; r < kSize; r += kBandRows)
            job->SendImageData(Band(r));
        dDataSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        job->CheckComplete();
        if (job->StopQueuingAndGetError().Code() != 0)
            state.SkipWithError("the proof failed");
        const std::string guid = plat::Utf16ToUtf8(plat::GuidToString(job->GetJobGuid()));
        job.reset();
        if (!g_pSimulator->WaitForProof(guid, sim::ProofOutcome::kComplete,
                                        std::chrono::seconds(60)))
            state.SkipWithError("the simulator did not complete the proof");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Image().size()));
    // The host's data calls alone: bytes per second from the first band to the last one's
    // return (the completion, with the simulator's decoding of the file, comes after).
    state.counters["data_rate"] = benchmark::Counter(
        static_cast<double>(state.iterations() * Image().size()) / std::max(dDataSeconds, 1e-9));
}

struct EngineName {
    const char* name;
    ECompressionEngine engine;
};
constexpr EngineName kEngines[] = {{"Zlib", ECompressionEngine::Zlib},
                                   {"Libdeflate", ECompressionEngine::Libdeflate},
                                   {"Row", ECompressionEngine::Row}};

// Every engine, the encoder alone and the proof, on one thread and on the pool.
void RegisterBenchmarks() {
    for (const EngineName& e : kEngines) {
        const ECompressionEngine engine = e.engine;
        for (const bool proof : {false, true}) {
            const std::string name =
                std::string(proof ? "BM_ProofToSimulator" : "BM_EncoderAlone") + e.name;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [engine, proof](benchmark::State& state) {
                                             if (proof)
                                                 BM_ProofToSimulator(state, engine);
                                             else
                                                 BM_EncoderAlone(state, engine);
                                         })
                ->ArgName("threads")
                ->Arg(1)
                ->Arg(0)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts.
    if (!bench::IsolateNetwork())
        return 1;
    const bench::PrivateEnvironment environment;
    (void)Image();

    sim::Simulator simulator(sim::ParseConfigText(kLab));
    simulator.Start();
    g_pSimulator = &simulator;
    CProoferMonitorRef monitor = bench::MonitorSimProofer(simulator, "Bench", "Contone");
    g_pMonitor = monitor.get();

    RegisterBenchmarks();
    std::vector<bench::RatioReporter::Pair> pairs;
    for (const EngineName& e : kEngines) {
        const std::string engine = e.name;
        for (const std::string threads : {"1", "0"}) {
            const std::string arg = "/threads:" + threads + "/process_time/real_time";
            const std::string proof = "BM_ProofToSimulator" + engine + arg;
            const std::string encoder = "BM_EncoderAlone" + engine + arg;
            const std::string what =
                engine + " engine, " + (threads == "1" ? "one thread" : "parallel");
            pairs.push_back({what + ", end to end / encoder alone (bytes per second)", proof,
                             encoder, "bytes_per_second"});
            pairs.push_back({what + ", data calls / encoder alone (bytes per second)", proof,
                             encoder, "data_rate"});
        }
    }
    const int rc = bench::RunWithRatios(argc, argv, 5, std::move(pairs));
    monitor.reset();
    simulator.Stop();
    return rc;
}
