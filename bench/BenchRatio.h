// Ratios between benchmarks of one run: console output as usual, and after the run one line
// per pair of benchmarks (a measured case against its baseline), from the mean of their
// repetitions (or their single run).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // What the ratio compares: "time" (real time per iteration, measured / baseline) or a
    // counter of the runs (measured / baseline).
    struct Pair {
        std::string label;
        std::string measured;  // run name, e.g. "BM_Create/2000/real_time"
        std::string baseline;
        std::string counter;  // empty: real time per iteration
    };

    explicit RatioReporter(std::vector<Pair> pairs) : m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            Sample& sample = m_samples[run.benchmark_name()];
            sample.time += run.GetAdjustedRealTime();
            for (const auto& [name, counter] : run.counters)
                sample.counters[name] += counter.value;
            ++sample.runs;
        }
    }

    void PrintRatios() const {
        for (const Pair& pair : m_pairs) {
            const auto measured = m_samples.find(pair.measured);
            const auto baseline = m_samples.find(pair.baseline);
            if (measured == m_samples.end() || baseline == m_samples.end())
                continue;
            const double a = Mean(measured->second, pair.counter);
            const double b = Mean(baseline->second, pair.counter);
            if (b > 0)
                std::printf("%s: %.4g / %.4g = %.3f\n", pair.label.c_str(), a, b, a / b);
        }
    }

  private:
    struct Sample {
        double time = 0;
        std::map<std::string, double> counters;
        int runs = 0;
    };
    static double Mean(const Sample& sample, const std::string& counter) {
        if (sample.runs == 0)
            return 0;
        if (counter.empty())
            return sample.time / sample.runs;
        const auto it = sample.counters.find(counter);
        return it == sample.counters.end() ? 0 : it->second / sample.runs;
    }

    std::vector<Pair> m_pairs;
    std::map<std::string, Sample> m_samples;
};

// Runs the benchmarks of the program with their repetitions interleaved at random (the
// command line may say otherwise: later flags win) and prints the ratios after the run.
// Returns the program's exit code.
inline int RunWithRatios(int argc, char** argv, int repetitions,
                         std::vector<RatioReporter::Pair> pairs) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    args.insert(args.begin() + 1, {interleave.data(), repeat.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    int rc = 0;
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        rc = 1;
    } else {
        RatioReporter reporter(std::move(pairs));
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintRatios();
    }
    benchmark::Shutdown();
    return rc;
}

}  // namespace bench
