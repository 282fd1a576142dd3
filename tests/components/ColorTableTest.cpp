// The colour-correction component: which bytes it takes as a colour table, what it makes of
// rows, and the descriptors it refuses.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <atomic>
#include <cstring>

#include "ComponentTestSupport.h"
#include "common/DebugOutputCapture.h"
#include "components/ComponentCatalog.h"
#include "components/MemoryStream.h"

namespace {

using tavrin_test::MakeColorTable;
using tavrin_test::PlanarRow;

struct BytesCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// The bytes come in by value, so the caller's link stays intact for the next case. The length does
// not change, so offset plus the number of values must lie within the data.
std::vector<uint8_t> Changed(std::vector<uint8_t> bytes, size_t offset,
                             std::initializer_list<uint8_t> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

TEST(ColorTable, BytesThatAreNoCmykDeviceLinkAreRefused) {
    const std::vector<uint8_t> link = tavrin_test::ClutLink();
    // The unchanged link must be accepted first; otherwise the refusals of its altered copies
    // below would prove nothing.
    ASSERT_TRUE(MakeColorTable(link));
    // The offsets follow the ICC layout: a 128-byte header, a 4-byte big-endian tag count, then
    // 12-byte tag entries from 132. So 131 bytes end one byte before the count is complete, and a
    // count of 0xFFFF would need 65535 x 12 = 786420 bytes of entries. The "no AToB0 tag" case
    // overwrites the signature of the first entry, so it depends on the order in which ClutLink
    // writes its tags.
    const std::vector<BytesCase> cases = {
        {"empty", {}},
        {"131 bytes", std::vector<uint8_t>(link.begin(), link.begin() + 131)},
        {"no \"acsp\"", Changed(link, 36, {'a', 'c', 's', 'q'})},
        {"RGB display profile", tavrin_test::SrgbDisplayProfile()},
        {"abstract profile", tavrin_test::AbstractLabProfile()},
        {"output-class CMYK profile", tavrin_test::CmykOutputProfile()},
        {"truncated link", std::vector<uint8_t>(link.begin(), link.end() - 100)},
        {"header size below 132", Changed(link, 0, {0, 0, 0, 100})},
        {"link of RGB data", Changed(link, 16, {'R', 'G', 'B', ' '})},
        {"link to Lab", Changed(link, 20, {'L', 'a', 'b', ' '})},
        {"no AToB0 tag", Changed(link, 132 + 12 * 0, {'x', 'x', 'x', 'x'})},
        {"tag count beyond the file", Changed(link, 128, {0, 0, 0xFF, 0xFF})},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so the single record expected below belongs to this case
        // alone.
        tavrin_test::DebugOutputCapture records;
        // Starts as success, so the expected error code can only come from the call.
        plat::HRESULT hr = plat::S_OK;
        EXPECT_FALSE(MakeColorTable(c.bytes, &hr));
        EXPECT_EQ(hr, E_INVALID_DATA);
        EXPECT_EQ(records.Matching("Colour table refused: ").size(), 1u);
    }
}

TEST(ColorTable, BytesAfterTheLinkAreIgnored) {
    std::vector<uint8_t> padded = tavrin_test::CurvesLink();
    // The header is left as it was, so the data is now three bytes longer than the link it
    // describes.
    padded.insert(padded.end(), 3, 0);
    EXPECT_TRUE(MakeColorTable(padded));
}

TEST(ColorTable, FactoryRefusesOtherIntentsOptionsAndForeignData) {
    plat::CCountedRef<IComponent> component;
    ASSERT_EQ(CComponentCatalog::CreateInstance(kColorEngineId, component), plat::S_OK);
    const auto factory = QueryComponent<IColorFactory>(component);
    ASSERT_TRUE(factory);
    plat::CCountedRef<IByteStream> stream;
    ASSERT_EQ(CMemoryStream::Create(stream), plat::S_OK);
    const std::vector<uint8_t> link = tavrin_test::CurvesLink();
    ASSERT_EQ(stream->Write(link.data(), static_cast<uint32_t>(link.size()), nullptr), plat::S_OK);
    // The write left the position at the end, and Load reads from the current position.
    ASSERT_EQ(stream->Seek(0, ESeekOrigin::Begin, nullptr), plat::S_OK);
    plat::CCountedRef<IColorData> data;
    ASSERT_EQ(factory->Load(stream.get(), data), plat::S_OK);
    plat::CCountedRef<IColorTable> table;
    // Each of these three calls departs in one argument from the combination of loaded data, 0 and
    // 1.
    EXPECT_EQ(factory->CreateColorTable(data.get(), 1, 1, table), plat::E_INVALIDARG);
    EXPECT_EQ(factory->CreateColorTable(data.get(), 0, 0, table), plat::E_INVALIDARG);
    EXPECT_EQ(factory->CreateColorTable(nullptr, 0, 1, table), plat::E_INVALIDARG);
    EXPECT_EQ(factory->Load(nullptr, data), plat::E_INVALIDARG);
    // The reference held the loaded data until the failed Load, so this checks that a failure
    // clears the output.
    EXPECT_FALSE(data);
    // A stream read to its end holds no table any more.
    EXPECT_EQ(factory->Load(stream.get(), data), E_INVALID_DATA);
}

// The identity link: 8-bit output is the input, 16-bit output the input x 257, in every
// layout the descriptor describes.
TEST(ColorTable, IdentityLinkKeepsTheSamplesInEveryLayout) {
    const auto table = MakeColorTable(tavrin_test::CurvesLink(1.0));
    ASSERT_TRUE(table);
    constexpr uint32_t kWidth = 1001;
    const std::vector<uint8_t> planar = tavrin_test::TestBytes(4 * kWidth, 3);
    // The same pixels chunky (C M Y K side by side) and planar with a wider plane stride.
    std::vector<uint8_t> chunky(4 * kWidth);
    constexpr uint32_t kStride = kWidth + 77;
    // The last plane needs no gap after it, hence 3 x 1078 + 1001 = 4235 bytes. The gaps hold
    // 0xEE, so a conversion that took samples from them would very likely differ from the expected
    // output.
    std::vector<uint8_t> strided(3 * kStride + kWidth, 0xEE);
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            chunky[4 * x + k] = planar[k * kWidth + x];
            strided[k * kStride + x] = planar[k * kWidth + x];
        }
    }
    for (const uint32_t format : {kColorFormat8, kColorFormat16}) {
        const uint32_t b = format == kColorFormat16 ? 2 : 1;
        std::vector<uint8_t> expected(4 * kWidth * b);
        for (size_t i = 0; i < planar.size(); ++i) {
            if (b == 1) {
                expected[i] = planar[i];
            } else {
                // Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 255 becomes
                // 65535. Both halves are equal, so the comparison does not depend on byte order.
                const uint16_t v = static_cast<uint16_t>(planar[i] * 257);
                std::memcpy(&expected[2 * i], &v, 2);
            }
        }
        // Chunky data is described as planes that start one byte apart; the other two rows use
        // strides of 1001 and 1078.
        SColorRowDescriptor chunkyRow = PlanarRow(chunky.data(), kWidth, 1, format);
        const SColorRowDescriptor planarRow = PlanarRow(planar.data(), kWidth, kWidth, format);
        SColorRowDescriptor stridedRow = PlanarRow(strided.data(), kWidth, kStride, format);
        // A wider output plane too: planes 13 bytes apart beyond their samples.
        stridedRow.nOutPlaneBytes = kWidth * b + 13;
        // The row ends with the last plane's samples, without the 13 spare bytes. For 16-bit
        // output a plane takes 2015 bytes and the row 3 x 2015 + 2002 = 8047.
        stridedRow.nOutRowBytes = 3 * stridedRow.nOutPlaneBytes + kWidth * b;
        for (const SColorRowDescriptor& row : {planarRow, chunkyRow, stridedRow}) {
            SCOPED_TRACE(testing::Message()
                         << "format " << format << " in plane stride " << row.nInPlaneStride
                         << " out plane bytes " << row.nOutPlaneBytes);
            // Four guard bytes follow the row to reveal a write past its end.
            std::vector<uint8_t> out(row.nOutRowBytes + 4, 0x77);
            ASSERT_EQ(table->ConvertRow(row, row.nOutRowBytes, out.data()), plat::S_OK);
            // Planes are compared one at a time because the strided layout leaves gaps between
            // them, which this loop does not check.
            for (uint32_t k = 0; k < 4; ++k) {
                ASSERT_EQ(std::memcmp(out.data() + k * row.nOutPlaneBytes,
                                      expected.data() + k * kWidth * b, kWidth * b),
                          0)
                    << "plane " << k;
            }
            // Nothing beyond the last plane's samples.
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + row.nOutRowBytes, out.end()),
                      std::vector<uint8_t>(4, 0x77));
        }
    }
}

