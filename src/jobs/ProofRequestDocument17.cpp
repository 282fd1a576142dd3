/*
 * Writes a proof request record into an XML tree in one fixed pass, from the root's attributes
 * through the settings and colour set-up to the dictionary and, for a document built here, the
 * data files. CRequestBuilder holds references to the record and the inputs and one writer; Build
 * runs the steps in order and hands them the element to fill. Elements reached by FindOrCreate are
 * reused from a host's document, while the profile, library and spot colour lists are removed and
 * written anew. A refusal leaves as an exception, and io_document may then be partly filled.
 */
#include "jobs/ProofRequestDocument17.h"

#include <array>
#include <cmath>
#include <utility>

#include "frame/Exception.h"
#include "frame/Logging.h"
#include "jobs/DocumentWriter.h"
#include "jobs/ProfileIds.h"
#include "jobs/ProofRequestCommon.h"
#include "support/Base64Coder.h"

namespace {

// Throws CException `code` after an Error line; parameter 0 is `param` when given.
[[noreturn]] void Refuse(uint32_t in_nCode, std::u16string_view in_sLog,
                         std::u16string_view in_sParam = {}) {
    LOG_ERROR(in_sLog);
    CException e = TAVRIN_EXCEPTION(in_nCode);
    // The enumeration refusals pass no parameter, so their exception carries the code alone and
    // the reason is found in the log line.
    if (!in_sParam.empty())
        e.SetParam(0, in_sParam);
    throw e;
}

// A two-way choice without a refusal: every value other than Inches gives "mm".
std::u16string_view UnitsText(TavrinUnits in_eUnits) {
    return in_eUnits == TavrinUnits::Inches ? u"in" : u"mm";
}

// The text of an enumeration value: names[value], else the refusal with its code.
template <class Enum, size_t N>
std::u16string_view EnumText(Enum in_eValue, const std::array<std::u16string_view, N>& in_names,
                             uint32_t in_nCode, std::u16string_view in_sLog) {
    // The unsigned cast lets one comparison cover both ends of the range: a value of -1 would
    // become 4294967295 and be refused like any other index from N up.
    const auto nIndex = static_cast<uint32_t>(in_eValue);
    if (nIndex >= N)
        Refuse(in_nCode, in_sLog);
    return in_names[nIndex];
}

// The position in the array is the enumeration's value, so the order of the names must follow it:
// 1 gives "raster", 3 is refused.
std::u16string_view OverprintText(TavrinOverprint in_eValue) {
    static constexpr std::array<std::u16string_view, 3> kNames = {u"none", u"raster", u"vector"};
    return EnumText(in_eValue, kNames, ERR_UNKNOWN_OVERPRINT, u"Unknown overprint handling");
}

// Positions must match the enumeration here too: 2 gives "relativeColorimetric", 5 is refused.
std::u16string_view IntentText(TavrinRenderingIntent in_eValue) {
    static constexpr std::array<std::u16string_view, 5> kNames = {
        u"none", u"perceptual", u"relativeColorimetric", u"saturation", u"absoluteColorimetric"};
    return EnumText(in_eValue, kNames, ERR_UNKNOWN_RENDERING_INTENT, u"Unknown rendering intent");
}

// Workstyles other than None (which writes no imposition).
std::u16string_view WorkstyleText(TavrinWorkstyle in_eValue) {
    // Position 0 is "single", so None has no text in this table; Imposition must return before the
    // call when the workstyle is None.
    static constexpr std::array<std::u16string_view, 5> kNames = {u"single", u"turn", u"tumble",
                                                                  u"perfector", u"sheetwise"};
    return EnumText(in_eValue, kNames, ERR_UNKNOWN_IMPOSITION, u"Unknown imposition setting");
}

// Keeps references, not copies: the request and the inputs must outlive the builder.
class CRequestBuilder {
  public:
    CRequestBuilder(const CProofRequest& in_request, const ProofRequestInputs17& in_inputs)
        : m_r(in_request), m_in(in_inputs) {}

    ProofRequestFiles17 Build(plat::XmlDocument& io_document, bool in_bPrebuilt);

