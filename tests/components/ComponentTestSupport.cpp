/*
 * Builds the input data of the component tests in memory: ICC profiles through LittleCMS,
 * threshold tiles with their XML form, and plain byte buffers. The profile builders end in
 * SaveProfile, which turns a handle into bytes and closes it, so a handle is dead once passed
 * there. CLUT content travels from a sampling function through SampledClut into a pipeline that
 * WriteClutTag stores as a tag. A tile from RandomTile goes into ScreenTilesXml with the same
 * depth, since that depth sets how many bytes each threshold takes. Pseudo-random content depends
 * on the arguments alone, so a failure can be repeated with the same data.
 */
#include "ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/Text.h"
#include "support/Base64Coder.h"

namespace tavrin_test {

namespace {

// In a device link the PCS field names the output colour space, so CMYK here has to match the four
// outputs of the lut that ClutLink writes. The caller owns the handle until SaveProfile closes it.
cmsHPROFILE LinkPlaceholder() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigLinkClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigCmykData);
    return profile;
}

// A 16-bit CLUT stage sampled from `function` (inputs and outputs 0 to 65535).
template <class Function>
cmsStage* SampledClut(uint32_t points, uint32_t inputs, uint32_t outputs, Function function) {
    // Without a table the CLUT starts empty and the sampler below fills it. The node count is
    // points to the power of inputs: 17 points and 4 inputs give 83521 nodes.
    cmsStage* stage = cmsStageAllocCLut16bit(nullptr, points, inputs, outputs, nullptr);
    // LittleCMS takes a plain function pointer, so the lambda captures nothing and the function
    // object travels as cargo. Pointing at the local parameter works because sampling ends before
    // this call returns.
    cmsStageSampleCLut16bit(
        stage,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            (*static_cast<Function*>(cargo))(in, out);
            // A zero result would stop the sampling early.
            return TRUE;
        },
        &function, 0);
    return stage;
}

template <class Function>
void WriteClutTag(cmsHPROFILE profile, cmsTagSignature tag, uint32_t points, uint32_t inputs,
                  uint32_t outputs, Function function) {
    // A lut of version 4 holds a CLUT between two sets of curves ("A" and "B").
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, inputs, outputs);
    // Null curves mean identity curves, so the CLUT alone shapes the result. The pipeline owns
    // each stage once it is inserted.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, inputs, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, SampledClut(points, inputs, outputs, function));
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, outputs, nullptr));
    cmsWriteTag(profile, tag, lut);
    // cmsWriteTag stores a copy in the profile, so the pipeline and its stages are still ours to
    // free.
    cmsPipelineFree(lut);
}

// Limits before rounding, because a cast of an out-of-range value would wrap: 65536 would become 0
// instead of 65535.
uint16_t Clamp16(double v) {
    return static_cast<uint16_t>(std::lround(std::fmin(65535.0, std::fmax(0.0, v))));
}

}  // namespace

std::vector<uint8_t> SaveProfile(cmsHPROFILE profile, bool seal) {
    // The identifier is stored in the header, so it must be computed before the profile is
    // serialised.
    if (seal)
        cmsMD5computeID(profile);
    cmsUInt32Number size = 0;
    // A null buffer makes this call report only the size needed; the second call fills the buffer.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<uint8_t> CurvesLink(double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    // All four channels share one curve. The link keeps its own copies, so the curve is freed
    // once.
    cmsToneCurve* curves[4] = {curve, curve, curve, curve};
    cmsHPROFILE link = cmsCreateLinearizationDeviceLink(cmsSigCmykData, curves);
    cmsFreeToneCurve(curve);
    return SaveProfile(link);
}

std::vector<uint8_t> ClutLink(uint32_t gridPoints) {
    cmsHPROFILE link = LinkPlaceholder();
    WriteClutTag(link, cmsSigAToB0Tag, gridPoints, 4, 4,
                 [](const cmsUInt16Number in[], cmsUInt16Number out[]) {
                     const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0,
                                  k = in[3] / 65535.0;
                     // With every input at full the factor is 0.8 + 0.1 + 0.05 = 0.95, which gives
                     // 62258.
                     out[0] = Clamp16(65535.0 * (0.8 * c + 0.1 * m * m + 0.05 * k));
                     out[1] = Clamp16(65535.0 * std::sqrt(m * (0.9 + 0.1 * y)));
                     out[2] = Clamp16(65535.0 * (y * y * 0.7 + 0.3 * c * k));
                     out[3] = Clamp16(65535.0 * std::fmin(1.0, k + 0.2 * c * m * y));
                 });
    return SaveProfile(link);
}

