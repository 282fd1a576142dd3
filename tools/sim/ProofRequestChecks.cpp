/*
 * Checks the XML documents of a proof exchange (the request, the "ProofData" and the completion
 * request) and returns the problems found as text. A wrong root element ends a check at once;
 * later problems are collected side by side. FactsOf and MediaResolutions first turn the proofer's
 * capabilities into the facts a request is held against. ProofRequest then tells a client's own
 * "Proof" from a pre-built one and sends each element to its helper, filling one RequestFacts on
 * the way. That object is also an input: the settings must be read before the files, because the
 * geometry checks use the media resolution found there.
 */
#include "ProofRequestChecks.h"

#include "DocumentChecker.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/Text.h"
#include "wire/DataPacket.h"

namespace sim::checks {
namespace {

using namespace document;

// Surface sides as letters: "A" to "Z", then base 26 without a leading "A" ("BA" = 26).
bool IsSurfaceSide(std::u16string_view text) {
    // A lone "A" is the first side, but a longer text may not start with it, since "A" is the
    // digit zero: "BA" is 1 * 26 + 0 = 26, while "AB" would be a second spelling of "B". The empty
    // test comes first because all_of is true for an empty text.
    if (text.empty() || (text.size() > 1 && text[0] == u'A'))
        return false;
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; });
}

// Index 2 gives "image2.iprf". ProofRequest uses index 0 to recognise a client's own proof and
// CheckFile uses the position of each "File", so the names must count up from zero in document
// order.
std::u16string FileName(size_t index) {
    return u"image" + plat::ToU16(static_cast<uint64_t>(index)) + u".iprf";
}

void CheckCaption(Checker& c, const plat::XmlElement& caption) {
    // One list serves both as the attribute names passed to the check and as the loop below, so a
    // name added here is also checked as a boolean.
    static constexpr Names kFlags = {
        u"showCaption", u"jobName",       u"prooferName",       u"dfeInfo",
        u"pdfId",       u"mediaType",     u"proofCreationTime", u"calibrationCheckTime",
        u"iccProfiles", u"dfeConfigName", u"userNotes"};
    c.Attributes(caption, kFlags);
    c.NoElementChildren(caption);
    for (auto name : kFlags)
        c.Bool(caption, name);
    const std::u16string notes = caption.AttributeOr(u"userNotes", u"");
    // Both sides are equal exactly when flag and text disagree: "true" with no text gives true ==
    // true, "false" with text gives false == false. Any other value of userNotes is kept out by
    // the first test, as it says nothing about the text.
    if ((notes == u"true" || notes == u"false") && (notes == u"true") == caption.Text().empty())
        c.Add(PathOf(caption) + " userNotes is " + U8(notes) +
              (caption.Text().empty() ? " but the element holds no text"
                                      : " but the element holds notes"));
}

void CheckProfiles(Checker& c, const plat::XmlElement& profiles) {
    c.Attributes(profiles, {});
    c.Children(profiles, {{u"ICCProfile", 1, 3}});
    const auto entries = profiles.Children(u"ICCProfile");
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        c.Attributes(entry, {u"sequence", u"profileId", u"friendlyName", u"renderingIntent"});
        c.NoElementChildren(entry);
        // The position counted from zero is handed over, so the order of the entries in the
        // document matters.
        c.Sequence(entry, i);
        c.Guid(entry, u"profileId");
        c.OneOf(entry, u"renderingIntent",
                {u"none", u"perceptual", u"relativeColorimetric", u"saturation",
                 u"absoluteColorimetric"});
    }
}