  private:
    plat::XmlElement Root(plat::XmlDocument& io_document, bool in_bPrebuilt);
    void ProofName(plat::XmlElement& io_root);
    void ProofSettings(plat::XmlElement& io_settings);
    void Caption(plat::XmlElement& io_settings);
    void ColorSetup(plat::XmlElement& io_colorSetup);
    void Profiles(plat::XmlElement& io_colorSetup);
    void SpotColorLibraries(plat::XmlElement& io_colorSetup);
    void SpotColors(plat::XmlElement& io_colorSetup);
    void Imposition(plat::XmlElement& io_settings);
    void Dictionary(plat::XmlElement& io_root);
    ProofRequestFiles17 Proof(plat::XmlElement& io_root);
    uint32_t NumberOfFiles() const;

    const CProofRequest& m_r;
    const ProofRequestInputs17& m_in;
    CDocumentWriter m_w;
};

// Settles which root is filled: a new document's, the host's own, or a replacement when the host's
// root is missing or has another name. The source attributes go only on a root made here, so those
// of a host's root stay; the station and the attempts are written in each case.
plat::XmlElement CRequestBuilder::Root(plat::XmlDocument& io_document, bool in_bPrebuilt) {
    plat::XmlElement root;
    bool bCreated = false;
    // A host document that is empty takes this branch as well, yet Build goes on treating it as
    // pre-built and writes no "Proof" element for it.
    if (!in_bPrebuilt || !io_document) {
        io_document = plat::XmlDocument::Create(u"ProofRequest");
        root = io_document.Root();
        bCreated = true;
    } else {
        root = io_document.Root();
        if (!root || root.Name() != u"ProofRequest") {
            root = io_document.ReplaceRoot(u"ProofRequest");
            bCreated = true;
        }
    }
    if (bCreated) {
        m_w.Text(root, u"source", m_r.DFEClass);
        m_w.Text(root, u"sourceVersion", m_r.DFEVersion);
    }
    m_w.Text(root, u"station", m_r.DFEName);
    m_w.Number(root, u"numberAdditionalAttempts", m_in.nAdditionalAttempts);
    return root;
}

// The proof's name is the text of the element; what identifies the proof and its place in the
// workflow is written as attributes.
void CRequestBuilder::ProofName(plat::XmlElement& io_root) {
    plat::XmlElement name = io_root.FindOrCreate(u"ProofName");
    m_w.Text(name, u"pdfId", m_r.PDFId);
    m_w.Guid(name, u"workflowId", m_r.WorkflowId);
    m_w.Number(name, u"elementIndex", m_r.ElementIndex);
    m_w.ElementText(name, m_r.ProofName);
}

void CRequestBuilder::ProofSettings(plat::XmlElement& io_settings) {
    const CProofSettings& p = m_r.ProofSettings;
    // The last argument is the record field that the refusal of a non-finite value names: "Invalid
    // ProofSettings.ScaleFactorWidth".
    m_w.Double(io_settings, u"scaleFactorWidth", p.ScaleFactorWidth,
               u"ProofSettings.ScaleFactorWidth");
    m_w.Double(io_settings, u"scaleFactorHeight", p.ScaleFactorHeight,
               u"ProofSettings.ScaleFactorHeight");
    m_w.Number(io_settings, u"copies", p.Copies);
    m_w.Guid(io_settings, u"layoutGuid", p.LayoutGuid);
    m_w.Text(io_settings, u"language", m_in.sLanguage);
}

void CRequestBuilder::Caption(plat::XmlElement& io_settings) {
    const CCaptionSettings& c = m_r.CaptionSettings;
    plat::XmlElement caption = io_settings.FindOrCreate(u"Caption");
    m_w.Bool(caption, u"showCaption", c.ShowCaption);
    m_w.Bool(caption, u"jobName", c.ShowProofName);
    m_w.Bool(caption, u"prooferName", c.ShowProoferName);
    m_w.Bool(caption, u"dfeInfo", c.ShowDFEInfo);
    m_w.Bool(caption, u"pdfId", c.ShowPDFId);
    m_w.Bool(caption, u"mediaType", c.ShowMediaConfig);
    m_w.Bool(caption, u"proofCreationTime", c.ShowProofCreationTime);
    m_w.Bool(caption, u"calibrationCheckTime", c.ShowCalibrationTime);
    m_w.Bool(caption, u"iccProfiles", c.ShowProfiles);
    m_w.Bool(caption, u"dfeConfigName", c.ShowDFEConfigName);
    // Derived from the text rather than from a setting of its own: a note of one character gives
    // true, an empty one false.
    m_w.Bool(caption, u"userNotes", !c.UserNotes.empty());
    m_w.ElementText(caption, c.UserNotes);
}

void CRequestBuilder::ColorSetup(plat::XmlElement& io_colorSetup) {
    const CColorSettings& c = m_r.ColorSettings;
    // A constant: the record is not asked for its workflow here.
    m_w.Text(io_colorSetup, u"workflow", u"Calibrated");
    m_w.Guid(io_colorSetup, u"mediaConfigurationGuid", c.MediaConfigGuid);
    m_w.Text(io_colorSetup, u"dfeConfigName", c.DFEConfig.Name);
    m_w.Bool(io_colorSetup, u"dfeConfigIsModifiedFromSaved",
             c.DFEConfig.SettingsModifiedFromSavedValues);
    m_w.Number(io_colorSetup, u"dfeConfigLastModified", c.DFEConfig.LastModified);
    m_w.Bool(io_colorSetup, u"graphicsBlackAsBlackOnly", c.GraphicsBlackAsBlackOnly);
    m_w.Bool(io_colorSetup, u"imageBlackAsBlackOnly", c.ImageBlackAsBlackOnly);
    // An unknown value throws here, before Profiles runs, so the profile component has not been
    // made by then.
    m_w.Text(io_colorSetup, u"overprintHandling", OverprintText(c.OverprintHandling));
}

// Keeps those of the three profiles that have a path and writes each with the identifier read from
// its file. The sequence counts the kept ones only: without a source profile, the target gets 0
// and the device link 1.
void CRequestBuilder::Profiles(plat::XmlElement& io_colorSetup) {
    // The list is appended below, not merged. Without the removal a pre-built document would end
    // up with two lists, or keep its old one when the record names no profile.
    io_colorSetup.Find(u"ICCProfiles").Remove();
    const CColorSettings& c = m_r.ColorSettings;
    std::vector<const CProfileSettings*> profiles;
    // The order of this list is the order in the document. The pointers lead into the record,
    // which outlives this call.
    for (const CProfileSettings* p : {&c.SourceProfile, &c.TargetProfile, &c.DeviceLink}) {
        if (!p->ProfilePath.empty())
            profiles.push_back(p);
    }
    // Stays an empty element when no profile was kept; the loop below then does not run, so
    // nothing is appended to it.
    plat::XmlElement list;
    if (!profiles.empty())
        list = io_colorSetup.AppendChild(u"ICCProfiles");
    // Made also without profiles: every protocol-17 proof needs the component.
    const CProfileIds ids;
    for (uint32_t i = 0; i < profiles.size(); ++i) {
        const CProfileSettings& p = *profiles[i];
        // Read before the child is appended: when the read throws, no "ICCProfile" without an
        // identifier has been added.
        const plat::GUID id = ids.Read(p.ProfilePath);
        plat::XmlElement profile = list.AppendChild(u"ICCProfile");
        m_w.Number(profile, u"sequence", i);
        m_w.Guid(profile, u"profileId", id);
        m_w.Text(profile, u"friendlyName", FriendlyProfileName(p.ProfilePath));
        m_w.Text(profile, u"renderingIntent", IntentText(p.RenderingIntent));
    }
}

void CRequestBuilder::SpotColorLibraries(plat::XmlElement& io_colorSetup) {
    io_colorSetup.Find(u"SpotColorLibraries").Remove();
    const auto& libraries = m_r.ColorSettings.SpotColorLibraries;
    // The host's list is already gone at this point, so an empty list in the record means no
    // "SpotColorLibraries" element at all.
    if (libraries.empty())
        return;
    plat::XmlElement list = io_colorSetup.AppendChild(u"SpotColorLibraries");
    for (uint32_t i = 0; i < libraries.size(); ++i) {
        // The log line gives the position counted from 0, which the exception lacks: an empty
        // second library is logged as [1].
        if (libraries[i].Name.empty()) {
            LOG_ERROR(u"Empty color library [", i, u"]");
            throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, u"empty color library");
        }
        plat::XmlElement library = list.AppendChild(u"SpotColorLibrary");
        m_w.Number(library, u"sequence", i);
        m_w.Text(library, u"spotColorLibrary", libraries[i].Name);
        m_w.Number(library, u"lastModified", libraries[i].LastModified);
    }
}