std::vector<uint8_t> SrgbDisplayProfile() {
    return SaveProfile(cmsCreate_sRGBProfile());
}

std::vector<uint8_t> AbstractLabProfile() {
    // Equal source and destination temperatures leave the white point alone, so the contrast of
    // 1.1 is the only adjustment.
    return SaveProfile(cmsCreateBCHSWabstractProfile(9, 0.0, 1.1, 0.0, 0.0, 5000, 5000));
}

std::vector<uint8_t> CmykOutputProfile() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    // Ink to lightness only: enough for a profile LittleCMS takes as an output profile.
    WriteClutTag(profile, cmsSigAToB0Tag, 9, 4, 3,
                 [](const cmsUInt16Number in[], cmsUInt16Number out[]) {
                     // Black counts twice, so the weights add up to 5 and ink stays within 0 to 1.
                     // Full black alone gives 0.4, a lightness of 39321.
                     const double ink = (in[0] + in[1] + in[2] + 2.0 * in[3]) / (5.0 * 65535.0);
                     out[0] = Clamp16(65535.0 * (1.0 - ink));
                     out[1] = 32768;
                     out[2] = 32768;
                 });
    WriteClutTag(profile, cmsSigBToA0Tag, 9, 3, 4,
                 [](const cmsUInt16Number in[], cmsUInt16Number out[]) {
                     // Equal ink in all channels undoes the lut above: lightness 39321 gives 26214
                     // per channel, which is 0.4 ink and lightness 39321 again.
                     const uint16_t ink = static_cast<uint16_t>(65535 - in[0]);
                     out[0] = out[1] = out[2] = out[3] = ink;
                 });
    return SaveProfile(profile);
}

TestTile RandomTile(uint32_t width, uint32_t height, uint32_t depth, uint32_t seed) {
    std::mt19937 random(seed);
    TestTile tile;
    tile.width = width;
    tile.height = height;
    tile.thresholds.resize(size_t{width} * height);
    const uint32_t top = depth == 8 ? 255 : 65535;
    // The raw generator output is reduced by hand because the standard fixes the sequence of
    // mt19937 but not that of its distributions. The modulus top + 1 lets the top value itself
    // occur.
    for (uint16_t& t : tile.thresholds)
        t = static_cast<uint16_t>(random() % (top + 1));
    return tile;
}

std::string ScreenTilesXml(uint32_t depth, const std::vector<TestTile>& tiles) {
    std::string xml = "<ScreenTiles format=\"threshold\" version=\"1\" inputDepth=\"" +
                      std::to_string(depth) + "\">";
    for (size_t plane = 0; plane < tiles.size(); ++plane) {
        const TestTile& tile = tiles[plane];
        std::vector<uint8_t> bytes;
        for (const uint16_t t : tile.thresholds) {
            // Low byte first: at depth 16 the threshold 0x1234 becomes 34 12. At depth 8 only this
            // byte is written, so thresholds must not exceed 255.
            bytes.push_back(static_cast<uint8_t>(t & 0xFF));
            if (depth == 16)
                bytes.push_back(static_cast<uint8_t>(t >> 8));
        }
        CBase64Encoder encoder;
        encoder.Encode(bytes.data(), bytes.size());
        xml += "<Screen plane=\"" + std::to_string(plane) + "\" width=\"" +
               std::to_string(tile.width) + "\" height=\"" + std::to_string(tile.height) +
               "\" originX=\"" + std::to_string(tile.originX) + "\" originY=\"" +
               std::to_string(tile.originY) + "\" thresholds=\"" +
               plat::Utf16ToUtf8(encoder.GetText()) + "\"/>";
    }
    return xml + "</ScreenTiles>";
}

std::vector<uint8_t> TestBytes(size_t n, uint32_t seed, bool smooth) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    // The smooth value rises by one every 37 bytes and wraps at 256. With seed 8 it starts at 248
    // and reaches 0 at index 296.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = smooth ? static_cast<uint8_t>((i / 37 + seed * 31) & 0xFF)
                          : static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace tavrin_test
