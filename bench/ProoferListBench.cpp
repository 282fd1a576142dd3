// The host's proofer list built from many controllers (7 proofers each, as the controllers
// of a large site list them): the time per list with 250 controllers against 25 shows how
// the list grows with the names (about 11 for n log n, 100 for a comparison of every name
// with every other). The same lists built by comparing every name are measured as the
// baseline.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "discovery/ControllerInfo.h"
#include "platform/Xml.h"
#include "wire/DiscoveryRecord.h"

namespace {

void IgnoreName(void*, const std::u16string&) {}

disc::DiscoveryRecord Record(int in_nController) {
    disc::DiscoveryRecord record;
    record.setCode(disc::kCodeResponse);
    record.setFriendlyName("Controller " + std::to_string(in_nController));
    record.setMacAddress("02-00-5E-00-" + std::to_string(in_nController));
    record.setCsdPort(0);
    record.setSeq(1);
    record.setTableFlag(1);
    record.setProoferCount(7);
    for (int i = 0; i < 7; ++i) {
        const auto port = static_cast<uint16_t>(30208 + 2 * i);
        record.setEntry(static_cast<size_t>(i),
                        {port, static_cast<uint16_t>(port + 1), "Proofer " + std::to_string(i)});
    }
    return record;
}

std::vector<CControllerInfoRef> Controllers(int in_nCount) {
    std::vector<CControllerInfoRef> controllers;
    for (int i = 0; i < in_nCount; ++i) {
        CControllerInfoRef info = CControllerInfo::CreateControllerInfo(
            u"Controller", u"127.0.0.1", &IgnoreName, &IgnoreName, nullptr, false);
        DiscoveryUpdate update;
        info->ProcessDiscoveryResponse(Record(i), u"127.0.0.1", update);
        controllers.push_back(std::move(info));
    }
    return controllers;
}

void BM_ProoferList(benchmark::State& state) {
    const std::vector<CControllerInfoRef> controllers =
        Controllers(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CProoferNameList list;
        for (const CControllerInfoRef& controller : controllers)
            controller->GetProoferNames(list, 2);
        benchmark::DoNotOptimize(list.Take());
    }
}

// The list as it was built before: every name compared with every name before it.
void BM_ProoferListComparingEveryName(benchmark::State& state) {
    const std::vector<CControllerInfoRef> controllers =
        Controllers(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::u16string> names;
        for (const CControllerInfoRef& controller : controllers) {
            CProoferNameList own;
            controller->GetProoferNames(own, 2);
            for (const std::u16string& sName : own.Names())
                AppendUniqueName(names, sName);
        }
        benchmark::DoNotOptimize(names);
    }
}

BENCHMARK(BM_ProoferList)->Arg(25)->Arg(250)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ProoferListComparingEveryName)
    ->Arg(25)
    ->Arg(250)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Console output as usual, and the median time of every benchmark kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool bMedian =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool bSingle = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (run.error_occurred || !(bMedian || bSingle))
                continue;
            m_times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    void PrintRatios() const {
        for (const char* name : {"BM_ProoferList", "BM_ProoferListComparingEveryName"}) {
            const double small = Time(std::string(name) + "/25");
            const double large = Time(std::string(name) + "/250");
            if (small > 0 && large > 0)
                std::printf("%s: 250 controllers / 25 controllers = %.1f\n", name, large / small);
        }
        const double list = Time("BM_ProoferList/250");
        const double baseline = Time("BM_ProoferListComparingEveryName/250");
        if (list > 0 && baseline > 0)
            std::printf("1750 names, list / comparing every name = %.3f\n", list / baseline);
    }

  private:
    double Time(const std::string& in_sPrefix) const {
        for (const auto& [name, time] : m_times) {
            if (name.rfind(in_sPrefix + "/", 0) == 0 || name == in_sPrefix)
                return time;
        }
        return 0;
    }
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    // Private settings and data folders: the benchmark never reads the machine's settings.
    std::string base = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        return 1;
    ::setenv("TAVRIN_REGISTRY_ROOT", (base + "/registry").c_str(), 1);
    ::setenv("TAVRIN_DATA_DIR", base.c_str(), 1);
    plat::XmlInitialize();

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();

    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}
