// The screening component: what it makes of "ScreenTiles" elements, and the row descriptors
// and arguments it refuses.
#include <gtest/gtest.h>

#include <string>

#include "ComponentTestSupport.h"
#include "common/DebugOutputCapture.h"
#include "components/ComponentCatalog.h"
#include "platform/Xml.h"

namespace {

using tavrin_test::TestTile;

// A valid element of 2 x 2 tiles of depth 8, with one attribute or element changed by `edit`.
std::string Tiles(const std::string& rootAttributes, const std::string& screens) {
    // Both arguments are pasted in as they stand, with no escaping or checking, so a case can
    // supply any attribute text or child elements, including faulty ones.
    return "<ScreenTiles " + rootAttributes + ">" + screens + "</ScreenTiles>";
}
// At depth 8 a threshold takes one byte, so a screen of 2 x 2 needs exactly the four bytes that
// Screen() supplies by default.
const std::string kRoot = R"(format="threshold" version="1" inputDepth="8")";
// "AAECAw==" is the four bytes 0 1 2 3.
std::string Screen(int plane,
                   const std::string& rest = R"(width="2" height="2" thresholds="AAECAw==")") {
    // The plane number is signed so that a case can write plane="-1". A caller that passes `rest`
    // replaces the whole default, so it must repeat each attribute it wants to keep, not just the
    // one it changes.
    return "<Screen plane=\"" + std::to_string(plane) + "\" " + rest + "/>";
}
// Planes(0, 4) gives planes 0 to 3, which is the full set, and a count of 0 gives an empty string.
std::string Planes(int first, int count) {
    std::string out;
    for (int p = first; p < first + count; ++p)
        out += Screen(p);
    return out;
}
// Plane 3 is left open for the case to fill in, so a refusal can only come from that one screen.
// The constant is built at start-up by Planes() and Screen(), which use no other global.
const std::string kThreePlanes = Planes(0, 3);

// One element and its outcome. The name is used only in the failure trace, so it should tell the
// cases apart.
struct TilesCase {
    const char* name;
    std::string xml;
    // S_FALSE is itself a success code, so the cases compare the exact value; a test for mere
    // success could not tell a structural fault from a valid element.
    plat::HRESULT expected;
};

// Runs each element through the component and checks three results that must agree: the code,
// whether a set came back, and whether one refusal was recorded.
TEST(ScreenSet, EachElementGivesItsDocumentedResult) {
    // The byte count must equal width * height * depth / 8. At depth 16 a 1 x 2 screen needs 2 * 2
    // = 4 bytes, so the default text fits, whereas 2 x 2 would need 8 and is refused. The planes
    // of one set may differ in shape. For the upper limit, 4096 * 257 = 1052672 exceeds 1048576
    // although the width alone is allowed. "AAECAx==" decodes to the same four bytes as "AAECAw=="
    // but leaves a bit set that the padding says is unused. "00000000002" has the value 2 and is
    // refused for its length.
    const std::vector<TilesCase> cases = {
        {"valid", Tiles(kRoot, Planes(0, 4)), plat::S_OK},
        {"valid, any order, comments and blanks",
         Tiles(kRoot, " <!-- c -->" + Screen(3) + "\n" + Screen(1) + Screen(0) + Screen(2) + " "),
         plat::S_OK},
        {"valid, origins",
         Tiles(
             kRoot,
             kThreePlanes +
                 Screen(
                     3,
                     R"(width="2" height="2" originX="2147483647" originY="9" thresholds="AAECAw==")")),
         plat::S_OK},
        {"valid, depth 16",
         Tiles(R"(format="threshold" version="1" inputDepth="16")",
               Screen(0, R"(width="1" height="2" thresholds="AAECAw==")") +
                   Screen(1, R"(width="2" height="1" thresholds="AAECAw==")") +
                   Screen(2, R"(width="1" height="2" thresholds="AAECAw==")") +
                   Screen(3, R"(width="1" height="2" thresholds="AAECAw==")")),
         plat::S_OK},
        // Structural faults: no screen set.
        {"other root", "<Tiles " + kRoot + ">" + Planes(0, 4) + "</Tiles>", plat::S_FALSE},
        {"other format", Tiles(R"(format="ordered" version="1" inputDepth="8")", Planes(0, 4)),
         plat::S_FALSE},
        {"no format", Tiles(R"(version="1" inputDepth="8")", Planes(0, 4)), plat::S_FALSE},
        {"other version", Tiles(R"(format="threshold" version="2" inputDepth="8")", Planes(0, 4)),
         plat::S_FALSE},
        {"version 1.0", Tiles(R"(format="threshold" version="1.0" inputDepth="8")", Planes(0, 4)),
         plat::S_FALSE},
        {"no input depth", Tiles(R"(format="threshold" version="1")", Planes(0, 4)), plat::S_FALSE},
        {"plane missing", Tiles(kRoot, kThreePlanes), plat::S_FALSE},
        {"no planes", Tiles(kRoot, ""), plat::S_FALSE},
        {"plane twice", Tiles(kRoot, Planes(0, 4) + Screen(2)), plat::S_FALSE},
        {"other element", Tiles(kRoot, Planes(0, 4) + "<Angle/>"), plat::S_FALSE},
        {"screen without width",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(height="2" thresholds="AAECAw==")")),
         plat::S_FALSE},
        {"screen without thresholds",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="2" height="2")")), plat::S_FALSE},
        {"screen without plane",
         Tiles(kRoot, kThreePlanes + R"(<Screen width="2" height="2" thresholds="AAECAw=="/>)"),
         plat::S_FALSE},
        {"one byte short",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="2" height="2" thresholds="AAEC")")),
         plat::S_FALSE},
        {"one byte over",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="2" height="2" thresholds="AAECAwQ=")")),
         plat::S_FALSE},
        {"depth 8 length at depth 16",
         Tiles(R"(format="threshold" version="1" inputDepth="16")", Planes(0, 4)), plat::S_FALSE},
        {"line break in Base64",
         Tiles(kRoot,
               kThreePlanes + Screen(3, "width=\"2\" height=\"2\" thresholds=\"AAEC\nAw==\"")),
         plat::S_FALSE},
        {"Base64 without padding",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="2" height="2" thresholds="AAECAw")")),
         plat::S_FALSE},
        {"Base64 with spare bits set",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="2" height="2" thresholds="AAECAx==")")),
         plat::S_FALSE},
        {"URL-safe Base64",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="2" height="2" thresholds="-_-_-_-_")")),
         plat::S_FALSE},
        // Malformed numbers: E_INVALIDARG.
        {"input depth 12", Tiles(R"(format="threshold" version="1" inputDepth="12")", Planes(0, 4)),
         plat::E_INVALIDARG},
        {"input depth 8.0",
         Tiles(R"(format="threshold" version="1" inputDepth="8.0")", Planes(0, 4)),
         plat::E_INVALIDARG},
        {"plane 4", Tiles(kRoot, kThreePlanes + Screen(4)), plat::E_INVALIDARG},
        {"plane -1", Tiles(kRoot, kThreePlanes + Screen(-1)), plat::E_INVALIDARG},
        {"width 0", Tiles(kRoot, kThreePlanes + Screen(3, R"(width="0" height="2" thresholds="")")),
         plat::E_INVALIDARG},
        {"width 4097",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="4097" height="1" thresholds="AAECAw==")")),
         plat::E_INVALIDARG},
        {"width with a blank",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width=" 2" height="2" thresholds="AAECAw==")")),
         plat::E_INVALIDARG},
        {"width with a sign",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="+2" height="2" thresholds="AAECAw==")")),
         plat::E_INVALIDARG},
        {"width in hexadecimal",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="0x2" height="2" thresholds="AAECAw==")")),
         plat::E_INVALIDARG},
        {"more than 1048576 thresholds",
         Tiles(kRoot, kThreePlanes + Screen(3, R"(width="4096" height="257" thresholds="")")),
         plat::E_INVALIDARG},
        {"origin beyond 2^31 - 1",
         Tiles(kRoot,
               kThreePlanes +
                   Screen(3, R"(width="2" height="2" originX="2147483648" thresholds="AAECAw==")")),
         plat::E_INVALIDARG},
        {"origin not a number",
         Tiles(kRoot, kThreePlanes +
                          Screen(3, R"(width="2" height="2" originY="x" thresholds="AAECAw==")")),
         plat::E_INVALIDARG},
        {"eleven digits",
         Tiles(kRoot,
               kThreePlanes + Screen(3, R"(width="00000000002" height="2" thresholds="AAECAw==")")),
         plat::E_INVALIDARG},
    };
    for (const TilesCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the count below covers this element alone.
        tavrin_test::DebugOutputCapture records;
        // No case expects E_FAIL, so a result that is never filled in shows up as a failure.
        plat::HRESULT hr = plat::E_FAIL;
        const auto set = tavrin_test::MakeScreenSet(c.xml, &hr);
        EXPECT_EQ(hr, c.expected);
        // S_FALSE must leave the set empty just as an error does; callers can't take a success
        // code as proof that there is a set.
        EXPECT_EQ(static_cast<bool>(set), c.expected == plat::S_OK);
        // A refusal says why in the diagnostic output.
        EXPECT_EQ(records.Matching("Screen tiles refused: ").size(),
                  c.expected == plat::S_OK ? 0u : 1u);
    }
}