// A 17-point CLUT link converts exactly as LittleCMS itself does with the same formats and
// default flags.
TEST(ColorTable, ClutLinkEqualsLittleCmsByteForByte) {
    const std::vector<uint8_t> link = tavrin_test::ClutLink(17);
    const auto table = MakeColorTable(link);
    ASSERT_TRUE(table);
    constexpr uint32_t kWidth = 1001;
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(link.data(), static_cast<cmsUInt32Number>(link.size()));
    ASSERT_NE(profile, nullptr);
    for (const bool smooth : {false, true}) {
        const std::vector<uint8_t> input = tavrin_test::TestBytes(4 * kWidth, 11, smooth);
        for (const uint32_t format : {kColorFormat8, kColorFormat16}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " smooth " << smooth);
            const uint32_t b = format == kColorFormat16 ? 2 : 1;
            // The output profile is null because a device link already holds both ends of the
            // conversion.
            cmsHTRANSFORM raw = cmsCreateTransform(
                profile, TYPE_CMYK_8_PLANAR, nullptr,
                b == 1 ? TYPE_CMYK_8_PLANAR : TYPE_CMYK_16_PLANAR, INTENT_PERCEPTUAL, 0);
            ASSERT_NE(raw, nullptr);
            std::vector<uint8_t> expected(4 * kWidth * b);
            // The strides are in bytes. For 16-bit output a line takes 4004 bytes in and 8008 out,
            // and a plane 1001 in and 2002 out.
            cmsDoTransformLineStride(raw, input.data(), expected.data(), kWidth, 1, 4 * kWidth,
                                     4 * kWidth * b, kWidth, kWidth * b);
            cmsDeleteTransform(raw);
            std::vector<uint8_t> out(4 * kWidth * b);
            ASSERT_EQ(table->ConvertRow(PlanarRow(input.data(), kWidth, kWidth, format),
                                        static_cast<uint32_t>(out.size()), out.data()),
                      plat::S_OK);
            EXPECT_EQ(out, expected);
            // Not the identity: the comparison has something to find.
            EXPECT_NE(std::vector<uint8_t>(out.begin(), out.begin() + kWidth),
                      std::vector<uint8_t>(input.begin(), input.begin() + kWidth));
        }
    }
    cmsCloseProfile(profile);
}

