// "ScreenTiles" elements as a UI answer carries them: the document's root goes to the
// screening component; a screen set it makes screens a row of each plane with every kernel
// this machine has, and all kernels must give the same bits. The input's first 8 bytes
// choose the row (width, row index, column origin); the rest is the document.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "components/ComponentCatalog.h"
#include "components/ScreenKernels.h"

namespace {

constexpr EScreenKernel kKernels[] = {EScreenKernel::Scalar, EScreenKernel::Sse2,
                                      EScreenKernel::Avx2};

plat::CCountedRef<IScreenFactory> Factory() {
    plat::CCountedRef<IComponent> component;
    FUZZ_CHECK(CComponentCatalog::CreateInstance(kHalftoneEngineId, component) == plat::S_OK);
    const auto builder = QueryComponent<IFactoryBuilder>(component);
    FUZZ_CHECK(builder);
    plat::CCountedRef<IScreenFactory> factory;
    FUZZ_CHECK(builder->CreateFactory(0, factory) == plat::S_OK);
    return factory;
}

void ScreenEachPlane(IScreenSet* set, const uint8_t* choice) {
    uint16_t width = 0;
    uint32_t y = 0;
    uint16_t x0 = 0;
    std::memcpy(&width, choice, 2);
    std::memcpy(&y, choice + 2, 4);
    std::memcpy(&x0, choice + 6, 2);
    width = static_cast<uint16_t>(1 + width % 600);
    for (uint32_t plane = 0; plane < 4; ++plane) {
        plat::CCountedRef<IScreen> screen;
        FUZZ_CHECK(set->GetScreen(plane, screen) == plat::S_OK && screen);
        int32_t depth = 0;
        FUZZ_CHECK(screen->GetInputDepth(&depth) == plat::S_OK && (depth == 8 || depth == 16));
        // Exactly the row's bytes: a read beyond them is caught.
        std::vector<uint8_t> samples(size_t{width} * static_cast<uint32_t>(depth) / 8);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(i * 37 + plane * 101 + y);
        const uint32_t outBytes = (width + 7u) / 8u;
        const SPlaneRowDescriptor row{static_cast<uint32_t>(samples.size()),
                                      outBytes,
                                      static_cast<uint32_t>(depth),
                                      width,
                                      1,
                                      x0,
                                      y,
                                      samples.data()};
        std::vector<uint8_t> first;
        for (const EScreenKernel kernel : kKernels) {
            if (!ForceScreenKernelForTesting(kernel))
                continue;
            std::vector<uint8_t> bits(outBytes);
            FUZZ_CHECK(screen->ScreenRow(row, outBytes, bits.data()) == plat::S_OK);
            if (width % 8 != 0)
                FUZZ_CHECK((bits.back() & (0xFFu >> (width % 8))) == 0);  // pad bits 0
            if (first.empty())
                first = bits;
            FUZZ_CHECK(bits == first);
        }
        ForceScreenKernelForTesting(std::nullopt);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    static const plat::CCountedRef<IScreenFactory> s_factory = Factory();
    tavrin_fuzz::ForEachDocument(data + 8, size - 8, 1, [&](const plat::XmlDocument& document) {
        plat::CCountedRef<IScreenSet> set;
        const plat::HRESULT hr = s_factory->CreateScreenSet(document.Root(), set);
        FUZZ_CHECK(hr == plat::S_OK || hr == plat::S_FALSE || hr == plat::E_INVALIDARG);
        FUZZ_CHECK(static_cast<bool>(set) == (hr == plat::S_OK));
        if (set)
            ScreenEachPlane(set.get(), data);
    });
    return 0;
}
