// What the simulator generates for protocol-16 proofers, read with the library's own
// components: screen tiles that screen as their set promises, device links that convert as
// their kind promises, and the configuration that chooses them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "ConfigError.h"
#include "DeviceLinkGenerator.h"
#include "ScreenTileGenerator.h"
#include "SimConfig.h"
#include "common/ComponentClients.h"
#include "platform/Xml.h"

namespace simtest {
namespace {

// Fixture for tests that write or parse XML. SetUp runs before each test body, so
// plat::XmlInitialize is called once per test and has to tolerate repeated calls when the binary
// runs several tests in one process.
class ComponentGeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::XmlInitialize(); }
};

// Gives the generator a ScreenTiles root to fill and returns the document as text, the form
// MakeScreenSet takes. The tiles therefore pass through serialization and the library's reader
// before anything is screened.
std::string TilesDocument(const sim::ScreenTileConfig& config) {
    plat::XmlDocument document = plat::XmlDocument::Create(u"ScreenTiles");
    sim::WriteScreenTiles(config, document.Root());
    return document.Serialize();
}

// The bits of `rows` x `width` pixels of one flat tone, screened by a plane's screen.
std::vector<std::vector<bool>> ScreenFlat(IScreen* screen, uint32_t depth, uint32_t value,
                                          uint32_t width, uint32_t rows) {
    // One row of samples serves every row, so differences between output rows can only come from
    // the row number in the descriptor. At 64 pixels and 16 bits this is 128 bytes.
    std::vector<uint8_t> samples(width * depth / 8);
    for (uint32_t x = 0; x < width; ++x) {
        // At 16 bits the first two bytes of value in memory are copied, which are its low half on
        // a little-endian host: 4095 is stored as FF 0F.
        if (depth == 8)
            samples[x] = static_cast<uint8_t>(value);
        else
            std::memcpy(&samples[2 * x], &value, 2);
    }
    std::vector<std::vector<bool>> inked;
    for (uint32_t y = 0; y < rows; ++y) {
        // One bit per pixel, rounded up to whole bytes, and zeroed anew for each row so that no
        // ink carries over from the row before.
        std::vector<uint8_t> bits((width + 7) / 8);
        const SPlaneRowDescriptor row{width * depth / 8, (width + 7) / 8, depth, width, 1, 0, y,
                                      samples.data()};
        // An EXPECT, because the fatal ASSERT macros need a function returning void. After a
        // failure the loop goes on with whatever is in bits.
        EXPECT_EQ(screen->ScreenRow(row, static_cast<uint32_t>(bits.size()), bits.data()),
                  plat::S_OK);
        std::vector<bool> line(width);
        // The leftmost pixel is the highest bit of its byte: pixel 0 is bit 7 of byte 0, pixel 9
        // is bit 6 of byte 1.
        for (uint32_t x = 0; x < width; ++x)
            line[x] = (bits[x / 8] >> (7 - x % 8)) & 1;
        inked.push_back(line);
    }
    return inked;
}

size_t Count(const std::vector<std::vector<bool>>& inked) {
    size_t n = 0;
    for (const auto& line : inked)
        n += static_cast<size_t>(std::count(line.begin(), line.end(), true));
    return n;
}