// The same tile serves all four planes, since only the depth and the range of plane numbers matter
// here. Valid planes are 0 to 3, so 4 is the first one outside.
TEST(ScreenSet, ScreensReportTheirDepthAndPlanesOutsideTheSetAreRefused) {
    for (const uint32_t depth : {8u, 16u}) {
        const TestTile tile = tavrin_test::RandomTile(3, 2, depth, 1);
        const auto set = tavrin_test::MakeScreenSet(
            tavrin_test::ScreenTilesXml(depth, {tile, tile, tile, tile}));
        ASSERT_TRUE(set);
        for (uint32_t plane = 0; plane < 4; ++plane) {
            // Zero is neither of the depths under test, so a call that returns S_OK without
            // writing the value is caught.
            int32_t reported = 0;
            EXPECT_EQ(tavrin_test::ScreenOf(set.get(), plane)->GetInputDepth(&reported),
                      plat::S_OK);
            EXPECT_EQ(reported, static_cast<int32_t>(depth));
        }
        plat::CCountedRef<IScreen> screen;
        EXPECT_EQ(set->GetScreen(4, screen), plat::E_INVALIDARG);
        // A refused call must not leave a screen behind in the caller's reference.
        EXPECT_FALSE(screen);
        EXPECT_EQ(tavrin_test::ScreenOf(set.get(), 0)->GetInputDepth(nullptr), plat::E_INVALIDARG);
    }
}

