// Screening 8- and 16-bit plane rows to 1 bit with each kernel (scalar, SSE2, AVX2): bytes
// of input per second of CPU time (one core), and each vector kernel against the scalar one
// in the same run.
//
//   bench/ScreeningBench    (random interleaving and 5 repetitions unless told otherwise)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ComponentBenchSupport.h"
#include "components/ScreenKernels.h"

namespace {

// Runs the same screening loop once for each pairing of kernel and sample depth, forcing the
// kernel before the screen is made and lifting the choice after timing. The reporter collects the
// rates, and main looks them up by benchmark name to print each kernel against the scalar one at
// equal depth.
constexpr uint32_t kWidth = 14400;  // 6 inches at 2400 dpi
constexpr uint32_t kRows = 16;
// Indexed by the kernel argument, so the order must follow the EScreenKernel values 0, 1 and 2.
const char* const kKernelNames[] = {"scalar", "sse2", "avx2"};

void BM_Screen(benchmark::State& state) {
    const auto kernel = static_cast<EScreenKernel>(state.range(0));
    const auto depth = static_cast<uint32_t>(state.range(1));
    if (!ForceScreenKernelForTesting(kernel)) {
        state.SkipWithError("kernel not available on this machine");
        return;
    }
    const auto set = bench_support::MakeScreenSet(depth);
    plat::CCountedRef<IScreen> screen;
    set->GetScreen(0, screen);
    // At 8 bits a row is 14400 bytes, at 16 bits 28800; the output is 1800 bytes either way.
    const uint32_t inBytes = kWidth * depth / 8;
    const std::vector<uint8_t> band = bench_support::SmoothPlanes(inBytes, kRows);
    std::vector<uint8_t> bits((kWidth + 7) / 8);
    for (auto _ : state) {
        for (uint32_t y = 0; y < kRows; ++y) {
            // Row starts lie 4 * inBytes apart, so one row in each group of four is screened.
            const SPlaneRowDescriptor row{
                inBytes, static_cast<uint32_t>(bits.size()),   depth, kWidth, 1, 0,
                y,       band.data() + size_t{y} * 4 * inBytes};
            screen->ScreenRow(row, static_cast<uint32_t>(bits.size()), bits.data());
            benchmark::DoNotOptimize(bits.data());
        }
    }
    ForceScreenKernelForTesting(std::nullopt);
    // Only input counts: 230400 bytes an iteration at depth 8.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRows * inBytes);
    state.SetLabel(kKernelNames[state.range(0)]);
}

BENCHMARK(BM_Screen)
    ->ArgsProduct({{0, 1, 2}, {8, 16}})
    ->ArgNames({"kernel", "depth"})
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    bench_support::RateReporter reporter;
    bench_support::RunBenchmarks(argc, argv, reporter);
    for (const int depth : {8, 16}) {
        const std::string suffix = "/depth:" + std::to_string(depth);
        // The name must match what ArgNames produces, such as BM_Screen/kernel:0/depth:8.
        const double scalar = reporter.Rate("BM_Screen/kernel:0" + suffix, "bytes_per_second");
        for (int k = 0; k < 3; ++k) {
            const double rate =
                reporter.Rate("BM_Screen/kernel:" + std::to_string(k) + suffix, "bytes_per_second");
            // A kernel without a positive rate gets no line.
            if (rate <= 0)
                continue;
            std::printf(
                "screening %2d -> 1 bit, %-6s: %6.2f GB/s of input per core, %5.2f x scalar\n",
                depth, kKernelNames[k], rate / 1e9, scalar > 0 ? rate / scalar : 0.0);
        }
    }
    benchmark::Shutdown();
    return 0;
}