// Runs both tile sets at both depths through the same checks. Plane 0 is measured for coverage
// first, then serves as the reference for the other three planes.
TEST_F(ComponentGeneratorTest, TileSetsScreenFlatTonesToTheirCoverage) {
    for (const char* set : {"bayer", "cluster"}) {
        for (const int depth : {8, 16}) {
            SCOPED_TRACE(testing::Message() << set << " depth " << depth);
            sim::ScreenTileConfig config;
            config.set = set;
            config.depth = depth;
            config.size = 16;
            // The last phase is larger than the 16-pixel tile on purpose: 17 and 33 both wrap to
            // 1, so plane 3 must look like plane 0 moved by one pixel each way.
            config.phases = {{{0, 0}, {3, 0}, {0, 5}, {17, 33}}};
            // Starts as a failure, so the assertion below passes only if MakeScreenSet really
            // reports success.
            plat::HRESULT hr = plat::E_FAIL;
            const auto screens = tavrin_test::MakeScreenSet(TilesDocument(config), &hr);
            ASSERT_EQ(hr, plat::S_OK);
            const auto cyan = tavrin_test::ScreenOf(screens.get(), 0);
            const uint32_t top = depth == 8 ? 255 : 65535;
            // Over one tile: nothing at 0, everything at full ink, and as many pixels as the
            // tone asks for in between (256 cells: one more per 1/256 of the range).
            EXPECT_EQ(Count(ScreenFlat(cyan.get(), depth, 0, 16, 16)), 0u);
            EXPECT_EQ(Count(ScreenFlat(cyan.get(), depth, top, 16, 16)), 256u);
            size_t previous = 0;
            for (uint32_t step = 1; step < 16; ++step) {
                // Multiplying before dividing keeps the precision, and 65535 * 15 still fits 32
                // bits. At depth 8, step 1 gives 15, for which about 16 of the 256 pixels should
                // be inked; the tolerance of one pixel absorbs this rounding down.
                const uint32_t value = top * step / 16;
                const size_t inked = Count(ScreenFlat(cyan.get(), depth, value, 16, 16));
                EXPECT_NEAR(static_cast<double>(inked), 256.0 * step / 16, 1.0) << value;
                // Growth must be strict. As previous starts at 0, the first step has to ink at
                // least one pixel.
                EXPECT_GT(inked, previous);
                previous = inked;
            }
            // Each plane is plane 0 moved by its phase.
            const auto base = ScreenFlat(cyan.get(), depth, top / 3, 64, 64);
            // The planes are compared over 48 x 48 pixels against a base of 64 x 64. A wrapped
            // phase is at most 15 here, so the largest index is 47 + 15 = 62 and stays inside the
            // base.
            for (uint32_t plane = 1; plane < 4; ++plane) {
                const auto moved = ScreenFlat(tavrin_test::ScreenOf(screens.get(), plane).get(),
                                              depth, top / 3, 64, 48);
                const int dx = config.phases[plane][0], dy = config.phases[plane][1];
                // The remainder binds before the addition, so only the phase is wrapped. For plane
                // 3, pixel (0, 0) must equal pixel (1, 1) of plane 0.
                for (uint32_t y = 0; y < 48; ++y)
                    for (uint32_t x = 0; x < 48; ++x)
                        ASSERT_EQ(moved[y][x], base[y + dy % 16][x + dx % 16]) << plane;
            }
        }
    }
}

TEST_F(ComponentGeneratorTest, BayerDispersesAndClusterGrowsOneRoundDot) {
    sim::ScreenTileConfig config;
    // A tile of 8 x 8 has 64 cells, so the value 64 of 255 asks for about 16 of them. Both sets
    // ink the same number of pixels and differ only in where they lie.
    config.size = 8;
    config.set = "bayer";
    const auto bayer = tavrin_test::MakeScreenSet(TilesDocument(config));
    config.set = "cluster";
    const auto cluster = tavrin_test::MakeScreenSet(TilesDocument(config));
    ASSERT_TRUE(bayer && cluster);
    // A quarter tone: Bayer inks every other pixel of every other row; the cluster inks the
    // 16 pixels nearest the cell's centre, a solid block of 4 x 4.
    const auto dispersed = ScreenFlat(tavrin_test::ScreenOf(bayer.get(), 0).get(), 8, 64, 8, 8);
    const auto clustered = ScreenFlat(tavrin_test::ScreenOf(cluster.get(), 0).get(), 8, 64, 8, 8);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            // The expected patterns are absolute positions, so they hold only while plane 0 has no
            // phase by default.
            EXPECT_EQ(dispersed[y][x], x % 2 == 0 && y % 2 == 0) << x << "," << y;
            EXPECT_EQ(clustered[y][x], x >= 2 && x < 6 && y >= 2 && y < 6) << x << "," << y;
        }
    }
}