// Both lists may be absent, but one that is present must hold at least one entry; there is no
// upper limit.
void CheckSpotColours(Checker& c, const plat::XmlElement& colorSetup) {
    if (const auto libraries = colorSetup.FirstChild(u"SpotColorLibraries")) {
        c.Attributes(libraries, {});
        c.Children(libraries, {{u"SpotColorLibrary", 1, SIZE_MAX}});
        const auto entries = libraries.Children(u"SpotColorLibrary");
        for (size_t i = 0; i < entries.size(); ++i) {
            c.Attributes(entries[i], {u"sequence", u"spotColorLibrary", u"lastModified"});
            c.NoElementChildren(entries[i]);
            c.Sequence(entries[i], i);
            c.NonEmpty(entries[i], u"spotColorLibrary");
            c.Unsigned(entries[i], u"lastModified");
        }
    }
    if (const auto colors = colorSetup.FirstChild(u"SpotColors")) {
        c.Attributes(colors, {});
        c.Children(colors, {{u"SpotColor", 1, SIZE_MAX}});
        for (const auto& entry : colors.Children(u"SpotColor")) {
            c.Attributes(entry, {u"name", u"value"});
            c.NoElementChildren(entry);
            c.NonEmpty(entry, u"name");
        }
    }
}

// Besides checking the element, this sets out.media, the resolution that CheckDataFile later
// divides by.
void CheckColorSetup(Checker& c, const plat::XmlElement& colorSetup, const ProoferFacts& proofer,
                     RequestFacts& out) {
    c.Attributes(colorSetup,
                 {u"workflow", u"mediaConfigurationGuid", u"dfeConfigName",
                  u"dfeConfigIsModifiedFromSaved", u"dfeConfigLastModified",
                  u"graphicsBlackAsBlackOnly", u"imageBlackAsBlackOnly", u"overprintHandling"});
    c.Children(colorSetup,
               {{u"ICCProfiles", 0, 1}, {u"SpotColorLibraries", 0, 1}, {u"SpotColors", 0, 1}});
    c.Equals(colorSetup, u"workflow", u"Calibrated");
    c.Guid(colorSetup, u"mediaConfigurationGuid");
    c.Bool(colorSetup, u"dfeConfigIsModifiedFromSaved");
    c.Unsigned(colorSetup, u"dfeConfigLastModified");
    c.Bool(colorSetup, u"graphicsBlackAsBlackOnly");
    c.Bool(colorSetup, u"imageBlackAsBlackOnly");
    c.OneOf(colorSetup, u"overprintHandling", {u"none", u"raster", u"vector"});
    if (const auto guid = colorSetup.Attribute(u"mediaConfigurationGuid")) {
        // The guids are compared without regard to case. The loop runs to the end, so if two
        // configurations shared a guid the later one would be kept.
        for (const MediaResolution& media : proofer.media) {
            if (plat::EqualsNoCase(media.guid, *guid))
                out.media = media;
        }
        // out.media then stays empty and CheckDataFile leaves out its comparisons with the
        // resolution, so one unknown guid does not bring a series of follow-on problems for each
        // file.
        if (!out.media)
            c.Add(PathOf(colorSetup) + " mediaConfigurationGuid " + U8(*guid) +
                  " is none of the proofer's media configurations with a resolution");
    }
    if (const auto profiles = colorSetup.FirstChild(u"ICCProfiles"))
        CheckProfiles(c, profiles);
    CheckSpotColours(c, colorSetup);
}

void CheckImposition(Checker& c, const plat::XmlElement& imposition) {
    c.Attributes(imposition, {u"workstyle", u"surfaceJobId", u"surfaceSignature", u"surfaceSide",
                              u"sheetCenterX", u"sheetCenterY", u"sheetCenterUnits"});
    c.NoElementChildren(imposition);
    c.OneOf(imposition, u"workstyle", {u"single", u"turn", u"tumble", u"perfector", u"sheetwise"});
    c.Unsigned(imposition, u"surfaceSignature");
    // The side is tested only when the attribute is there; an absent one has no letters to judge.
    if (auto side = imposition.Attribute(u"surfaceSide"); side && !IsSurfaceSide(*side))
        c.Bad(imposition, u"surfaceSide", *side, "surface side letters (A to Z, then BA, BB ...)");
    c.Double(imposition, u"sheetCenterX");
    c.Double(imposition, u"sheetCenterY");
    c.OneOf(imposition, u"sheetCenterUnits", {u"in", u"mm"});
}

