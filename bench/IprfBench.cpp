// IPRF encoding and decoding speed, each against its baseline in the same run:
//
//   - CIprf::Encode of a 4-plane 8-bit contone band with the zlib engine, the libdeflate
//     engine and the row engine (the library's own compressor), against raw zlib compress2
//     at level 1 on the same plane rows (ratios: bytes per second of the encoder / bytes per
//     second of compress2), and the row engine against the libdeflate engine; the bytes
//     each writes for the band (counter "out_bytes");
//   - the same rows given to libdeflate_zlib_compress at level 1 directly (what the
//     libdeflate engine can reach at best: engine / raw libdeflate shows its own costs);
//   - CIprf::PackBits on 1-bit separation rows against a plain byte loop of the same rules;
//   - CIprfDecoder on a 1-bit (PackBits) file: decoded bytes per second.
//
// Two kinds of contone band: a photograph-like image (smooth shading, textures, edges and
// sensor grain, converted to CMYK with grey component replacement) and a flat tint. The
// 1-bit rows are that image screened with a clustered-dot screen at 4x the resolution.
// Every figure is CPU time of the process; the ratios use the medians of the repetitions.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PhotoBand.h"
#include "common/PackBitsReference.h"
#include "raster/Iprf.h"
#include "wire/IprfDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 4800;     // 8 inches at 600 dpi
constexpr uint32_t kRows = 64;        // one band
constexpr uint32_t kScreenScale = 4;  // the 1-bit rows: 2400 dpi
constexpr uint32_t kOneBitWidth = kWidth * kScreenScale;
constexpr uint32_t kOneBitRows = 256;

// A photograph-like scene in planar CMYK (bench/PhotoBand.h), across the middle of the image.
Bytes PhotoBand() {
    return bench_support::PhotoBand(kWidth, kRows, 1800);
}

Bytes FlatBand() {
    Bytes band(size_t{kWidth} * 4 * kRows);
    const uint8_t tint[4] = {51, 0, 153, 13};
    for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t k = 0; k < 4; ++k)
            std::memset(band.data() + size_t{kWidth} * (4 * r + k), tint[k], kWidth);
    return band;
}

