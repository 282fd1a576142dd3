// Colour conversion of planar 8-bit CMYK rows with a 17-point device link, one row per call:
// the colour table's ConvertRow against LittleCMS's cmsDoTransformLineStride with a transform
// of the same link, formats and flags, on the same rows, single thread. The ratio of the two
// rates is printed at the end, from the two benchmarks and from a paired one that times both
// on every band in turn (on a busy machine the paired ratio is the steadier one).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <time.h>

#include <cstdio>
#include <vector>

#include "ComponentBenchSupport.h"

namespace {

// Sends the same planar rows through two converters built from one device link. BM_ConvertRow and
// BM_RawLineStride each time one converter and report pixels per second, while BM_Paired runs both
// in every iteration and reports the ratio of their thread CPU times. BM_MakeColorTable times the
// set-up alone. Link and Band build their data once and share it, so both sides read identical
// bytes. main prints the ratios from the medians kept by the reporter.
constexpr uint32_t kWidth = 4800;
constexpr uint32_t kRows = 64;

const std::vector<uint8_t>& Link() {
    static const std::vector<uint8_t> s_link = bench_support::ClutLink();
    return s_link;
}

const std::vector<uint8_t>& Band() {
    static const std::vector<uint8_t> s_band = bench_support::SmoothPlanes(kWidth, kRows);
    return s_band;
}

// Bytes per output sample. The parameter is int64_t to take state.range directly; any format other
// than kColorFormat16 counts as one byte.
uint32_t OutputBytes(int64_t format) {
    return format == kColorFormat16 ? 2 : 1;
}

void BM_ConvertRow(benchmark::State& state) {
    const auto format = static_cast<uint32_t>(state.range(0));
    const uint32_t b = OutputBytes(format);
    const auto table = bench_support::MakeColorTable(Link());
    // Holds one row of four planes, 19200 bytes at 8 bits or 38400 at 16; each row overwrites the
    // one before.
    std::vector<uint8_t> out(4 * kWidth * b);
    for (auto _ : state) {
        for (uint32_t y = 0; y < kRows; ++y) {
            // Only the seventh and eighth values scale with b, because the input stays 8-bit for
            // both output formats.
            const SColorRowDescriptor row{kWidth,     1,
                                          4,          4,
                                          kWidth,     kWidth,
                                          kWidth * b, 4 * kWidth * b,
                                          format,     Band().data() + size_t{y} * 4 * kWidth};
            table->ConvertRow(row, static_cast<uint32_t>(out.size()), out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kWidth);
}

void BM_RawLineStride(benchmark::State& state) {
    const uint32_t b = OutputBytes(state.range(0));
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(Link().data(), static_cast<cmsUInt32Number>(Link().size()));
    // A device link describes both ends of the conversion, so the output profile is null.
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_CMYK_8_PLANAR, nullptr,
                           b == 2 ? TYPE_CMYK_16_PLANAR : TYPE_CMYK_8_PLANAR, INTENT_PERCEPTUAL, 0);
    // The transform no longer needs the profile once it has been created.
    cmsCloseProfile(profile);
    std::vector<uint8_t> out(4 * kWidth * b);
    for (auto _ : state) {
        for (uint32_t y = 0; y < kRows; ++y) {
            // One line per call, with planes 4800 bytes apart on input and 4800 * b on output, the
            // same layout ConvertRow is given.
            cmsDoTransformLineStride(transform, Band().data() + size_t{y} * 4 * kWidth, out.data(),
                                     kWidth, 1, 4 * kWidth, 4 * kWidth * b, kWidth, kWidth * b);
            benchmark::DoNotOptimize(out.data());
        }
    }
    cmsDeleteTransform(transform);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows * kWidth);
}

// CPU time of the calling thread alone, so time spent waiting for a processor is left out. For
// example, 2 s and 500000000 ns give 2.5.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Both on every band, in alternating order; counter "ratio": rate of ConvertRow / rate of
// cmsDoTransformLineStride.
void BM_Paired(benchmark::State& state) {
    const auto format = static_cast<uint32_t>(state.range(0));
    const uint32_t b = OutputBytes(format);
    const auto table = bench_support::MakeColorTable(Link());
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(Link().data(), static_cast<cmsUInt32Number>(Link().size()));
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_CMYK_8_PLANAR, nullptr,
                           b == 2 ? TYPE_CMYK_16_PLANAR : TYPE_CMYK_8_PLANAR, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(profile);
    std::vector<uint8_t> out(4 * kWidth * b);
    // Both lambdas cover the whole band and write to the same buffer, so their times stand for
    // equal work.
    auto ours = [&] {
        for (uint32_t y = 0; y < kRows; ++y) {
            const SColorRowDescriptor row{kWidth,     1,
                                          4,          4,
                                          kWidth,     kWidth,
                                          kWidth * b, 4 * kWidth * b,
                                          format,     Band().data() + size_t{y} * 4 * kWidth};
            table->ConvertRow(row, static_cast<uint32_t>(out.size()), out.data());
            benchmark::DoNotOptimize(out.data());
        }
    };
    auto raw = [&] {
        for (uint32_t y = 0; y < kRows; ++y) {
            cmsDoTransformLineStride(transform, Band().data() + size_t{y} * 4 * kWidth, out.data(),
                                     kWidth, 1, 4 * kWidth, 4 * kWidth * b, kWidth, kWidth * b);
            benchmark::DoNotOptimize(out.data());
        }
    };
    double oursSeconds = 0, rawSeconds = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        oursFirst ? ours() : raw();
        const double t1 = ThreadCpuSeconds();
        oursFirst ? raw() : ours();
        const double t2 = ThreadCpuSeconds();
        // t1 is the shared boundary: the converter that went first took t1 - t0 and the other t2 -
        // t1, so oursFirst decides which span belongs to which sum.
        oursSeconds += oursFirst ? t1 - t0 : t2 - t1;
        rawSeconds += oursFirst ? t2 - t1 : t1 - t0;
        // Swapping the order spreads any gain from caches warmed by the first converter over both
        // sides.
        oursFirst = !oursFirst;
    }
    cmsDeleteTransform(transform);
    // With equal pixels, rates compare as inverse times: 3 s raw against 2 s for ConvertRow gives
    // 1.5, so above 1 means ConvertRow is faster.
    state.counters["ratio"] = oursSeconds > 0 ? rawSeconds / oursSeconds : 0;
}