// The proofer's facts and the collected facts only pass through here on their way to
// CheckColorSetup. Each child is looked up again before its check, since the count check above
// reports a missing one but does not stop the run.
void CheckProofSettings(Checker& c, const plat::XmlElement& settings, const ProoferFacts& proofer,
                        RequestFacts& out) {
    c.Attributes(settings, {u"scaleFactorWidth", u"scaleFactorHeight", u"copies", u"layoutGuid",
                            u"language"});
    c.Children(settings, {{u"Caption", 1, 1}, {u"ColorSetup", 1, 1}, {u"Imposition", 0, 1}});
    c.Double(settings, u"scaleFactorWidth");
    c.Double(settings, u"scaleFactorHeight");
    c.Unsigned(settings, u"copies");
    c.Guid(settings, u"layoutGuid");
    c.NonEmpty(settings, u"language");
    if (const auto caption = settings.FirstChild(u"Caption"))
        CheckCaption(c, caption);
    if (const auto colorSetup = settings.FirstChild(u"ColorSetup"))
        CheckColorSetup(c, colorSetup, proofer, out);
    if (const auto imposition = settings.FirstChild(u"Imposition"))
        CheckImposition(c, imposition);
}

void CheckDictionary(Checker& c, const plat::XmlElement& dictionary) {
    c.Attributes(dictionary, {});
    // An empty dictionary is accepted: the lower limit is zero, unlike the lists of profiles and
    // spot colours.
    c.Children(dictionary, {{u"Entry", 0, SIZE_MAX}});
    for (const auto& entry : dictionary.Children(u"Entry")) {
        c.Attributes(entry, {u"key", u"type", u"value"});
        c.NoElementChildren(entry);
    }
}

// One "File" of a client's own "Proof": its name, type and the three geometry children.
void CheckFile(Checker& c, const plat::XmlElement& file, size_t index, const RequestFacts& facts) {
    c.Equals(file, u"name", FileName(index));
    CheckDataFile(c, file, facts, u"in", 1.0, " of file " + std::to_string(index));
}

// Reads the image size into the facts before it visits the files, because CheckFile compares each
// file with those same facts.
void CheckProof(Checker& c, const plat::XmlElement& proof, const ProoferFacts& proofer,
                RequestFacts& out) {
    c.Attributes(proof, {u"rasters", u"pixels", u"packetSize", u"cellOffsetTop", u"cellOffsetLeft",
                         u"cellOffsetUnits"});
    // A halftone proofer may be sent any number of files, one or more; any other takes exactly
    // one.
    const size_t maxFiles = proofer.halftone ? SIZE_MAX : 1;
    c.Children(proof, {{u"File", 1, maxFiles}});
    if (auto rasters = c.Unsigned(proof, u"rasters"))
        out.rasters = static_cast<uint32_t>(*rasters);
    if (auto pixels = c.Unsigned(proof, u"pixels"))
        out.pixels = static_cast<uint32_t>(*pixels);
    c.Double(proof, u"cellOffsetTop");
    c.Double(proof, u"cellOffsetLeft");
    c.OneOf(proof, u"cellOffsetUnits", {u"in", u"mm"});
    const auto files = proof.Children(u"File");
    for (size_t i = 0; i < files.size(); ++i)
        CheckFile(c, files[i], i, out);
}

}  // namespace

