/*
 * Checks the XML documents a protocol-16 client sends and collects what is wrong with them as a
 * list of problems. Media16Of turns the capabilities into the media list that the proof request
 * and the colour table request are compared with. ProofRequest16 first decides whether a request
 * is a client's own or pre-built: a pre-built one has only its data layout and file names read, a
 * client's own is walked from the root down to its data file. On that walk CheckColorSetup finds
 * the media, which the resolution check and the facts for the caller then use. A wrong root ends a
 * check at once; after other problems the walk goes on, so one call can report several.
 */
#include "ProofRequestChecks16.h"

#include <cmath>

#include "DocumentChecker.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace sim::checks {
namespace {

using namespace document;

constexpr std::u16string_view kFileName = u"image.iprf";
constexpr std::u16string_view kNilGuid = u"{00000000-0000-0000-0000-000000000000}";

// A resolution text as a client reads it: a number, the letter X and a number; a missing
// number is 1500.
void ReadResolution(std::u16string_view text, double& x, double& y) {
    // Without an X the separator is npos, so substr takes the whole text as the first number and y
    // is left alone: "600X1200" sets 600 and 1200, "600" sets x only.
    const size_t separator = text.find(u'X');
    const auto first = plat::ParseDouble(text.substr(0, separator));
    // Text that is no finite number leaves x as the caller set it, which for a new Media16 is the
    // member default.
    if (first && std::isfinite(*first))
        x = *first;
    if (separator != std::u16string_view::npos) {
        const auto second = plat::ParseDouble(text.substr(separator + 1));
        if (second && std::isfinite(*second))
            y = *second;
    }
}

uint64_t WholeDots(double value) {
    // Adds a half and cuts off the fraction, so 599.5 gives 600 and 600.4 gives 600 too.
    return static_cast<uint64_t>(value + 0.5);
}

std::u16string ResolutionKey(const Media16& media) {
    // A media of 1500 by 750.2 has the key "1500X750". The colour key's resolution is compared
    // with this text character by character.
    return plat::ToU16(WholeDots(media.x)) + u"X" + plat::ToU16(WholeDots(media.y));
}

// The first entry of exactly this name wins. The result points into proofer.media, so it holds
// only as long as that vector is left unchanged.
const Media16* FindMedia(const ProoferFacts16& proofer, std::u16string_view name) {
    for (const Media16& media : proofer.media) {
        if (media.media == name)
            return &media;
    }
    return nullptr;
}

void CheckCaption(Checker& c, const plat::XmlElement& caption) {
    static constexpr Names kFlags = {u"showCaption", u"jobName",           u"prooferName",
                                     u"mediaType",   u"proofCreationTime", u"calibrationCheckTime",
                                     u"iccProfiles"};
    c.Attributes(caption, kFlags, {u"userNotes"});
    c.NoElementChildren(caption);
    for (auto name : kFlags)
        c.Bool(caption, name);
    // userNotes stands apart from the flags because it may be missing; when it is there, "true" is
    // its one accepted value, while the flags may be either.
    const auto notes = caption.Attribute(u"userNotes");
    if (notes && *notes != u"true")
        c.Bad(caption, u"userNotes", *notes, "'true' (it is left out without notes)");
    // The two sides are equal in just the two bad cases: userNotes with empty text (true, true)
    // and text without userNotes (false, false).
    if (notes.has_value() == caption.Text().empty())
        c.Add(PathOf(caption) +
              (notes ? " carries userNotes but holds no text" : " holds notes but no userNotes"));
}

void CheckProfiles(Checker& c, const plat::XmlElement& settings,
                   const plat::XmlElement& colorSetup) {
    const auto iccProfiles = colorSetup.FirstChild(u"ICCProfiles");
    const auto transform = settings.FirstChild(u"IccTransform");
    // The two profile lists describe the same profiles, so they come together or not at all. With
    // one alone there is nothing to pair up and the check ends here.
    if (static_cast<bool>(iccProfiles) != static_cast<bool>(transform)) {
        c.Add(PathOf(settings) +
              " has one of <ColorSetup/ICCProfiles> and <IccTransform> "
              "without the other");
        return;
    }
    // Past the test above both elements exist or neither does, so looking at one is enough.
    if (!iccProfiles)
        return;
    c.Attributes(iccProfiles, {});
    c.Children(iccProfiles, {{u"ICCProfile", 1, 3}});
    c.Attributes(transform, {});
    c.Children(transform, {{u"Profile", 1, 3}});
    const auto entries = iccProfiles.Children(u"ICCProfile");
    const auto profiles = transform.Children(u"Profile");
    // Different counts are reported but do not end the check, which is why the loop below has to
    // guard its index into the other list.
    if (entries.size() != profiles.size())
        c.Add(PathOf(transform) + " lists " + std::to_string(profiles.size()) +
              " profiles, <ICCProfiles> " + std::to_string(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        c.Attributes(entries[i], {u"sequence", u"profileId", u"friendlyName"});
        c.NoElementChildren(entries[i]);
        const auto sequence = c.Unsigned(entries[i], u"sequence");
        // Sequences count from 1 while the positions below count from 0: the second profile has
        // sequence 2 and position 1.
        if (sequence && *sequence != i + 1)
            c.Add(PathOf(entries[i]) + " " + std::to_string(i + 1) + " has sequence " +
                  std::to_string(*sequence) + " instead of " + std::to_string(i + 1));
        c.Guid(entries[i], u"profileId");
        // The index guard comes first because the transform may list fewer profiles. Missing names
        // read as empty, so two missing ones count as equal here; the attribute checks look at
        // presence.
        if (i < profiles.size() &&
            entries[i].AttributeOr(u"friendlyName", u"") != profiles[i].AttributeOr(u"name", u""))
            c.Add(PathOf(profiles[i]) + " " + std::to_string(i) +
                  " is named otherwise than its <ICCProfile>");
    }
    // A loop of its own, so that profiles beyond the number of <ICCProfile> entries are checked as
    // well.
    for (size_t i = 0; i < profiles.size(); ++i) {
        c.Attributes(profiles[i], {u"name", u"position"});
        c.NoElementChildren(profiles[i]);
        const auto position = c.Unsigned(profiles[i], u"position");
        if (position && *position != i)
            c.Add(PathOf(profiles[i]) + " " + std::to_string(i + 1) + " has position " +
                  std::to_string(*position) + " instead of " + std::to_string(i));
    }
}

void CheckColorSetup(Checker& c, const plat::XmlElement& colorSetup, const ProoferFacts16& proofer,
                     const Media16*& media) {
    const std::u16string workflow = colorSetup.AttributeOr(u"workflow", u"");
    // Any value but NotCalibrated counts as calibrated here, even an unknown one, and then
    // calibrationGuid belongs to the expected attributes. Whether the value itself is allowed is
    // left to the OneOf check below.
    const bool calibrated = workflow != u"NotCalibrated";
    if (calibrated)
        c.Attributes(colorSetup, {u"workflow", u"mediaType", u"inkType", u"friendlyName",
                                  u"calibrationGuid", u"controlStrip"});
    else
        c.Attributes(colorSetup,
                     {u"workflow", u"mediaType", u"inkType", u"friendlyName", u"controlStrip"});
    c.Children(colorSetup, {{u"ICCProfiles", 0, 1}});
    c.OneOf(colorSetup, u"workflow", {u"NotCalibrated", u"Calibrated", u"Certified"});
    c.Equals(colorSetup, u"controlStrip", u"on");
    c.Guid(colorSetup, u"calibrationGuid");
    // The nil GUID passes for every proofer. Another GUID must equal the one of the colour table,
    // so with a proofer that names no table only the nil GUID passes.
    if (const auto guid = colorSetup.Attribute(u"calibrationGuid");
        guid && *guid != kNilGuid && (!proofer.colorTableGuid || *guid != *proofer.colorTableGuid))
        c.Add(PathOf(colorSetup) + " calibrationGuid " + U8(*guid) +
              " is neither the nil GUID nor the GUID of the proofer's colour table");
    // `media` is the caller's pointer. It stays null when mediaType is missing or unknown, and the
    // caller then skips the resolution check; a wrong ink is reported but leaves the media set.
    if (const auto type = colorSetup.Attribute(u"mediaType")) {
        media = FindMedia(proofer, *type);
        if (!media)
            c.Add(PathOf(colorSetup) + " mediaType '" + U8(*type) +
                  "' is none of the proofer's media");
        else if (colorSetup.AttributeOr(u"inkType", u"") != media->ink)
            c.Add(PathOf(colorSetup) + " inkType '" + U8(colorSetup.AttributeOr(u"inkType", u"")) +
                  "' is not the ink of " + U8(*type));
    }
}

// Checks the "User" root of a UI request and its "type".
bool UiRoot(Checker& c, const plat::XmlElement& root, std::u16string_view type) {
    // False means the root has another name and its content cannot be judged. A wrong "type" is
    // only reported, and the caller goes on to the children.
    if (!c.Root(root, u"User"))
        return false;
    c.Attributes(root, {u"type"});
    c.Equals(root, u"type", type);
    return true;
}

}  // namespace

std::vector<Media16> Media16Of(const Capabilities& capabilities) {
    std::vector<Media16> result;
    // Capabilities without media configurations give an empty list, and every mediaType or colour
    // key is then reported as none of the proofer's media.
    for (const CapabilityEntry& entry :
         capabilities.mediaConfigurations.value_or(std::vector<CapabilityEntry>{})) {
        Media16 media;
        media.media = entry.Get(u"media").value_or(u"");
        media.ink = entry.Get(u"ink").value_or(u"");
        media.screening = entry.Get(u"screening").value_or(u"");
        if (auto text = entry.Get(u"resolution")) {
            ReadResolution(*text, media.x, media.y);
        } else {
            // Without a joint text the two parts are put into the same form: width 600 and height
            // 1200 become "600X1200". Without a height no X is added, so y keeps its default.
            const auto width = entry.Get(u"resWidth");
            const auto height = entry.Get(u"resHeight");
            ReadResolution(width.value_or(u"") + (height ? u"X" + *height : u""), media.x, media.y);
        }
        result.push_back(std::move(media));
    }
    return result;
}

Problems ProofRequest16(const plat::XmlElement& root, const ProoferFacts16& proofer,
                        RequestFacts& out) {
    Problems problems;
    // Facts left from an earlier request must not mix with this one. After a wrong root the caller
    // gets these defaults.
    out = RequestFacts{};
    if (!RootIs(root, u"ProofRequest", problems))
        return problems;
    const plat::XmlElement proof = root.FirstChild(u"Proof");
    const plat::XmlElement firstFile = proof ? proof.FirstChild(u"File") : plat::XmlElement();
    // Both marks are compared as text, and both must fit: a packetSize of "065536" already makes
    // the request pre-built. Mistakes elsewhere do not, so they are reported by the strict walk
    // below.
    const bool clientsOwn = proof && proof.AttributeOr(u"packetSize", u"") == u"65536" &&
                            firstFile && firstFile.AttributeOr(u"name", u"") == kFileName;
    out.hasProof = static_cast<bool>(proof);
    out.prebuilt = !clientsOwn;
    // Raw blocks need a "Proof" element to give their size. Without one raw stays false and the
    // packet size keeps its default of 65536.
    out.raw = proof && out.prebuilt;
    Checker c(problems, true);
    if (!clientsOwn) {
        // Pre-built: sent as the host wrote it; only its data is followed.
        out.prebuiltReason =
            proof ? "its <Proof> element is not one a client builds" : "it has no <Proof> element";
        // File names are taken in document order, and a "File" without a name is passed over, so
        // the list can be shorter than the number of elements.
        if (proof) {
            ReadPrebuiltProof(c, proof, out);
            for (const auto& file : proof.Children(u"File")) {
                if (auto name = file.Attribute(u"name"))
                    out.fileNames.push_back(*name);
            }
        }
        return problems;
    }
    c.Attributes(root, {u"Version", u"source", u"sourceVersion", u"station"});
    c.Equals(root, u"Version", u"2.0");
    c.Equals(root, u"source", u"Merisol");
    c.Children(root, {{u"ProofName", 1, 1}, {u"ProofSettings", 1, 1}, {u"Proof", 1, 1}});
    if (const auto name = root.FirstChild(u"ProofName")) {
        c.Attributes(name, {});
        c.NoElementChildren(name);
    }
    // Null until CheckColorSetup finds the media; each later use tests for that.
    const Media16* media = nullptr;
    if (const auto settings = root.FirstChild(u"ProofSettings")) {
        c.Attributes(settings, {u"copies", u"sheetTemplateGuid", u"scaleFactor"});
        c.Children(settings, {{u"ProofResolution", 1, 1},
                              {u"Caption", 1, 1},
                              {u"ColorSetup", 1, 1},
                              {u"IccTransform", 0, 1}});
        c.Unsigned(settings, u"copies");
        c.Guid(settings, u"sheetTemplateGuid");
        c.Double(settings, u"scaleFactor");
        if (const auto caption = settings.FirstChild(u"Caption"))
            CheckCaption(c, caption);
        // This has to come before the "ProofResolution" check, which compares with the media found
        // here. Fetching the elements by name makes the order independent of their order in the
        // document.
        if (const auto colorSetup = settings.FirstChild(u"ColorSetup")) {
            CheckColorSetup(c, colorSetup, proofer, media);
            CheckProfiles(c, settings, colorSetup);
        }
        if (const auto resolution = settings.FirstChild(u"ProofResolution")) {
            c.Attributes(resolution, {u"height", u"width", u"units"});
            c.NoElementChildren(resolution);
            c.Equals(resolution, u"units", u"dpi");
            const auto height = c.Unsigned(resolution, u"height");
            const auto width = c.Unsigned(resolution, u"width");
            // Width goes with x and height with y, each compared only if it could be read. A media
            // of 1500 by 749.6 wants width 1500 and height 750.
            if (media && ((height && *height != WholeDots(media->y)) ||
                          (width && *width != WholeDots(media->x))))
                c.Add(PathOf(resolution) + " is not the resolution of " + U8(media->media));
        }
    }
    // The guid field takes the media's name here, and the resolution is handed on unrounded.
    if (media)
        out.media = MediaResolution{media->media, media->x, media->y};
    c.Attributes(proof, {u"rasters", u"pixels", u"packetSize", u"invertColors"});
    c.Children(proof, {{u"File", 1, 1}});
    c.Equals(proof, u"invertColors", u"false");
    if (auto rasters = c.Unsigned(proof, u"rasters"))
        out.rasters = static_cast<uint32_t>(*rasters);
    if (auto pixels = c.Unsigned(proof, u"pixels"))
        out.pixels = static_cast<uint32_t>(*pixels);
    // An inch has 25.4 millimetres, which goes with the unit "mm". The call stands after rasters,
    // pixels and media are filled in, as it is handed `out` with them.
    CheckDataFile(c, firstFile, out, u"mm", 25.4, "");
    // The request counted as a client's own only because its first file has this name, so the
    // constant is what the document says.
    out.fileNames.push_back(std::u16string(kFileName));
    return problems;
}

Problems ScreenTilesRequest(const plat::XmlElement& root) {
    Problems problems;
    Checker c(problems, true);
    // Under another root there is nothing to compare, so only the root's problem goes back.
    if (!UiRoot(c, root, u"requestScreenTiles"))
        return problems;
    c.Children(root, {{u"RequestScreenTiles", 1, 1}});
    if (const auto request = root.FirstChild(u"RequestScreenTiles")) {
        c.Attributes(request, {u"TileSet"});
        c.NoElementChildren(request);
        c.Equals(request, u"TileSet", u"Default");
    }
    return problems;
}

Problems ColorTableRequest(const plat::XmlElement& root, const ProoferFacts16& proofer) {
    Problems problems;
    Checker c(problems, true);
    if (!UiRoot(c, root, u"requestColorTable"))
        return problems;
    c.Children(root, {{u"RequestColorTable", 1, 1}, {u"ColorKey", 1, 1}});
    if (const auto request = root.FirstChild(u"RequestColorTable")) {
        c.Attributes(request, {u"DCPType"});
        c.NoElementChildren(request);
        c.OneOf(request, u"DCPType", {u"PCT", u"Calibration"});
    }
    if (const auto key = root.FirstChild(u"ColorKey")) {
        c.Attributes(key, {u"media", u"ink", u"resolution", u"screening", u"spectrophotometer"});
        c.NoElementChildren(key);
        c.Equals(key, u"spectrophotometer", u"");
        const Media16* media = FindMedia(proofer, key.AttributeOr(u"media", u""));
        // Ink, screening and resolution must equal the media's own texts, the resolution in its
        // rounded form such as "1500X1500". One problem covers all three and spells out the key
        // that was expected.
        if (!media)
            c.Add(PathOf(key) + " media '" + U8(key.AttributeOr(u"media", u"")) +
                  "' is none of the proofer's media");
        else if (key.AttributeOr(u"ink", u"") != media->ink ||
                 key.AttributeOr(u"screening", u"") != media->screening ||
                 key.AttributeOr(u"resolution", u"") != ResolutionKey(*media))
            c.Add(PathOf(key) + " is not the colour key of " + U8(media->media) + " (ink '" +
                  U8(media->ink) + "', resolution '" + U8(ResolutionKey(*media)) +
                  "', screening '" + U8(media->screening) + "')");
    }
    return problems;
}

}  // namespace sim::checks