// Loading a 17-point link and making its table (what each 8-bit protocol-16 job does once).
void BM_MakeColorTable(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench_support::MakeColorTable(Link()));
}

BENCHMARK(BM_MakeColorTable)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Paired)
    ->ArgName("format")
    ->Arg(kColorFormat8)
    ->Arg(kColorFormat16)
    ->MeasureProcessCPUTime();
// Without UseRealTime, items_per_second is worked out from process CPU time, not wall time.
BENCHMARK(BM_ConvertRow)
    ->ArgName("format")
    ->Arg(kColorFormat8)
    ->Arg(kColorFormat16)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawLineStride)
    ->ArgName("format")
    ->Arg(kColorFormat8)
    ->Arg(kColorFormat16)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    bench_support::RateReporter reporter;
    bench_support::RunBenchmarks(argc, argv, reporter);
    for (const uint32_t format : {kColorFormat8, kColorFormat16}) {
        // The start of the name is enough: the library appends /process_time, and Rate matches by
        // prefix.
        const std::string arg = "/format:" + std::to_string(format);
        const double ours = reporter.Rate("BM_ConvertRow" + arg, "items_per_second");
        const double raw = reporter.Rate("BM_RawLineStride" + arg, "items_per_second");
        // Rate gives 0 for a benchmark that was filtered out or ran with a single repetition,
        // which yields no median; the line is then skipped.
        if (ours > 0 && raw > 0)
            std::printf(
                "convert-row / cmsDoTransformLineStride, format %2u: %.1f / %.1f Mpixel/s = %.3f\n",
                format, ours / 1e6, raw / 1e6, ours / raw);
        const double paired = reporter.Rate("BM_Paired" + arg, "ratio");
        if (paired > 0)
            std::printf("convert-row / cmsDoTransformLineStride, format %2u, paired:  %.3f\n",
                        format, paired);
    }
    benchmark::Shutdown();
    return 0;
}
