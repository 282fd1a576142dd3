/*
 * Makes screen sets and colour tables through the component catalog and describes planar input
 * rows. Both makers create a component by its id, query it for a factory and let that build the
 * object. A failing step skips those after it, and its result goes to the caller through the
 * optional pointer.
 */
#include "common/ComponentClients.h"

#include <gtest/gtest.h>

#include "components/ComponentCatalog.h"
#include "components/MemoryStream.h"
#include "platform/Xml.h"

namespace tavrin_test {

plat::CCountedRef<IScreenSet> MakeScreenSet(const std::string& xml, plat::HRESULT* hr) {
    plat::HRESULT result = plat::E_FAIL;
    plat::CCountedRef<IScreenSet> set;
    plat::CCountedRef<IComponent> component;
    plat::CCountedRef<IScreenFactory> factory;
    if (plat::Succeeded(result = CComponentCatalog::CreateInstance(kHalftoneEngineId, component))) {
        const auto builder = QueryComponent<IFactoryBuilder>(component);
        // A component without the interface gives an empty reference, which must not be called.
        result = builder ? builder->CreateFactory(0, factory) : plat::E_NOINTERFACE;
    }
    if (plat::Succeeded(result)) {
        const plat::XmlDocument document = plat::XmlDocument::Parse(xml);
        result = factory->CreateScreenSet(document.Root(), set);
    }
    if (hr)
        *hr = result;
    return set;
}

plat::CCountedRef<IScreen> ScreenOf(IScreenSet* set, uint32_t plane) {
    plat::CCountedRef<IScreen> screen;
    EXPECT_EQ(set->GetScreen(plane, screen), plat::S_OK);
    return screen;
}

plat::CCountedRef<IColorTable> MakeColorTable(const std::vector<uint8_t>& bytes,
                                              plat::HRESULT* hr) {
    plat::HRESULT result = plat::S_OK;
    plat::CCountedRef<IByteStream> stream, clone;
    plat::CCountedRef<IComponent> component;
    plat::CCountedRef<IColorData> data;
    plat::CCountedRef<IColorTable> table;
    uint32_t written = 0;
    // The clone is taken before the write and read by Load afterwards, so it has to see bytes
    // written to the stream later.
    if (plat::Succeeded(result = CMemoryStream::Create(stream)) &&
        plat::Succeeded(result = stream->Clone(clone)) &&
        plat::Succeeded(
            result = stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written)) &&
        plat::Succeeded(result = CComponentCatalog::CreateInstance(kColorEngineId, component))) {
        const auto factory = QueryComponent<IColorFactory>(component);
        if (!factory)
            result = plat::E_NOINTERFACE;
        else if (plat::Succeeded(result = factory->Load(clone.get(), data)))
            result = factory->CreateColorTable(data.get(), 0, 1, table);
    }
    // Stays 0 when a step before the write fails, so non-empty input then fails the test even if
    // the caller examines hr.
    EXPECT_EQ(written, bytes.size());
    if (hr)
        *hr = result;
    return table;
}

SColorRowDescriptor PlanarRow(const uint8_t* input, uint32_t width, uint32_t planeStride,
                              uint32_t outFormat) {
    // Bytes per output sample: a width of 10 gives 20 per plane and 80 per row in the 16-bit
    // format, otherwise 10 and 40.
    const uint32_t b = outFormat == kColorFormat16 ? 2 : 1;
    return {width, 1, 4, 4, planeStride, planeStride, width * b, 4 * width * b, outFormat, input};
}

}  // namespace tavrin_test
