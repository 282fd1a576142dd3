// An 8-bit contone proof to a protocol-16 proofer end to end, against the work the library
// does for it alone, in the same run: a 4096 x 4096 CMYK image (photograph-like bands of 64
// rows) sent by a protocol-16 job to the in-process proofer simulator, which checks every
// packet and decodes the file (its store is off), and the same bands colour-converted,
// screened and encoded alone with the same colour table and screen set.
//
// A proof iteration is one proof: the job created by the proofer's monitor, its colour table
// asked for on the UI connection (the screen set is the cached one after the first proof), its
// request accepted, the 64 bands handed over, and the simulator done with the proof. Time is
// real time (what the host waits); the CPU column counts every thread of the process, the
// simulator's included. At the end the program prints proof bytes per second end to end /
// with the conversion, screening and encoding alone (on one thread), from the means of the
// repetitions: for the proof with the rows of a band on one thread ("EncoderThreads" 1) and on
// every thread the worker pool gives (0).
//
// The simulator answers discovery, so the program moves into a private network namespace of
// its own first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "BenchRatio.h"
#include "DeviceLinkGenerator.h"
#include "PhotoBand.h"
#include "ScreenTileGenerator.h"
#include "SimConfig.h"
#include "SimProoferMonitor.h"
#include "Simulator.h"
#include "frame/Settings.h"
#include "jobs/ContoneScreener.h"
#include "jobs/JobQueuing.h"
#include "jobs/UiRequests16.h"
#include "monitors/ProoferMonitor.h"
#include "monitors/ProoferMonitor16.h"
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
    <Proofer name="Older" protocol="16" dfePort="auto" uiPort="auto" maxProofs="64">
      <MediaConfigurations>
        <MediaConfiguration media="Gloss" ink="Inks" screening="Cluster" resolution="720X720"
            dcpType="Certified"/>
      </MediaConfigurations>
      <ScreenTiles set="cluster" depth="8" size="16"/>
      <ColorTable link="gcr" gcr="0.5"/>
    </Proofer>
  </Controller>
</Simulator>)";

sim::Simulator* g_pSimulator = nullptr;
CProoferMonitor* g_pMonitor = nullptr;
const sim::ProoferConfig* g_pProofer = nullptr;

// A photograph-like CMYK image (PhotoBand.h).
const std::vector<uint8_t>& Image() {
    static const std::vector<uint8_t> image = bench_support::PhotoImage(kSize, kBandRows);
    return image;
}

ImageData Band(uint32_t in_nFirstRow) {
    return ImageData{Image().data() + size_t{4} * kSize * in_nFirstRow, kSize, kBandRows, 4 * kSize,
                     kSize};
}

// The colour table and screen set the proofer's UI service hands out, made as a job makes
// them.
CContoneScreener MakeScreener() {
    plat::XmlDocument tiles = plat::XmlDocument::Create(u"ScreenTiles");
    sim::WriteScreenTiles(g_pProofer->screenTiles, tiles.Root());
    const plat::CCountedRef<IScreenSet> set = MakeScreenSet(tiles.Root());
    const std::vector<uint8_t> link = sim::GenerateDeviceLink(g_pProofer->colorTable);
    return CContoneScreener(LoadColorTable(link, u"Bench"), ScreensOf(set.get()), kSize);
}

// An 8-bit proof of the whole image.
CProofRequest Request() {
    CProofRequest request;
    request.ProoferName = g_pMonitor->GetName();
    request.DFEName = u"Bench";
    request.ProofSettings.Copies = 1;
    request.ProofSettings.ScaleFactorWidth = request.ProofSettings.ScaleFactorHeight = 1.0;
    request.ProofSettings.ImageWidthPixels = kSize;
    request.ProofSettings.ImageHeightPixels = kSize;
    request.ProofSettings.BitsPerSample = 8;
    request.ColorSettings.MediaConfigGuid = CProoferMonitor16::MediaNameGuid(u"Gloss");
    request.ColorSettings.Workflow = TavrinWorkflow::Calibrated;
    return request;
}

void BM_ScreenAndEncodeAlone(benchmark::State& state) {
    const CContoneScreener screener = MakeScreener();
    std::vector<uint8_t> converted(screener.ConvertedRowBytes());
    std::vector<uint8_t> screened(screener.ScreenedRowBytes() * kBandRows);
    for (auto _ : state) {
        CIprf encoder(kSize, kSize, 1, 4, kDpi, kDpi);
        for (uint32_t r = 0; r < kSize; r += kBandRows) {
            screener.ScreenRows(Band(r), 0, kBandRows, r, screened.data(), converted.data());
            const ImageData rows{screened.data(), kSize, kBandRows,
                                 static_cast<uint32_t>(screener.ScreenedRowBytes()),
                                 screener.PlaneBytes()};
            const uint8_t* bytes = nullptr;
            size_t count = 0;
            if (!encoder.Encode(rows, bytes, count))
                state.SkipWithError("Encode failed");
            benchmark::DoNotOptimize(bytes);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Image().size()));
}

// "EncoderThreads": the threads that convert and screen the rows of a band.
void SetThreads(uint32_t in_nThreads) {
    plat::CRegKey key;
    key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath);
    key.SetDword(u"EncoderThreads", in_nThreads);
}

// state.range(0): the threads of a band (0: all the worker pool gives).
void BM_Proof16ToSimulator(benchmark::State& state) {
    SetThreads(static_cast<uint32_t>(state.range(0)));
    const CProofRequest request = Request();
    for (auto _ : state) {
        CJobQueuingRef job = g_pMonitor->CreateJobQueuing(request);
        job->StartQueuing();
        for (uint32_t r = 0; r < kSize; r += kBandRows)
            job->SendImageData(Band(r));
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
}

// What every proof costs before its data: the colour table on the UI connection and the proof
// request; the proof is abandoned at once.
void BM_Proof16RequestOnly(benchmark::State& state) {
    const CProofRequest request = Request();
    for (auto _ : state) {
        CJobQueuingRef job = g_pMonitor->CreateJobQueuing(request);
        job->StartQueuing();
        (void)job->AbandonNow();
    }
}

BENCHMARK(BM_Proof16RequestOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ScreenAndEncodeAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Proof16ToSimulator)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts.
    if (!bench::IsolateNetwork())
        return 1;
    const bench::PrivateEnvironment environment;
    (void)Image();

    const sim::SimConfig config = sim::ParseConfigText(kLab);
    g_pProofer = &config.controllers[0].proofers[0];
    sim::Simulator simulator(config);
    simulator.Start();
    g_pSimulator = &simulator;
    CProoferMonitorRef monitor = bench::MonitorSimProofer(simulator, "Bench", "Older");
    g_pMonitor = monitor.get();

    const std::string alone = "BM_ScreenAndEncodeAlone/process_time/real_time";
    const int rc = bench::RunWithRatios(
        argc, argv, 5,
        {{"8-bit proof end to end, rows on 1 thread / conversion, screening and encoding alone "
          "(bytes per second)",
          "BM_Proof16ToSimulator/1/process_time/real_time", alone, "bytes_per_second"},
         {"8-bit proof end to end, rows on the worker pool / conversion, screening and encoding "
          "alone (bytes per second)",
          "BM_Proof16ToSimulator/0/process_time/real_time", alone, "bytes_per_second"}});
    monitor.reset();
    simulator.Stop();
    return rc;
}