// Replaces the host's list as SpotColorLibraries does, but writes no sequence number: the order of
// the elements alone keeps the record's order.
void CRequestBuilder::SpotColors(plat::XmlElement& io_colorSetup) {
    io_colorSetup.Find(u"SpotColors").Remove();
    const auto& colors = m_r.ColorSettings.SpotColors;
    if (colors.empty())
        return;
    plat::XmlElement list = io_colorSetup.AppendChild(u"SpotColors");
    for (uint32_t i = 0; i < colors.size(); ++i) {
        // Only the name is required; the value is passed to the writer unchecked.
        if (colors[i].Name.empty()) {
            LOG_ERROR(u"Empty color [", i, u"]");
            throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, u"empty color");
        }
        plat::XmlElement color = list.AppendChild(u"SpotColor");
        m_w.Text(color, u"name", colors[i].Name);
        m_w.Text(color, u"value", colors[i].Value);
    }
}

void CRequestBuilder::Imposition(plat::XmlElement& io_settings) {
    const CImpositionSettings& s = m_r.ImpositionSettings;
    // Returns before the element is looked for, so an "Imposition" already in a pre-built document
    // is left as it is.
    if (s.Workstyle == TavrinWorkstyle::None)
        return;
    plat::XmlElement imposition = io_settings.FindOrCreate(u"Imposition");
    m_w.Text(imposition, u"workstyle", WorkstyleText(s.Workstyle));
    m_w.Text(imposition, u"surfaceJobId", s.SurfaceJobId);
    m_w.Number(imposition, u"surfaceSignature", s.SurfaceSignature);
    // The number becomes letters: side 1 is written as "B", side 27 as "BB".
    m_w.Text(imposition, u"surfaceSide", SurfaceSideLetters(s.SurfaceSide));
    m_w.Double(imposition, u"sheetCenterX", s.SheetCenterX, u"ImpositionSettings.SheetCenterX");
    m_w.Double(imposition, u"sheetCenterY", s.SheetCenterY, u"ImpositionSettings.SheetCenterY");
    m_w.Text(imposition, u"sheetCenterUnits", UnitsText(s.SheetCenterUnits));
}

