// A large capabilities answer taken in by a protocol-17 monitor: 200 media configurations (with
// 20 ICC profiles and 5 layouts, about 60 KB), read from its bytes as the receive thread reads
// a pushed answer (an outline, no DOM) and merged into the monitor's record, against the same
// answer parsed into a DOM and merged (as a requested answer is taken), and against parsing
// the bytes into a DOM alone, the reference. Two answers that differ in every media
// configuration's friendly name alternate, so every merge finds changes, links the profiles
// anew and reports the change.
//
// CPU time of the process is measured; the ratios printed at the end are the outline's read
// and merge / DOM parse alone, outline read and merge / DOM parse and merge, DOM parse and
// merge / DOM parse alone, and the CPU milliseconds of each.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "BenchEnvironment.h"
#include "BenchRatio.h"
#include "frame/ProoferAddress.h"
#include "monitors/ProoferMonitor17.h"
#include "platform/Xml.h"
#include "platform/XmlOutline.h"
#include "platform/XmlReader.h"

namespace {

constexpr int kMediaConfigurations = 200;
constexpr int kProfiles = 20;
constexpr int kLayouts = 5;

void IgnoreChange(void*, const std::u16string&) {}

// Reads answers without a connection: the monitor is never started.
class CBenchMonitor : public CProoferMonitor17 {
  public:
    explicit CBenchMonitor(const ProoferAddress& in_address)
        : CProoferMonitor17(in_address, &IgnoreChange, this) {}
    using CProoferMonitor17::InternalProcessProoferCapabilities;
};

std::u16string Guid(int in_nKind, int in_nIndex) {
    char text[48];
    std::snprintf(text, sizeof text, "{%08X-1234-4321-ABCD-%012X}", 0x10000000 + in_nKind,
                  in_nIndex);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string Number(int in_n) {
    const std::string text = std::to_string(in_n);
    return std::u16string(text.begin(), text.end());
}

std::string Answer(const std::u16string& in_sVariant) {
    plat::XmlDocument doc = plat::XmlDocument::Create(u"ProoferCapabilitiesResponse");
    plat::XmlElement root = doc.Root();
    root.SetAttribute(u"protocolVersion", u"{266A9559-A2EA-4536-938A-AFF87DE6114D}");
    plat::XmlElement proofer = root.AppendChild(u"Proofer");
    proofer.SetAttribute(u"family", u"Tollmere");
    proofer.SetAttribute(u"product", u"Bench Proofer 9000");
    plat::XmlElement media = root.AppendChild(u"MediaConfigurations");
    for (int i = 0; i < kMediaConfigurations; ++i) {
        plat::XmlElement entry = media.AppendChild(u"MediaConfiguration");
        entry.SetAttribute(u"guid", Guid(1, i));
        entry.SetAttribute(u"friendlyName",
                           u"Proof Paper Semimatt 250 " + Number(i) + u" " + in_sVariant);
        entry.SetAttribute(u"ink", u"Pigment CMYK Light Black " + Number(i % 3));
        entry.SetAttribute(u"media", u"Proof Paper Semimatt 250 " + Number(i));
        entry.SetAttribute(u"screening", u"Contone Fine Line Ordered " + Number(i % 4));
        entry.SetAttribute(u"isCalibrated", i % 2 == 0);
        entry.SetAttribute(u"isCertified", i % 3 == 0);
        entry.SetAttribute(u"resWidth", 1440.0);
        entry.SetAttribute(u"resHeight", 720.0);
        entry.SetAttribute(u"resUnits", u"dpi");
        entry.SetAttribute(u"resFastScanIsWidth", true);
    }
    plat::XmlElement profiles = root.AppendChild(u"ICCProfiles");
    for (int i = 0; i < kProfiles; ++i) {
        plat::XmlElement entry = profiles.AppendChild(u"ICCProfile");
        entry.SetAttribute(u"profileId", Guid(2, i));
        entry.SetAttribute(u"description", u"Reference Coated Paper Profile " + Number(i));
        entry.SetAttribute(u"mediaName", u"Proof Paper Semimatt 250 " + Number(i * 7));
        entry.SetAttribute(u"mediaConfigurationGuid", Guid(1, i * 9));
        entry.SetAttribute(u"usageComment", u"For contract proofs");
        entry.SetAttribute(u"profileClass", u"output");
    }
    plat::XmlElement layouts = root.AppendChild(u"Layouts");
    layouts.SetAttribute(u"defaultLayout", Guid(3, 0));
    for (int i = 0; i < kLayouts; ++i) {
        plat::XmlElement entry = layouts.AppendChild(u"Layout");
        entry.SetAttribute(u"guid", Guid(3, i));
        entry.SetAttribute(u"name", u"Sheet A" + Number(i));
        entry.SetAttribute(u"cellWidth", 210.0 + i);
        entry.SetAttribute(u"cellHeight", 297.0);
        entry.SetAttribute(u"cellUnits", u"mm");
        for (const char16_t* flag : {u"allowTiling", u"allowOffset", u"allowImpositions",
                                     u"isCertifiable", u"requiresProfileInfo"})
            entry.SetAttribute(flag, true);
    }
    return doc.Serialize();
}

struct Answers {
    std::string first = Answer(u"A");
    std::string second = Answer(u"B");
};

const Answers& TheAnswers() {
    static const Answers answers;
    return answers;
}

// Runs `take(bytes)` on the two answers in turn.
template <class Take>
void TakeAnswers(benchmark::State& state, Take&& take) {
    const Answers& answers = TheAnswers();
    bool second = false;
    for (auto _ : state) {
        take(second ? answers.second : answers.first);
        second = !second;
    }
    state.counters["answer_bytes"] = static_cast<double>(answers.first.size());
}

ProoferAddress BenchAddress() {
    ProoferAddress address;
    address.sController = u"Bench";
    address.sHost = u"127.0.0.1";
    return address;
}

void BM_ParseAlone(benchmark::State& state) {
    plat::XmlParser parser;
    TakeAnswers(state, [&](const std::string& bytes) {
        plat::XmlDocument doc = parser.Parse(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(doc);
    });
}

void BM_ParseAndMerge(benchmark::State& state) {
    CBenchMonitor monitor(BenchAddress());
    plat::XmlParser parser;
    TakeAnswers(state, [&](const std::string& bytes) {
        const plat::XmlDocument doc = parser.Parse(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(monitor.InternalProcessProoferCapabilities(doc));
    });
}

void BM_OutlineAndMerge(benchmark::State& state) {
    CBenchMonitor monitor(BenchAddress());
    plat::XmlReader reader;
    TakeAnswers(state, [&](const std::string& bytes) {
        const plat::XmlOutline outline =
            plat::XmlOutline::Read(reader, bytes.data(), bytes.size(), monitor.AsyncOutlineDepth());
        benchmark::DoNotOptimize(monitor.InternalProcessProoferCapabilities(outline));
    });
}

BENCHMARK(BM_ParseAlone)->MeasureProcessCPUTime();
BENCHMARK(BM_ParseAndMerge)->MeasureProcessCPUTime();
BENCHMARK(BM_OutlineAndMerge)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateEnvironment environment;
    if (!bench::InitializeInterleaved(argc, argv, 5))
        return 1;
    bench::RatioReporter reporter(
        {{"outline read and merge / DOM parse alone, CPU per answer",
          "BM_OutlineAndMerge/process_time", "BM_ParseAlone/process_time", "cpu"},
         {"outline read and merge / DOM parse and merge, CPU per answer",
          "BM_OutlineAndMerge/process_time", "BM_ParseAndMerge/process_time", "cpu"},
         {"DOM parse and merge / DOM parse alone, CPU per answer", "BM_ParseAndMerge/process_time",
          "BM_ParseAlone/process_time", "cpu"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    // Times are reported in nanoseconds (the default unit).
    std::printf(
        "one answer, ms of CPU: outline read and merge %.3f, DOM parse and merge %.3f, DOM parse "
        "alone %.3f\n",
        reporter.MeanOf("BM_OutlineAndMerge/process_time", "cpu") / 1e6,
        reporter.MeanOf("BM_ParseAndMerge/process_time", "cpu") / 1e6,
        reporter.MeanOf("BM_ParseAlone/process_time", "cpu") / 1e6);
    benchmark::Shutdown();
    return 0;
}
