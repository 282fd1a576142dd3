/*
 * Turns a colour-table element into the bytes of an ICC link in two steps: ParseDeviceLinkConfig
 * checks the attributes and fills in defaults, then GenerateDeviceLink picks a builder by the
 * link's name. Each builder creates a LittleCMS profile, throws when the library refuses, and
 * finishes with SetDescription followed by Save. Profiles, transforms, curves and the pipeline sit
 * in unique_ptr owners, so an exception on the way releases them.
 */
#include "DeviceLinkGenerator.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "ConfigError.h"
#include "platform/Text.h"

namespace sim {
namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
struct PipelineFree {
    void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};
struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

std::vector<uint8_t> Save(const Profile& profile, const std::string& what) {
    cmsSetProfileVersion(profile.get(), 4.3);
    // The ID is a hash of the profile's content, so the version and the tags have to be in place
    // before it is computed.
    cmsMD5computeID(profile.get());
    cmsUInt32Number size = 0;
    // Called with a null buffer, the function reports how many bytes it needs; the second call
    // fills a vector of that size.
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0)
        throw std::runtime_error("LittleCMS cannot write the " + what + " link");
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
    return bytes;
}

void SetDescription(const Profile& profile, const std::string& text) {
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", text.c_str());
    // LittleCMS stores its own copy of the tag, so the description is freed here and not by the
    // profile.
    cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
}

std::vector<uint8_t> CurvesLink(const std::array<double, 4>& gamma, const std::string& what) {
    // Two arrays because the library wants plain pointers while something has to own the curves.
    // The link copies them, so they may go when this function returns. A gamma of 2 maps an input
    // of 0.5 to 0.25.
    std::array<Curve, 4> owned;
    cmsToneCurve* curves[4];
    for (size_t k = 0; k < 4; ++k) {
        owned[k].reset(cmsBuildGamma(nullptr, gamma[k]));
        curves[k] = owned[k].get();
    }
    const Profile link(cmsCreateLinearizationDeviceLink(cmsSigCmykData, curves));
    if (!link)
        throw std::runtime_error("LittleCMS cannot make the " + what + " link");
    SetDescription(link, "tavrin-sim " + what);
    return Save(link, what);
}

// Grey component replacement: a share of the common part of C, M and Y moves to K.
int SampleGcr(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const double share = *static_cast<const double*>(cargo);
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    // With a share of 0.5 and C, M, Y, K of 0.8, 0.6, 0.4, 0.1 the common part is 0.4, so grey is
    // 0.2 and the result is 0.6, 0.4, 0.2, 0.3.
    const double grey = share * std::min({c, m, y});
    // While the share lies from 0 to 1, grey is at most the smallest of C, M and Y, so none of
    // them falls below zero. K can pass full ink and is capped, which also keeps the 16-bit
    // conversion in range.
    const double values[4] = {c - grey, m - grey, y - grey, std::min(1.0, k + grey)};
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<cmsUInt16Number>(std::lround(values[i] * 65535.0));
    // A non-zero result tells the sampler to go on to the next grid node.
    return TRUE;
}

std::vector<uint8_t> GcrLink(double share) {
    const Profile link(cmsCreateProfilePlaceholder(nullptr));
    cmsSetDeviceClass(link.get(), cmsSigLinkClass);
    cmsSetColorSpace(link.get(), cmsSigCmykData);
    // In a device link the connection space holds the output colour space, so it is CMYK here as
    // well.
    cmsSetPCS(link.get(), cmsSigCmykData);
    const std::unique_ptr<cmsPipeline, PipelineFree> lut(cmsPipelineAlloc(nullptr, 4, 4));
    // A CLUT between identity curves: the shape a version-4 lut has to have.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, 4, 4, nullptr);
    // Sampling calls SampleGcr for each of the 17^4 = 83521 grid nodes at once, so a pointer to
    // the local share is enough. Inserting at the end each time fixes the order curves, CLUT,
    // curves. The tag gets a copy of the pipeline, and lut frees its own.
    if (!lut || !clut || !cmsStageSampleCLut16bit(clut, SampleGcr, &share, 0) ||
        !cmsPipelineInsertStage(lut.get(), cmsAT_END,
                                cmsStageAllocToneCurves(nullptr, 4, nullptr)) ||
        !cmsPipelineInsertStage(lut.get(), cmsAT_END, clut) ||
        !cmsPipelineInsertStage(lut.get(), cmsAT_END,
                                cmsStageAllocToneCurves(nullptr, 4, nullptr)) ||
        !cmsWriteTag(link.get(), cmsSigAToB0Tag, lut.get()))
        throw std::runtime_error("LittleCMS cannot make the gcr link");
    SetDescription(link, "tavrin-sim gcr");
    return Save(link, "gcr");
}

