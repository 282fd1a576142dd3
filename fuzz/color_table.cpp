// Colour table bytes as a UI answer carries them (after Base64): written to a memory stream,
// loaded by the colour component from the stream's clone, made into a colour table, and a
// row converted to 8 and 16 bits from planar and chunky input. The input's first 2 bytes
// choose the row's width; the rest are the table's bytes.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "components/ComponentCatalog.h"
#include "components/MemoryStream.h"

namespace {

plat::CCountedRef<IColorFactory> Factory() {
    plat::CCountedRef<IComponent> component;
    FUZZ_CHECK(CComponentCatalog::CreateInstance(kColorEngineId, component) == plat::S_OK);
    const auto factory = QueryComponent<IColorFactory>(component);
    FUZZ_CHECK(factory);
    return factory;
}

void ConvertRows(IColorTable* table, uint32_t width) {
    // Exactly the row's bytes in and out: a read or write beyond them is caught.
    std::vector<uint8_t> input(size_t{4} * width);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t>(i * 29);
    for (const uint32_t format : {kColorFormat8, kColorFormat16}) {
        const uint32_t b = format == kColorFormat16 ? 2 : 1;
        for (const uint32_t stride : {width, 1u}) {
            std::vector<uint8_t> out(size_t{4} * width * b);
            const SColorRowDescriptor row{
                width, 1, 4, 4, stride, stride, width * b, 4 * width * b, format, input.data()};
            const plat::HRESULT hr =
                table->ConvertRow(row, static_cast<uint32_t>(out.size()), out.data());
            // A transform LittleCMS cannot make for this layout fails the call, nothing else.
            FUZZ_CHECK(hr == plat::S_OK || hr == plat::E_FAIL);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const plat::CCountedRef<IColorFactory> s_factory = Factory();
    uint16_t width = 0;
    std::memcpy(&width, data, 2);
    plat::CCountedRef<IByteStream> stream, clone;
    FUZZ_CHECK(CMemoryStream::Create(stream) == plat::S_OK);
    FUZZ_CHECK(stream->Clone(clone) == plat::S_OK);
    uint32_t written = 0;
    FUZZ_CHECK(stream->Write(data + 2, static_cast<uint32_t>(size - 2), &written) == plat::S_OK);
    FUZZ_CHECK(written == size - 2);
    plat::CCountedRef<IColorData> colorData;
    const plat::HRESULT loaded = s_factory->Load(clone.get(), colorData);
    FUZZ_CHECK(loaded == plat::S_OK || loaded == E_INVALID_DATA);
    if (!colorData)
        return 0;
    plat::CCountedRef<IColorTable> table;
    const plat::HRESULT made = s_factory->CreateColorTable(colorData.get(), 0, 1, table);
    FUZZ_CHECK(made == plat::S_OK || made == plat::E_FAIL);
    if (table)
        ConvertRows(table.get(), 1 + width % 300u);
    return 0;
}