// The photo's cyan plane, enlarged 4x and screened with a 45-degree clustered dot
// (16-pixel cells: 150 lines per inch at 2400 dpi). Rows of kOneBitWidth / 8 bytes; ink = 1.
Bytes ScreenedRows(const Bytes& photo) {
    const uint32_t rowBytes = kOneBitWidth / 8;
    Bytes rows(size_t{rowBytes} * kOneBitRows);
    for (uint32_t r = 0; r < kOneBitRows; ++r) {
        const uint8_t* contone = photo.data() + size_t{kWidth} * 4 * ((r / kScreenScale) % kRows);
        for (uint32_t x = 0; x < kOneBitWidth; ++x) {
            const double level = contone[x / kScreenScale] / 255.0;
            const double a = (x + r) * (M_PI / 11.3);
            const double b = (x - r + 4096.0) * (M_PI / 11.3);
            const double spot = 0.5 - 0.25 * (std::cos(a) + std::cos(b));  // 0 centre .. 1 edge
            if (spot < level)
                rows[size_t{rowBytes} * r + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return rows;
}

const Bytes& Photo() {
    static const Bytes band = PhotoBand();
    return band;
}
const Bytes& Flat() {
    static const Bytes band = FlatBand();
    return band;
}
const Bytes& Content(int64_t which) {
    return which == 0 ? Photo() : Flat();
}
const Bytes& OneBitRows() {
    static const Bytes rows = ScreenedRows(Photo());
    return rows;
}

void BM_Encode(benchmark::State& state, ECompressionEngine engine, unsigned threads = 1) {
    const Bytes& band = Content(state.range(0));
    CIprf encoder(kWidth, 0xFFFFFFFFu, 8, 4, 600.0, 600.0, engine);
    encoder.SetEncoderThreads(threads);
    const ImageData data{band.data(), kWidth, kRows, 4 * kWidth, kWidth};
    size_t produced = 0;
    for (auto _ : state) {
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        if (!encoder.Encode(data, bytes, count))
            state.SkipWithError("Encode failed");
        produced += count;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * band.size()));
    state.counters["ratio"] = static_cast<double>(band.size()) * state.iterations() /
                              static_cast<double>(std::max<size_t>(produced, 1));
    state.counters["out_bytes"] = static_cast<double>(produced) /
                                  static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void BM_EncodeZlibEngine(benchmark::State& state) {
    BM_Encode(state, ECompressionEngine::Zlib);
}
void BM_EncodeLibdeflateEngine(benchmark::State& state) {
    BM_Encode(state, ECompressionEngine::Libdeflate);
}
void BM_EncodeRowEngine(benchmark::State& state) {
    BM_Encode(state, ECompressionEngine::Row);
}

// The libdeflate engine with the plane rows of each band spread over `threads` threads of
// the worker pool (real time: the rate a host sees).
void BM_EncodeParallel(benchmark::State& state) {
    BM_Encode(state, ECompressionEngine::Libdeflate, static_cast<unsigned>(state.range(1)));
    state.counters["threads"] = static_cast<double>(state.range(1));
}

// The baseline: compress2 at level 1 on every plane row of the same band.
void BM_RawCompress2(benchmark::State& state) {
    const Bytes& band = Content(state.range(0));
    Bytes out(compressBound(kWidth));
    size_t produced = 0;
    for (auto _ : state) {
        for (uint32_t plane = 0; plane < 4 * kRows; ++plane) {
            uLongf length = out.size();
            if (compress2(out.data(), &length, band.data() + size_t{kWidth} * plane, kWidth, 1) !=
                Z_OK)
                state.SkipWithError("compress2 failed");
            produced += length;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * band.size()));
    state.counters["out_bytes"] = static_cast<double>(produced) /
                                  static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// libdeflate at level 1 on every plane row, one compressor for all of them.
void BM_RawLibdeflate(benchmark::State& state) {
    const Bytes& band = Content(state.range(0));
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    Bytes out(libdeflate_zlib_compress_bound(compressor, kWidth));
    for (auto _ : state) {
        for (uint32_t plane = 0; plane < 4 * kRows; ++plane) {
            if (libdeflate_zlib_compress(compressor, band.data() + size_t{kWidth} * plane, kWidth,
                                         out.data(), out.size()) == 0)
                state.SkipWithError("libdeflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    libdeflate_free_compressor(compressor);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * band.size()));
}

void BM_PackBits(benchmark::State& state) {
    const Bytes& rows = OneBitRows();
    const size_t rowBytes = kOneBitWidth / 8;
    Bytes out(CIprf::PackBitsBound(rowBytes));
    size_t produced = 0;
    for (auto _ : state) {
        for (uint32_t r = 0; r < kOneBitRows; ++r) {
            uint64_t length = 0;
            if (!CIprf::PackBits(rows.data() + rowBytes * r, rowBytes, out.data(), out.size(),
                                 length))
                state.SkipWithError("PackBits failed");
            produced += length;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
    state.counters["ratio"] = static_cast<double>(rows.size()) * state.iterations() /
                              static_cast<double>(std::max<size_t>(produced, 1));
}

void BM_PackBitsPlainLoop(benchmark::State& state) {
    const Bytes& rows = OneBitRows();
    const size_t rowBytes = kOneBitWidth / 8;
    Bytes out(CIprf::PackBitsBound(rowBytes));
    for (auto _ : state) {
        for (uint32_t r = 0; r < kOneBitRows; ++r) {
            benchmark::DoNotOptimize(
                tavrin_test::ReferencePackBits(rows.data() + rowBytes * r, rowBytes, out.data()));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}

// A 1-bit file of the screened rows, as the encoder writes it.
const Bytes& OneBitFile() {
    static const Bytes file = [] {
        CIprf encoder(kOneBitWidth, kOneBitRows, 1, 1, 2400.0, 2400.0);
        const ImageData data{OneBitRows().data(), kOneBitWidth, kOneBitRows, kOneBitWidth / 8, 0};
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        if (!encoder.Encode(data, bytes, count))
            std::abort();
        return Bytes(bytes, bytes + count);
    }();
    return file;
}

void BM_DecodePackBits(benchmark::State& state) {
    const Bytes& file = OneBitFile();
    iprf::CIprfDecoder decoder;
    uint64_t checksum = 0;
    for (auto _ : state) {
        const iprf::Result result = decoder.Decode(
            file.data(), file.size(), [&](uint32_t, uint32_t, const uint8_t* data, size_t length) {
                checksum += data[length / 2];
            });
        if (!result.ok())
            state.SkipWithError("decoding failed");
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OneBitRows().size()));
}

BENCHMARK(BM_EncodeZlibEngine)->ArgName("flat")->Arg(0)->Arg(1)->MeasureProcessCPUTime();
BENCHMARK(BM_EncodeLibdeflateEngine)->ArgName("flat")->Arg(0)->Arg(1)->MeasureProcessCPUTime();
BENCHMARK(BM_EncodeRowEngine)->ArgName("flat")->Arg(0)->Arg(1)->MeasureProcessCPUTime();
BENCHMARK(BM_EncodeParallel)
    ->ArgNames({"flat", "threads"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Args({0, 8})
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawCompress2)->ArgName("flat")->Arg(0)->Arg(1)->MeasureProcessCPUTime();
BENCHMARK(BM_RawLibdeflate)->ArgName("flat")->Arg(0)->Arg(1)->MeasureProcessCPUTime();
BENCHMARK(BM_PackBits)->MeasureProcessCPUTime();
BENCHMARK(BM_PackBitsPlainLoop)->MeasureProcessCPUTime();
BENCHMARK(BM_DecodePackBits)->MeasureProcessCPUTime();

// Console output as usual; the median rate of every benchmark is kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (run.error_occurred || !(median || single))
                continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                m_rates[run.run_name.str()] = it->second.value;
            const auto out = run.counters.find("out_bytes");
            if (out != run.counters.end())
                m_outBytes[run.run_name.str()] = out->second.value;
        }
    }
    void PrintRatios() const {
        for (const char* content : {"0", "1"}) {
            const char* name = content[0] == '0' ? "photo" : "flat tint";
            const std::string arg = std::string("/flat:") + content + "/process_time";
            Ratio(std::string("zlib engine / compress2, ") + name, "BM_EncodeZlibEngine" + arg,
                  "BM_RawCompress2" + arg);
            Ratio(std::string("libdeflate engine / compress2, ") + name,
                  "BM_EncodeLibdeflateEngine" + arg, "BM_RawCompress2" + arg);
            Ratio(std::string("raw libdeflate / compress2, ") + name, "BM_RawLibdeflate" + arg,
                  "BM_RawCompress2" + arg);
            Ratio(std::string("libdeflate engine / raw libdeflate, ") + name,
                  "BM_EncodeLibdeflateEngine" + arg, "BM_RawLibdeflate" + arg);
            Ratio(std::string("row engine / compress2, ") + name, "BM_EncodeRowEngine" + arg,
                  "BM_RawCompress2" + arg);
            Ratio(std::string("row engine / libdeflate engine, ") + name,
                  "BM_EncodeRowEngine" + arg, "BM_EncodeLibdeflateEngine" + arg);
        }
        for (const auto& [label, run] :
             {std::pair<const char*, const char*>{"compress2", "BM_RawCompress2"},
              {"zlib engine", "BM_EncodeZlibEngine"},
              {"libdeflate engine", "BM_EncodeLibdeflateEngine"},
              {"row engine", "BM_EncodeRowEngine"}}) {
            const auto it = m_outBytes.find(std::string(run) + "/flat:0/process_time");
            if (it != m_outBytes.end())
                std::printf("%-46s %8.0f bytes of %zu\n",
                            (std::string("output, photo band, ") + label).c_str(), it->second,
                            Photo().size());
        }
        const std::string one = "BM_EncodeParallel/flat:0/threads:1/process_time/real_time";
        for (const int threads : {2, 4, 8}) {
            const std::string name = "BM_EncodeParallel/flat:0/threads:" + std::to_string(threads) +
                                     "/process_time/real_time";
            const auto x = m_rates.find(name);
            const auto y = m_rates.find(one);
            if (x != m_rates.end() && y != m_rates.end() && y->second > 0)
                std::printf(
                    "%-46s %8.1f / (%d x %6.1f) MB/s = %.2f\n",
                    ("parallel libdeflate, " + std::to_string(threads) + " threads / threads x one")
                        .c_str(),
                    x->second / 1e6, threads, y->second / 1e6, x->second / (threads * y->second));
        }
        Ratio("PackBits / plain byte loop", "BM_PackBits/process_time",
              "BM_PackBitsPlainLoop/process_time");
        Rate("PackBits, 1-bit separation rows", "BM_PackBits/process_time");
        Rate("decoder output, PackBits file", "BM_DecodePackBits/process_time");
    }

  private:
    void Ratio(const std::string& label, const std::string& a, const std::string& b) const {
        const auto x = m_rates.find(a);
        const auto y = m_rates.find(b);
        if (x == m_rates.end() || y == m_rates.end() || y->second <= 0)
            return;
        std::printf("%-46s %8.1f / %8.1f MB/s = %.2f\n", label.c_str(), x->second / 1e6,
                    y->second / 1e6, x->second / y->second);
    }
    void Rate(const std::string& label, const std::string& a) const {
        const auto x = m_rates.find(a);
        if (x != m_rates.end())
            std::printf("%-46s %8.2f GB/s per core\n", label.c_str(), x->second / 1e9);
    }
    std::map<std::string, double> m_rates;
    std::map<std::string, double> m_outBytes;  // per band, by run
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions in random order unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=10";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    const auto given = [&](const char* option) {
        return std::any_of(args.begin(), args.end(), [&](const char* a) {
            return std::strncmp(a, option, std::strlen(option)) == 0;
        });
    };
    if (!given("--benchmark_repetitions"))
        args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back(interleaving.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    // The test images are made before any timing starts. The encoders are given their
    // engine: no setting is read.
    (void)Photo();
    (void)Flat();
    (void)OneBitFile();

    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