Profile OpenCmykOutput(const std::string& path) {
    Profile profile(cmsOpenProfileFromFile(path.c_str(), "r"));
    if (!profile)
        throw std::runtime_error("cannot read the ICC profile " + path);
    // The transform reads and writes four-channel CMYK, so a profile of another colour space would
    // not fit its formats; the class test also turns away device links that are CMYK.
    if (cmsGetColorSpace(profile.get()) != cmsSigCmykData ||
        cmsGetDeviceClass(profile.get()) != cmsSigOutputClass)
        throw std::runtime_error(path + " is not a CMYK output profile");
    return profile;
}

std::vector<uint8_t> ProfilesLink(const DeviceLinkConfig& config) {
    const Profile source = OpenCmykOutput(config.source);
    const Profile target = OpenCmykOutput(config.target);
    // The source profile interprets the incoming inks and the target profile yields the outgoing
    // ones; swapping them would reverse the conversion.
    const std::unique_ptr<void, TransformDeleter> transform(
        cmsCreateTransform(source.get(), TYPE_CMYK_16, target.get(), TYPE_CMYK_16,
                           static_cast<cmsUInt32Number>(config.intent), 0));
    if (!transform)
        throw std::runtime_error("LittleCMS cannot convert " + config.source + " to " +
                                 config.target);
    const Profile link(cmsTransform2DeviceLink(transform.get(), 4.3, 0));
    if (!link)
        throw std::runtime_error("LittleCMS cannot make a link of " + config.source + " and " +
                                 config.target);
    SetDescription(link, "tavrin-sim profiles");
    return Save(link, "profiles");
}

std::array<double, 4> ParseGamma(const plat::XmlElement& element, const std::string& text) {
    std::array<double, 4> gamma{};
    std::istringstream in(text);
    std::string word;
    size_t k = 0;
    for (; in >> word; ++k) {
        const auto value = plat::ParseDouble(plat::Utf8ToUtf16(word));
        // The index is tested before the write below, so a fifth word is refused instead of
        // landing past the array. The range test is written as a negation so that NaN, which fails
        // every comparison, is refused too.
        if (k >= gamma.size() || !value || !(*value >= 0.1 && *value <= 10.0))
            throw ConfigError(Describe(element) + ": gamma must be four numbers from 0.1 to 10");
        gamma[k] = *value;
    }
    // Catches too few words: "1 1.1" leaves k at 2, while "1 1.1 1.2 0.9" leaves it at 4 and
    // passes.
    if (k != gamma.size())
        throw ConfigError(Describe(element) + ": gamma must be four numbers from 0.1 to 10");
    return gamma;
}

}  // namespace

DeviceLinkConfig ParseDeviceLinkConfig(const plat::XmlElement& element) {
    CheckAttributes(element, {u"link", u"gamma", u"gcr", u"source", u"target", u"intent", u"guid"});
    CheckChildren(element, {});
    DeviceLinkConfig config;
    config.link = TextAttribute(element, u"link").value_or(config.link);
    if (config.link != "identity" && config.link != "curves" && config.link != "gcr" &&
        config.link != "profiles")
        throw ConfigError(Describe(element) +
                          ": link must be \"identity\", \"curves\", \"gcr\" or \"profiles\"");
    // The values are checked whatever link is chosen, so a bad gamma is an error even for a "gcr"
    // table.
    if (const auto gamma = TextAttribute(element, u"gamma"))
        config.gamma = ParseGamma(element, *gamma);
    if (const auto gcr = element.Attribute(u"gcr")) {
        const auto value = plat::ParseDouble(*gcr);
        if (!value || !(*value >= 0.0 && *value <= 1.0))
            throw ConfigError(Describe(element) + ": gcr must be a number from 0 to 1");
        config.gcr = *value;
    }
    config.source = TextAttribute(element, u"source").value_or(config.source);
    config.target = TextAttribute(element, u"target").value_or(config.target);
    const std::string intent = TextAttribute(element, u"intent").value_or("perceptual");
    const char* const intents[] = {"perceptual", "relative", "saturation", "absolute"};
    const auto found = std::find(std::begin(intents), std::end(intents), intent);
    if (found == std::end(intents))
        throw ConfigError(Describe(element) +
                          ": intent must be perceptual, relative, saturation or absolute");
    // The position in the list is the LittleCMS intent number ("saturation" gives 2), so the order
    // of the names must not change.
    config.intent = static_cast<int>(found - std::begin(intents));
    config.guid = element.AttributeOr(u"guid", u"");
    return config;
}

std::vector<uint8_t> GenerateDeviceLink(const DeviceLinkConfig& config) {
    if (config.link == "identity")
        return CurvesLink({1.0, 1.0, 1.0, 1.0}, "identity");
    if (config.link == "curves")
        return CurvesLink(config.gamma, "curves");
    if (config.link == "gcr")
        return GcrLink(config.gcr);
    // Any name not matched above ends here; ParseDeviceLinkConfig lets through no other than
    // "profiles", but a config filled in by hand is not checked.
    return ProfilesLink(config);
}

}  // namespace sim