// Checks one "File" whatever unit its clip rectangle uses. The caller must pass clipUnits and
// unitsPerInch as a matching pair, such as "in" with 1.0 or "mm" with 25.4; the text in which is
// put into the size problem to tell the files apart.
void document::CheckDataFile(Checker& c, const plat::XmlElement& file, const RequestFacts& facts,
                             std::u16string_view clipUnits, double unitsPerInch,
                             const std::string& which) {
    c.Attributes(file, {u"name", u"type"});
    c.Children(file, {{u"ClipRect", 1, 1}, {u"ImageResolution", 1, 1}, {u"ImageSize", 1, 1}});
    c.Equals(file, u"type", u"iprf");
    if (const auto clip = file.FirstChild(u"ClipRect")) {
        c.Attributes(clip, {u"top", u"left", u"bottom", u"right", u"units"});
        c.NoElementChildren(clip);
        c.Equals(clip, u"top", u"0");
        c.Equals(clip, u"left", u"0");
        c.Equals(clip, u"units", clipUnits);
        // All three facts are needed to work out the expected edges. With 6000 rasters at 600 dpi
        // the bottom is 6000 * 1.0 / 600 = 10 inches, or 6000 * 25.4 / 600 = 254 mm. Rasters go
        // with the vertical resolution y and pixels with the horizontal x. MediaResolutions drops
        // resolutions of zero or less, which keeps zero out of the divisor.
        if (facts.media && facts.rasters && facts.pixels) {
            // The clip rectangle is the image: rasters and pixels over the media's resolution.
            c.Near(clip, u"bottom",
                   static_cast<double>(*facts.rasters) * unitsPerInch / facts.media->y);
            c.Near(clip, u"right",
                   static_cast<double>(*facts.pixels) * unitsPerInch / facts.media->x);
        }
    }
    if (const auto resolution = file.FirstChild(u"ImageResolution")) {
        c.Attributes(resolution, {u"height", u"width", u"units"});
        c.NoElementChildren(resolution);
        c.Equals(resolution, u"units", u"dpi");
        // The media's values are already in dots per inch, whatever unit the capabilities used, so
        // they can be compared directly with a resolution given in dpi.
        if (facts.media) {
            c.Near(resolution, u"height", facts.media->y);
            c.Near(resolution, u"width", facts.media->x);
        }
    }
    if (const auto size = file.FirstChild(u"ImageSize")) {
        c.Attributes(size, {u"rasters", u"pixels"});
        c.NoElementChildren(size);
        const auto rasters = c.Unsigned(size, u"rasters");
        const auto pixels = c.Unsigned(size, u"pixels");
        // A side is compared only when both numbers are known, so a missing or unreadable count is
        // not also reported as a difference.
        if ((rasters && facts.rasters && *rasters != *facts.rasters) ||
            (pixels && facts.pixels && *pixels != *facts.pixels))
            c.Add(PathOf(size) + which + " differs from the rasters and pixels of <Proof>");
    }
}

// The "Proof" element of a pre-built request: its packet size (which sets the size of the
// raw blocks) and its file names.
void document::ReadPrebuiltProof(Checker& c, const plat::XmlElement& proof, RequestFacts& out) {
    const auto size = proof.Attribute(u"packetSize");
    const auto value = size ? Digits(*size, 0x7FFFFFFF) : std::nullopt;
    // A packet must be larger than its header or it could carry no data, hence the lower limit. A
    // missing or refused size leaves out.packetSize as it was.
    if (!size)
        c.Add(PathOf(proof) + " lacks the attribute packetSize");
    else if (!value || *value <= wire::kPacketHeaderSize)
        c.Bad(proof, u"packetSize", *size, "a packet size from 17 to 2147483647");
    else
        out.packetSize = static_cast<uint32_t>(*value);
    // Rasters and pixels are only picked up here: a missing or unreadable value adds no problem
    // and leaves the fact unset. The first Digits call tests the value, so the second can be
    // dereferenced.
    if (auto rasters = proof.Attribute(u"rasters"); rasters && Digits(*rasters, 0xFFFFFFFF))
        out.rasters = static_cast<uint32_t>(*Digits(*rasters, 0xFFFFFFFF));
    if (auto pixels = proof.Attribute(u"pixels"); pixels && Digits(*pixels, 0xFFFFFFFF))
        out.pixels = static_cast<uint32_t>(*Digits(*pixels, 0xFFFFFFFF));
}