TEST(ColorTable, BadDescriptorsAreRefusedAndNothingIsWritten) {
    const auto table = MakeColorTable(tavrin_test::CurvesLink(1.0));
    ASSERT_TRUE(table);
    constexpr uint32_t kWidth = 10;
    const std::vector<uint8_t> input(4 * kWidth, 0x40);
    // Valid as it stands: 10 samples of 2 bytes make planes of 20 bytes, and four planes fill the
    // 80 bytes of size.
    const SColorRowDescriptor good = PlanarRow(input.data(), kWidth, kWidth, kColorFormat16);
    // Works on a copy of the good row, so a case differs from it only in the fields its change
    // sets.
    auto with = [&](auto change) {
        SColorRowDescriptor row = good;
        change(row);
        return row;
    };
    struct DescriptorCase {
        const char* name;
        SColorRowDescriptor row;
        uint32_t outSize;
        bool nullOut;
    };
    const uint32_t size = 8 * kWidth;
    // Several cases sit one below a limit: an input stride of 9 for 10 samples, output planes of
    // 19 bytes instead of 20, and a row or room of 79 instead of 80. In the 4 GiB case the last
    // plane starts at 3 x 0x60000000 = 0x120000000, which would wrap to 0x20000000 in 32 bits. The
    // input really holds 40 bytes, so that refusal has to come before any sample is read.
    const std::vector<DescriptorCase> cases = {
        {"no input", with([](auto& r) { r.pInput = nullptr; }), size, false},
        {"no output", good, size, true},
        {"two rows", with([](auto& r) { r.nRows = 2; }), size, false},
        {"no rows", with([](auto& r) { r.nRows = 0; }), size, false},
        {"three input channels", with([](auto& r) { r.nInChannels = 3; }), size, false},
        {"five output channels", with([](auto& r) { r.nOutChannels = 5; }), size, false},
        {"width 0", with([](auto& r) { r.nWidth = 0; }), size, false},
        {"format code 4", with([](auto& r) { r.nOutFormat = 4; }), size, false},
        {"format code 69", with([](auto& r) { r.nOutFormat = 69; }), size, false},
        {"overlapping input planes", with([](auto& r) { r.nInPlaneStride = kWidth - 1; }), size,
         false},
        {"input plane stride 0", with([](auto& r) { r.nInPlaneStride = 0; }), size, false},
        {"overlapping output planes", with([](auto& r) { r.nOutPlaneBytes = 2 * kWidth - 1; }),
         size, false},
        {"output row shorter than its planes", with([](auto& r) { r.nOutRowBytes = size - 1; }),
         size, false},
        {"output room one byte short", good, size - 1, false},
        {"8-bit planes in 16-bit room", with([](auto& r) {
             r.nOutFormat = kColorFormat8;
             // An 8-bit plane needs 10 bytes, so 9 is refused even though the room of 80 bytes
             // would hold all four planes.
             r.nOutPlaneBytes = kWidth - 1;
         }),
         size, false},
        {"input beyond 4 GiB", with([](auto& r) { r.nInPlaneStride = 0x60000000; }), size, false},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(size + 4, 0x5A);
        EXPECT_EQ(table->ConvertRow(c.row, c.outSize, c.nullOut ? nullptr : out.data()),
                  plat::E_INVALIDARG);
        // The whole buffer is compared, guard bytes included, so a refusal after a partial write
        // would fail here.
        EXPECT_EQ(out, std::vector<uint8_t>(size + 4, 0x5A));
    }
}