// Converts the pixels (C, M, Y, K each) with a link at 8 bits.
std::vector<std::array<uint8_t, 4>> Convert(const std::vector<uint8_t>& link,
                                            const std::vector<std::array<uint8_t, 4>>& pixels) {
    // The link goes through the library's own colour table. If none is made, the result is empty,
    // which is why callers assert the size before they index it.
    plat::HRESULT hr = plat::E_FAIL;
    const auto table = tavrin_test::MakeColorTable(link, &hr);
    EXPECT_EQ(hr, plat::S_OK);
    if (!table)
        return {};
    const auto width = static_cast<uint32_t>(pixels.size());
    // ConvertRow works on planes, not on interleaved pixels: channel k of pixel x is at k * width
    // + x. With five pixels, the magenta of pixel 2 is at index 7.
    std::vector<uint8_t> planar(4 * width), out(4 * width);
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t k = 0; k < 4; ++k)
            planar[k * width + x] = pixels[x][k];
    EXPECT_EQ(table->ConvertRow(tavrin_test::PlanarRow(planar.data(), width, width, kColorFormat8),
                                4 * width, out.data()),
              plat::S_OK);
    std::vector<std::array<uint8_t, 4>> result(width);
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t k = 0; k < 4; ++k)
            result[x][k] = out[k * width + x];
    return result;
}

void ExpectNear(const std::array<uint8_t, 4>& got, const std::array<double, 4>& want,
                double tolerance) {
    // The tolerance is in 8-bit levels and applies to each channel alone. The casts to int in the
    // message keep the bytes from being printed as characters.
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], tolerance)
            << "channel " << k << " of " << int(got[0]) << " " << int(got[1]) << " " << int(got[2])
            << " " << int(got[3]);
}