// A proofer that states no family counts as one without halftone, and so is limited to one file
// per proof.
ProoferFacts FactsOf(const Capabilities& capabilities) {
    return {capabilities.family.value_or(u"") == u"Corvane", MediaResolutions(capabilities)};
}

// Entries without a guid or a usable resolution are dropped silently. A request that names such a
// configuration is then told by CheckColorSetup that it is none of those with a resolution.
std::vector<MediaResolution> MediaResolutions(const Capabilities& capabilities) {
    std::vector<MediaResolution> result;
    // value_or returns a copy of the list, which lives as long as the loop; without any
    // configurations the loop runs over an empty one.
    for (const CapabilityEntry& entry :
         capabilities.mediaConfigurations.value_or(std::vector<CapabilityEntry>{})) {
        const auto guid = entry.Get(u"guid");
        const auto width = entry.Get(u"resWidth");
        const auto height = entry.Get(u"resHeight");
        if (!guid || !width || !height)
            continue;
        auto x = plat::ParseDouble(*width);
        auto y = plat::ParseDouble(*height);
        // The finite test is needed besides the comparison with zero, because a NaN is not less
        // than or equal to zero and would get through.
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y) || *x <= 0 || *y <= 0)
            continue;
        // A client keeps dots per inch and takes every other unit for dots per millimetre.
        const double factor = entry.Get(u"resUnits").value_or(u"dpi") == u"dpi" ? 1.0 : 25.4;
        // Stored in dots per inch: 20 dots per millimetre become 20 * 25.4 = 508. An entry without
        // resUnits is taken as dpi and kept unchanged.
        result.push_back(MediaResolution{*guid, *x * factor, *y * factor});
    }
    return result;
}

Problems ProofRequest(const plat::XmlElement& root, const ProoferFacts& proofer,
                      RequestFacts& out) {
    Problems problems;
    // The facts are cleared first, so nothing from an earlier request remains, even when the root
    // element is wrong and the check ends here.
    out = RequestFacts{};
    if (!RootIs(root, u"ProofRequest", problems))
        return problems;
    const plat::XmlElement proof = root.FirstChild(u"Proof");
    out.hasProof = static_cast<bool>(proof);
    // Both marks must match as text: packetSize "65536" and a first file "image0.iprf". With
    // "32768", or another first name, the proof is treated as pre-built. The test of proof comes
    // first so that its attributes are read only if it exists.
    const bool clientsOwn = proof && proof.AttributeOr(u"packetSize", u"") == u"65536" &&
                            proof.FirstChild(u"File") &&
                            proof.FirstChild(u"File").AttributeOr(u"name", u"") == FileName(0);
    // A request with no "Proof" at all also counts as pre-built, so this flag alone does not show
    // that there is one; hasProof does.
    out.prebuilt = !clientsOwn;
    if (!proof)
        out.prebuiltReason = "it has no <Proof> element";
    else if (!clientsOwn)
        out.prebuiltReason = "its <Proof> element is not one a client builds: packetSize " +
                             U8(proof.AttributeOr(u"packetSize", u"(none)")) + ", first file " +
                             U8(proof.FirstChild(u"File").AttributeOr(u"name", u"(none)"));
    // Raw needs an actual "Proof" element, so a request without one is pre-built but not raw.
    out.raw = proof && out.prebuilt;

    Checker c(problems, clientsOwn);
    // A pre-built request keeps its own "source" and "sourceVersion" when it has them.
    if (clientsOwn)
        c.Attributes(root, {u"source", u"sourceVersion", u"station", u"numberAdditionalAttempts"},
                     {u"jobTicket"});
    else
        c.Attributes(root, {u"station", u"numberAdditionalAttempts"});
    // Only a pre-built request may leave out "Proof"; in both cases there may be no more than one.
    c.Children(root, {{u"ProofName", 1, 1},
                      {u"ProofSettings", 1, 1},
                      {u"Dictionary", 1, 1},
                      {u"Proof", clientsOwn ? size_t{1} : size_t{0}, 1}});
    if (auto attempts = c.Unsigned(root, u"numberAdditionalAttempts"))
        out.additionalAttempts = static_cast<uint32_t>(*attempts);
    c.NonEmpty(root, u"jobTicket");

    if (const auto name = root.FirstChild(u"ProofName")) {
        c.Attributes(name, {u"pdfId", u"workflowId", u"elementIndex"});
        c.NoElementChildren(name);
        c.Guid(name, u"workflowId");
        c.Unsigned(name, u"elementIndex");
    }
    // This must run before CheckProof below: it sets out.media, without which the clip rectangles
    // and resolutions of the files would not be compared with the media.
    if (const auto settings = root.FirstChild(u"ProofSettings"))
        CheckProofSettings(c, settings, proofer, out);
    // The client appends its own dictionary last (a pre-built document may have one more).
    if (const auto dictionaries = root.Children(u"Dictionary"); !dictionaries.empty())
        CheckDictionary(c, dictionaries.back());
    if (clientsOwn) {
        CheckProof(c, proof, proofer, out);
        // A file without a name still adds an empty string, so positions in fileNames match those
        // of the "File" elements.
        for (const auto& file : proof.Children(u"File"))
            out.fileNames.push_back(file.AttributeOr(u"name", u""));
    } else if (proof) {
        ReadPrebuiltProof(c, proof, out);
        // Here files without a name are passed over, so fileNames can be shorter than the list of
        // files and its positions need not match theirs.
        for (const auto& file : proof.Children(u"File")) {
            if (auto name = file.Attribute(u"name"))
                out.fileNames.push_back(*name);
        }
    }
    return problems;
}