// A host that uses LittleCMS itself: its error handler never hears of our tables, and
// LittleCMS's complaints about a table reach the diagnostic output.
std::atomic<int> g_hostErrors{0};

TEST(ColorTable, LittleCmsErrorsStayInThePrivateContext) {
    // The handler is a plain function pointer, so the lambda cannot capture and counts in a global
    // instead. It applies to LittleCMS's default context.
    cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char*) { ++g_hostErrors; });
    // The host's own failure reaches its handler.
    const uint8_t garbage[200] = {};
    EXPECT_EQ(cmsOpenProfileFromMem(garbage, sizeof garbage), nullptr);
    // Garbage data has just shown that the handler works. The count is kept so that the check
    // after MakeColorTable can demand that it has not moved.
    const int hostErrors = g_hostErrors.load();
    EXPECT_GT(hostErrors, 0);

    tavrin_test::DebugOutputCapture records;
    std::vector<uint8_t> link = tavrin_test::ClutLink();
    // These are the two high bytes of the big-endian tag count, which therefore becomes at least
    // 0xFFFF0000.
    link[128] = link[129] = 0xFF;  // more tags than LittleCMS reads
    plat::HRESULT hr = plat::S_OK;
    EXPECT_FALSE(MakeColorTable(link, &hr));
    EXPECT_EQ(hr, E_INVALID_DATA);
    EXPECT_EQ(g_hostErrors.load(), hostErrors);
    EXPECT_FALSE(records.Matching("LittleCMS error").empty());
    // Puts the default handler back, as the setting outlives this test. The checks above are all
    // EXPECT, so a failed one does not skip this line.
    cmsSetLogErrorHandler(nullptr);
}

TEST(MemoryStream, CloneSharesTheBytesButNotThePosition) {
    plat::CCountedRef<IByteStream> stream, clone;
    ASSERT_EQ(CMemoryStream::Create(stream), plat::S_OK);
    // The clone is made while the stream is still empty, so the bytes it reads below can only come
    // from shared storage.
    ASSERT_EQ(stream->Clone(clone), plat::S_OK);
    uint32_t count = 0;
    ASSERT_EQ(stream->Write("abcdef", 6, &count), plat::S_OK);
    EXPECT_EQ(count, 6u);
    char buffer[8] = {};
    // The original now stands at 6 and the clone still at 0. Asking for 8 bytes when 6 remain is a
    // success with a count of 6, and the next read succeeds with 0.
    EXPECT_EQ(clone->Read(buffer, sizeof buffer, &count), plat::S_OK);
    EXPECT_EQ(std::string(buffer, count), "abcdef");
    EXPECT_EQ(clone->Read(buffer, sizeof buffer, &count), plat::S_OK);
    EXPECT_EQ(count, 0u);
    stream.reset();  // the clone keeps the bytes
    uint64_t position = 0;
    // Two back from the end of six bytes gives position 4, leaving "ef" to read.
    EXPECT_EQ(clone->Seek(-2, ESeekOrigin::End, &position), plat::S_OK);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(clone->Read(buffer, sizeof buffer, &count), plat::S_OK);
    EXPECT_EQ(std::string(buffer, count), "ef");
    // Six minus seven would be -1: a target before the start is refused. The next call tries the
    // most negative offset from the current position.
    EXPECT_EQ(clone->Seek(-7, ESeekOrigin::End, nullptr), plat::E_INVALIDARG);
    EXPECT_EQ(clone->Seek(INT64_MIN, ESeekOrigin::Current, nullptr), plat::E_INVALIDARG);
    // A write beyond the end fills the gap with zeros.
    EXPECT_EQ(clone->Seek(8, ESeekOrigin::Begin, nullptr), plat::S_OK);
    // The data ended at 6, so bytes 6 and 7 become zeros, "z" lands at 8 and the size grows to 9.
    EXPECT_EQ(clone->Write("z", 1, nullptr), plat::S_OK);
    uint64_t size = 0;
    EXPECT_EQ(clone->GetSize(&size), plat::S_OK);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(clone->Seek(5, ESeekOrigin::Begin, nullptr), plat::S_OK);
    EXPECT_EQ(clone->Read(buffer, sizeof buffer, &count), plat::S_OK);
    // The explicit length of 4 is needed because the expected text contains zero bytes, at which a
    // plain literal would end.
    EXPECT_EQ(std::string(buffer, count), std::string("f\0\0z", 4));
}

}  // namespace