TEST_F(ComponentGeneratorTest, DeviceLinksConvertAsTheirKindSays) {
    // Paper white, full ink, a mixed colour whose smallest of C, M and Y is 64, a neutral grey
    // without black, and values close to both ends of the range.
    const std::vector<std::array<uint8_t, 4>> pixels = {{0, 0, 0, 0},
                                                        {255, 255, 255, 255},
                                                        {64, 128, 192, 32},
                                                        {200, 200, 200, 0},
                                                        {10, 90, 170, 250}};
    // The untouched configuration is the identity link, which must return each pixel exactly. The
    // same object is then changed step by step for the other kinds.
    sim::DeviceLinkConfig config;
    const auto identity = Convert(sim::GenerateDeviceLink(config), pixels);
    ASSERT_EQ(identity.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(identity[i], pixels[i]);

    config.link = "curves";
    // A different exponent per channel exposes swapped channels. The magenta 128 with gamma 2
    // should become 255 * (128 / 255)^2, about 64, and the yellow 192 with gamma 0.5 about 221.
    config.gamma = {1.0, 2.0, 0.5, 1.5};
    const auto curved = Convert(sim::GenerateDeviceLink(config), pixels);
    ASSERT_EQ(curved.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        std::array<double, 4> want;
        for (size_t k = 0; k < 4; ++k)
            want[k] = 255.0 * std::pow(pixels[i][k] / 255.0, config.gamma[k]);
        ExpectNear(curved[i], want, 1.0);
    }

    // All of the grey moves to black; none of it with a share of 0. (A 17-point CLUT follows
    // the kink of min(C, M, Y) to within a few levels.)
    config.link = "gcr";
    config.gcr = 1.0;
    const auto full = Convert(sim::GenerateDeviceLink(config), pixels);
    ASSERT_EQ(full.size(), pixels.size());
    // The smallest of 64, 128 and 192 is the grey: 64 leaves C, M and Y, giving 0, 64 and 128, and
    // is added to the black, 32 + 64 = 96.
    ExpectNear(full[2], {0, 64, 128, 96}, 5.0);
    ExpectNear(full[3], {0, 0, 0, 200}, 5.0);
    // Black would reach 255 + 255 here and must stop at 255. This colour is a corner of the CLUT,
    // so the tolerance can be tighter than for the colours between grid points.
    ExpectNear(full[1], {0, 0, 0, 255}, 1.0);
    ExpectNear(full[0], {0, 0, 0, 0}, 0.0);
    config.gcr = 0.0;
    const auto none = Convert(sim::GenerateDeviceLink(config), pixels);
    ASSERT_EQ(none.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        ExpectNear(none[i],
                   {double(pixels[i][0]), double(pixels[i][1]), double(pixels[i][2]),
                    double(pixels[i][3])},
                   1.0);
}

// The demo's link of two of ghostscript's CMYK output profiles (package libgs10-common).
TEST_F(ComponentGeneratorTest, LinkOfTwoOutputProfiles) {
    sim::DeviceLinkConfig config;
    config.link = "profiles";
    // The default source and target paths depend on an installed package, so the test skips itself
    // when either file is absent.
    if (!std::filesystem::exists(config.source) || !std::filesystem::exists(config.target))
        GTEST_SKIP() << "no ghostscript CMYK profiles (libgs10-common) on this machine";
    const std::vector<std::array<uint8_t, 4>> pixels = {
        {0, 0, 0, 0}, {30, 60, 90, 10}, {255, 0, 0, 0}};
    const auto converted = Convert(sim::GenerateDeviceLink(config), pixels);
    ASSERT_EQ(converted.size(), pixels.size());
    ExpectNear(converted[0], {0, 0, 0, 0}, 3.0);
    // A mid tone has to change, or a link that merely passes its input through would satisfy the
    // check on white above.
    EXPECT_NE(converted[1], pixels[1]);
    // Only the source is replaced. The target is known to exist by now, so the exception must come
    // from the missing source.
    config.source = "/nonexistent.icc";
    EXPECT_THROW(sim::GenerateDeviceLink(config), std::runtime_error);
}

TEST_F(ComponentGeneratorTest, ConfigurationChoosesPerProofer) {
    const auto config = sim::ParseConfigText(R"(<Simulator><Controller name="C">
        <Proofer name="A" protocol="16"/>
        <Proofer name="B" protocol="16">
          <ScreenTiles set="bayer" depth="16" size="32" phases="1,2 3,4 5,6 7,8"/>
          <ColorTable link="curves" gamma="1 1.5 2 0.5" guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4EA1}"/>
        </Proofer></Controller></Simulator>)");
    // Proofer A has neither element, so these values are the parser's defaults.
    const auto& a = config.controllers[0].proofers[0];
    EXPECT_EQ(a.screenTiles.set, "cluster");
    EXPECT_EQ(a.screenTiles.depth, 8);
    EXPECT_EQ(a.screenTiles.size, 16);
    EXPECT_EQ(a.colorTable.link, "identity");
    const auto& b = config.controllers[0].proofers[1];
    EXPECT_EQ(b.screenTiles.set, "bayer");
    EXPECT_EQ(b.screenTiles.depth, 16);
    EXPECT_EQ(b.screenTiles.size, 32);
    // The second number of the fourth pair, which shows that the whole list was read in order.
    EXPECT_EQ(b.screenTiles.phases[3][1], 8);
    EXPECT_EQ(b.colorTable.link, "curves");
    EXPECT_EQ(b.colorTable.gamma[3], 0.5);
    EXPECT_EQ(b.colorTable.guid, u"{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4EA1}");

    // Each snippet breaks one rule, such as a size of 12, a gcr share above 1, two phase pairs
    // instead of four, or three gammas instead of four.
    for (const char* bad :
         {R"(<ScreenTiles set="fm"/>)", R"(<ScreenTiles set="bayer" size="12"/>)",
          R"(<ScreenTiles depth="12"/>)", R"(<ScreenTiles phases="0,0 1,1"/>)",
          R"(<ScreenTiles angle="45"/>)", R"(<ColorTable link="lab"/>)",
          R"(<ColorTable link="gcr" gcr="1.5"/>)", R"(<ColorTable gamma="1 2 3"/>)",
          R"(<ColorTable link="profiles" intent="colorimetric"/>)"}) {
        // The wrapper around the snippet is otherwise plain, so the error can be put down to the
        // snippet, which is printed on failure.
        EXPECT_THROW(sim::ParseConfigText(
                         std::string("<Simulator><Controller name=\"C\"><Proofer name=\"A\">") +
                         bad + "</Proofer></Controller></Simulator>"),
                     sim::ConfigError)
            << bad;
    }
}

}  // namespace
}  // namespace simtest