// Compares the message with the proof it belongs to. An empty guid turns off the comparison of the
// job; otherwise the guids must be equal character for character, including case.
Problems ProofData(const plat::XmlElement& root, std::u16string_view guid, uint32_t packetSize) {
    Problems problems;
    Checker c(problems, true);
    if (!RootIs(root, u"ProofData", problems))
        return problems;
    c.Attributes(root, {u"jobGuid", u"packetSize"});
    c.NoElementChildren(root);
    c.Guid(root, u"jobGuid");
    if (auto jobGuid = root.Attribute(u"jobGuid"); jobGuid && !guid.empty() && *jobGuid != guid)
        c.Add("<ProofData> names the job " + U8(*jobGuid) + " instead of " + U8(guid));
    // The sizes are compared only when the attribute could be read as a number.
    if (auto size = c.Unsigned(root, u"packetSize"); size && *size != packetSize)
        c.Add("<ProofData> packetSize " + std::to_string(*size) + " differs from the proof's " +
              std::to_string(packetSize));
    return problems;
}

// Checks the form of the completion request alone and compares nothing with the proof. Separations
// and their screens may both be absent, so a request with just its guid has all the children it
// needs.
Problems ProofCompleted(const plat::XmlElement& root) {
    Problems problems;
    Checker c(problems, true);
    if (!RootIs(root, u"ProofCompletedRequest", problems))
        return problems;
    c.Attributes(root, {u"guid"});
    c.Children(root, {{u"SeparationInfo", 0, SIZE_MAX}});
    c.Guid(root, u"guid");
    for (const auto& separation : root.Children(u"SeparationInfo")) {
        c.Attributes(separation, {u"colorName"});
        c.Children(separation, {{u"Screen", 0, SIZE_MAX}});
        for (const auto& screen : separation.Children(u"Screen")) {
            c.Attributes(screen, {u"screenSystem", u"angle", u"ruling", u"curveName", u"isAm"});
            c.NoElementChildren(screen);
            c.Double(screen, u"angle");
            c.Double(screen, u"ruling");
            c.Bool(screen, u"isAm");
        }
    }
    return problems;
}

}  // namespace sim::checks