// Appends the entries in the record's order without looking keys up, so equal keys give separate
// "Entry" elements. The "Dictionary" element is written even when there are no entries.
void CRequestBuilder::Dictionary(plat::XmlElement& io_root) {
    plat::XmlElement dictionary = io_root.AppendChild(u"Dictionary");
    for (const CJobTicketEntry& entry : m_r.JobTicketEntries) {
        plat::XmlElement e = dictionary.AppendChild(u"Entry");
        m_w.Text(e, u"key", entry.Key);
        m_w.Text(e, u"type", entry.Type);
        m_w.Text(e, u"value", entry.Value);
    }
}

// Separations matters for a halftone proof only; otherwise the answer is 1 whatever the record
// holds. A halftone proof with 4 separations gives 4 files.
uint32_t CRequestBuilder::NumberOfFiles() const {
    if (!m_in.bHalftone)
        return 1;
    const uint32_t n = m_r.ProofSettings.Separations;
    // Both values must be stopped here, because the result sizes the reservation and drives the
    // loop in Proof: 0 would describe no file, and the not-given mark would count as 4294967295
    // files.
    if (n == 0 || n == kSeparationsNotGiven)
        Refuse(ERR_INVALID_ARGUMENT, u"Invalid separations", u"Invalid separations");
    return n;
}

