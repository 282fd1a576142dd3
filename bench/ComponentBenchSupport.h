// What the component benchmarks share: a 17-point CLUT device link, a screen set of 16 x 16
// tiles, the components made through the catalog, and a console reporter that keeps every
// run's rates for the ratios printed at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/ComponentCatalog.h"
#include "components/MemoryStream.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "support/Base64Coder.h"

namespace bench_support {

// A device link CMYK to CMYK with a 17-point CLUT (grey partly replaced by black).
inline std::vector<uint8_t> ClutLink() {
    cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(link, 4.3);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, cmsSigCmykData);
    cmsSetPCS(link, cmsSigCmykData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 4);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, 4, 4, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
            const cmsUInt16Number grey = std::min({in[0], in[1], in[2]}) / 2;
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<cmsUInt16Number>(in[k] - grey);
            out[3] = static_cast<cmsUInt16Number>(std::min(65535, in[3] + grey));
            return TRUE;
        },
        nullptr, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsWriteTag(link, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(link, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(link, bytes.data(), &size);
    cmsCloseProfile(link);
    return bytes;
}

// A "ScreenTiles" document: four 16 x 16 tiles of random thresholds, each with its phase.
inline std::string ScreenTilesXml(uint32_t depth) {
    std::mt19937 random(depth);
    std::string xml = "<ScreenTiles format=\"threshold\" version=\"1\" inputDepth=\"" +
                      std::to_string(depth) + "\">";
    for (int plane = 0; plane < 4; ++plane) {
        std::vector<uint8_t> bytes(256 * depth / 8);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        CBase64Encoder encoder;
        encoder.Encode(bytes.data(), bytes.size());
        xml += "<Screen plane=\"" + std::to_string(plane) +
               "\" width=\"16\" height=\"16\" originX=\"" + std::to_string(4 * plane) +
               "\" thresholds=\"" + plat::Utf16ToUtf8(encoder.GetText()) + "\"/>";
    }
    return xml + "</ScreenTiles>";
}

template <class Interface>
plat::CCountedRef<Interface> Component(std::u16string_view id) {
    plat::CCountedRef<IComponent> component;
    if (plat::Failed(CComponentCatalog::CreateInstance(id, component)))
        throw std::runtime_error("no component");
    auto typed = QueryComponent<Interface>(component);
    if (!typed)
        throw std::runtime_error("component without its interface");
    return typed;
}

inline plat::CCountedRef<IScreenSet> MakeScreenSet(uint32_t depth) {
    plat::CCountedRef<IScreenFactory> factory;
    plat::CCountedRef<IScreenSet> set;
    const plat::XmlDocument document = plat::XmlDocument::Parse(ScreenTilesXml(depth));
    if (plat::Failed(Component<IFactoryBuilder>(kHalftoneEngineId)->CreateFactory(0, factory)) ||
        factory->CreateScreenSet(document.Root(), set) != plat::S_OK)
        throw std::runtime_error("no screen set");
    return set;
}

inline plat::CCountedRef<IColorTable> MakeColorTable(const std::vector<uint8_t>& link) {
    plat::CCountedRef<IByteStream> stream;
    plat::CCountedRef<IColorData> data;
    plat::CCountedRef<IColorTable> table;
    const auto factory = Component<IColorFactory>(kColorEngineId);
    if (plat::Failed(CMemoryStream::Create(stream)) ||
        plat::Failed(stream->Write(link.data(), static_cast<uint32_t>(link.size()), nullptr)) ||
        plat::Failed(stream->Seek(0, ESeekOrigin::Begin, nullptr)) ||
        plat::Failed(factory->Load(stream.get(), data)) ||
        plat::Failed(factory->CreateColorTable(data.get(), 0, 1, table)))
        throw std::runtime_error("no colour table");
    return table;
}

// Smooth CMYK: slow ramps, different per plane and row (what proofs mostly are).
inline std::vector<uint8_t> SmoothPlanes(uint32_t width, uint32_t rows) {
    std::vector<uint8_t> band(size_t{4} * width * rows);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t x = 0; x < width; ++x)
                band[(size_t{y} * 4 + k) * width + x] =
                    static_cast<uint8_t>((x / (7 + k) + y * (k + 1) + 40 * k) & 0xFF);
    return band;
}

// The console report, and the median of every counter of each benchmark over its
// repetitions.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
                run.aggregate_name != "median")
                continue;
            for (const auto& [counter, value] : run.counters)
                m_medians[run.run_name.str()][counter] = value.value;
        }
    }
    // The median of a counter ("items_per_second", "bytes_per_second", ...) of the benchmark
    // whose name begins with `prefix`; 0 when none ran.
    double Rate(const std::string& prefix, const std::string& counter) const {
        for (const auto& [name, counters] : m_medians) {
            const auto it = counters.find(counter);
            if (name.rfind(prefix, 0) == 0 && it != counters.end())
                return it->second;
        }
        return 0;
    }

  private:
    std::map<std::string, std::map<std::string, double>> m_medians;
};

// Runs the benchmarks the command line selects, with random interleaving and 5 repetitions
// unless it says otherwise, reporting to `reporter`.
inline void RunBenchmarks(int argc, char** argv, RateReporter& reporter) {
    plat::XmlInitialize();
    // Defaults first: flags given on the command line come later and win.
    std::vector<char*> args{argv[0],
                            const_cast<char*>("--benchmark_enable_random_interleaving=true"),
                            const_cast<char*>("--benchmark_repetitions=5")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace bench_support