TEST(ScreenSet, BuilderMakesFactoriesOfKindZeroOnly) {
    plat::CCountedRef<IComponent> component;
    // These steps use ASSERT because the lines below dereference the results; going on with an
    // empty reference would crash the test instead of failing it.
    ASSERT_EQ(CComponentCatalog::CreateInstance(kHalftoneEngineId, component), plat::S_OK);
    const auto builder = QueryComponent<IFactoryBuilder>(component);
    ASSERT_TRUE(builder);
    plat::CCountedRef<IScreenFactory> factory;
    EXPECT_EQ(builder->CreateFactory(1, factory), plat::E_INVALIDARG);
    EXPECT_FALSE(factory);
    // The reference that the refused call left empty is used again here, so a failed attempt does
    // not spoil a later one.
    EXPECT_EQ(builder->CreateFactory(0, factory), plat::S_OK);
    plat::CCountedRef<IScreenSet> set;
    // A default-constructed element has no "ScreenTiles" root, so it counts as a structural fault
    // and gives S_FALSE, not an error.
    EXPECT_EQ(factory->CreateScreenSet(plat::XmlElement(), set), plat::S_FALSE);
}

// Starts from one valid descriptor and breaks one thing at a time. Each refusal must leave the
// output buffer as it was, which means that the checks have to come before the first write.
TEST(ScreenSet, BadDescriptorsAreRefusedAndNothingIsWritten) {
    const TestTile tile = tavrin_test::RandomTile(4, 4, 16, 2);
    const auto set =
        tavrin_test::MakeScreenSet(tavrin_test::ScreenTilesXml(16, {tile, tile, tile, tile}));
    ASSERT_TRUE(set);
    const auto screen = tavrin_test::ScreenOf(set.get(), 1);
    constexpr uint32_t kWidth = 20;  // 40 input bytes, 3 output bytes
    // With every sample at the maximum 0xFFFF, the last check expects every output bit to be set,
    // whatever thresholds the random tile holds.
    const std::vector<uint8_t> samples(2 * kWidth, 0xFF);
    // A row of 20 samples at 16 bits takes 20 * 2 = 40 input bytes. The output has one bit for
    // each sample, and 20 bits round up to 3 bytes.
    const SPlaneRowDescriptor good{2 * kWidth, 3, 16, kWidth, 1, 0, 0, samples.data()};
    // The output size and the null output are kept outside the descriptor because ScreenRow takes
    // them as separate arguments.
    struct DescriptorCase {
        const char* name;
        SPlaneRowDescriptor row;
        uint32_t outSize;
        bool nullOut;
    };
    // Works on a copy, so `good` stays valid and a change made for one case can't leak into the
    // next.
    auto with = [&](auto change) {
        SPlaneRowDescriptor row = good;
        change(row);
        return row;
    };
    // The output length is checked twice, once in the descriptor and once as the argument, and
    // either being too small is enough to refuse. Twenty input bytes would do at depth 8 but not
    // at 16. For the largest width, (0xFFFFFFFF + 7) / 8 wraps to 0 in 32-bit arithmetic, so a
    // size worked out that way would seem to fit.
    const std::vector<DescriptorCase> cases = {
        {"no input", with([](auto& r) { r.pInput = nullptr; }), 3, false},
        {"no output", good, 3, true},
        {"no rows", with([](auto& r) { r.nRows = 0; }), 3, false},
        {"two rows", with([](auto& r) { r.nRows = 2; }), 3, false},
        {"width 0", with([](auto& r) { r.nWidth = 0; }), 3, false},
        {"depth 8 at a depth-16 screen", with([](auto& r) { r.nInputDepth = 8; }), 3, false},
        {"input one byte short", with([](auto& r) { r.nInBytes = 39; }), 3, false},
        {"input of width bytes only", with([](auto& r) { r.nInBytes = kWidth; }), 3, false},
        {"output row too short", with([](auto& r) { r.nOutBytes = 2; }), 3, false},
        {"output room too small", good, 2, false},
        {"width beyond the input", with([](auto& r) { r.nWidth = 0xFFFFFFFF; }), 0xFFFFFFFF, false},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker 0x5A fills one byte more than a row needs, so a write past the row shows as
        // well. In the last case the size argument claims far more room than these four bytes.
        std::vector<uint8_t> out(4, 0x5A);
        EXPECT_EQ(screen->ScreenRow(c.row, c.outSize, c.nullOut ? nullptr : out.data()),
                  plat::E_INVALIDARG);
        EXPECT_EQ(out, std::vector<uint8_t>(4, 0x5A));
    }
    // More room than needed is fine; only the row's bytes are written.
    std::vector<uint8_t> out(4, 0x5A);
    SPlaneRowDescriptor roomy = good;
    // The buffer still holds only 40 bytes, so the component must take the amount it reads from
    // the width and not from this figure.
    roomy.nInBytes = 1000;
    roomy.nOutBytes = 4;
    EXPECT_EQ(screen->ScreenRow(roomy, 4, out.data()), plat::S_OK);
    // Twenty set bits, highest bit first, give FF FF F0 with the four unused bits clear. The
    // fourth byte keeps its marker although the descriptor and the argument both allow it.
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xFF, 0xF0, 0x5A}));
}

}  // namespace