// Describes the data: the raster size, the packet size and one "File" element for each name
// returned. The files differ in their names only; clip rectangle, resolution and size are the same
// for all of them.
ProofRequestFiles17 CRequestBuilder::Proof(plat::XmlElement& io_root) {
    const CProofSettings& p = m_r.ProofSettings;
    ProofRequestFiles17 files;
    files.bDescribesData = true;
    plat::XmlElement proof = io_root.AppendChild(u"Proof");
    m_w.Number(proof, u"rasters", p.ImageHeightPixels);
    m_w.Number(proof, u"pixels", p.ImageWidthPixels);
    m_w.Number(proof, u"packetSize", m_in.nPacketSize);
    m_w.Double(proof, u"cellOffsetTop", p.CellOffsetTop, u"ProofSettings.CellOffsetTop");
    m_w.Double(proof, u"cellOffsetLeft", p.CellOffsetLeft, u"ProofSettings.CellOffsetLeft");
    m_w.Text(proof, u"cellOffsetUnits", UnitsText(p.CellOffsetUnits));
    // Looked up once and kept in the result, so the caller gets the same resolution that the
    // document states.
    files.mediaResolution = m_in.mediaResolution.Get();
    const MediaResolution& media = files.mediaResolution;

    // Both checks run before the first "File" is appended. When the separations and the resolution
    // are both wrong, the separations are the ones reported.
    const uint32_t nFiles = NumberOfFiles();
    // The requested resolution is only compared; the divisions and the "ImageResolution" elements
    // below use the media's.
    CheckRequestedResolution(p, media);
    files.fileNames.reserve(nFiles);
    for (uint32_t i = 0; i < nFiles; ++i) {
        plat::XmlElement file = proof.AppendChild(u"File");
        // The element's name is taken from the returned list, so document and caller cannot
        // disagree: index 0 is "image0.iprf" in both.
        files.fileNames.push_back(DataFileName(i));
        m_w.Text(file, u"name", files.fileNames.back());
        m_w.Text(file, u"type", u"iprf");
        plat::XmlElement clip = file.AppendChild(u"ClipRect");
        m_w.Text(clip, u"top", u"0");
        m_w.Text(clip, u"left", u"0");
        // Dots divided by dots per inch give inches: 7200 rasters at 2400 give a bottom of 3. A
        // quotient that is not finite would be refused under the name "ClipRect.bottom".
        m_w.Double(clip, u"bottom", static_cast<double>(p.ImageHeightPixels) / media.dHeight,
                   u"ClipRect.bottom");
        m_w.Double(clip, u"right", static_cast<double>(p.ImageWidthPixels) / media.dWidth,
                   u"ClipRect.right");
        m_w.Text(clip, u"units", u"in");
        plat::XmlElement resolution = file.AppendChild(u"ImageResolution");
        m_w.Double(resolution, u"height", media.dHeight, u"ImageResolution.height");
        m_w.Double(resolution, u"width", media.dWidth, u"ImageResolution.width");
        m_w.Text(resolution, u"units", u"dpi");
        plat::XmlElement size = file.AppendChild(u"ImageSize");
        m_w.Number(size, u"rasters", p.ImageHeightPixels);
        m_w.Number(size, u"pixels", p.ImageWidthPixels);
    }
    return files;
}

// Parents are found or made before the steps that fill them, and "Proof" comes last.
ProofRequestFiles17 CRequestBuilder::Build(plat::XmlDocument& io_document, bool in_bPrebuilt) {
    plat::XmlElement root = Root(io_document, in_bPrebuilt);
    ProofName(root);
    plat::XmlElement settings = root.FindOrCreate(u"ProofSettings");
    ProofSettings(settings);
    Caption(settings);
    plat::XmlElement colorSetup = settings.FindOrCreate(u"ColorSetup");
    ColorSetup(colorSetup);
    Profiles(colorSetup);
    SpotColorLibraries(colorSetup);
    SpotColors(colorSetup);
    Imposition(settings);
    // The ticket file is read and encoded only when the record names one; otherwise a "jobTicket"
    // of the host's stays untouched.
    if (!m_r.JobTicketFile.empty())
        m_w.Text(root, u"jobTicket", CBase64Encoder().EncodeFileToString(m_r.JobTicketFile));
    Dictionary(root);
    // The empty result says bDescribesData false. Separations and requested resolution are not
    // checked on this path, since only Proof does that.
    if (in_bPrebuilt)
        return {};
    return Proof(root);
}

}  // namespace

ProofRequestFiles17 BuildProofRequestDocument17(const CProofRequest& in_request,
                                                const ProofRequestInputs17& in_inputs,
                                                plat::XmlDocument& io_document, bool in_bPrebuilt) {
    return CRequestBuilder(in_request, in_inputs).Build(io_document, in_bPrebuilt);
}

// Takes the lowest digit first and puts each further one in front. For 28: 28 % 26 = 2 gives "C",
// 28 / 26 = 1 gives "B" before it, and the next division gives 0, so the result is "BC". The test
// stands at the end of the loop so that 0 still yields "A".
std::u16string SurfaceSideLetters(uint32_t in_nSide) {
    std::u16string sLetters;
    do {
        sLetters.insert(sLetters.begin(), static_cast<char16_t>(u'A' + in_nSide % 26));
        in_nSide /= 26;
    } while (in_nSide != 0);
    return sLetters;
}

std::u16string DataFileName(uint32_t in_nIndex) {
    plat::WLine name;
    name << u"image" << in_nIndex << u".iprf";
    return name.str();
}
