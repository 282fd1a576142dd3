/*
 * Turns a host's proof request and the job's inputs into the protocol-16 XML document. Build
 * writes the general settings, settles the media resolution, and then has the caption, the colour
 * setup with its profiles and the proof itself appended. That one resolution serves the settings,
 * the clip rectangle and the image resolution, so they agree. A value that is refused throws, and
 * the caller's document is replaced only after the last step, so a failure leaves it as it was.
 */
#include "jobs/ProofRequestDocument16.h"

#include <algorithm>
#include <array>

#include "frame/Exception.h"
#include "frame/Logging.h"
#include "jobs/DocumentWriter.h"
#include "jobs/ProfileIds.h"
#include "jobs/ProofRequestCommon.h"

namespace {

constexpr double kMillimetresPerInch = 25.4;

std::u16string_view WorkflowText(TavrinWorkflow in_eWorkflow) {
    static constexpr std::array<std::u16string_view, 3> kNames = {u"NotCalibrated", u"Calibrated",
                                                                  u"Certified"};
    // The enum value is the index, so the names must stay in the enum's order. As unsigned, a
    // negative value such as -1 becomes 4294967295, and the one comparison catches it as well.
    const auto nIndex = static_cast<uint32_t>(in_eWorkflow);
    if (nIndex >= kNames.size()) {
        LOG_ERROR(u"Unknown workflow type");
        throw TAVRIN_EXCEPTION(ERR_UNKNOWN_WORKFLOW);
    }
    return kNames[nIndex];
}

// A media resolution rounded to whole dots ("ProofResolution").
uint32_t WholeDots(double in_dValue) {
    // The cast cuts after a half was added, so 2539.6 gives 2540. The cap keeps a huge value
    // within the cast's range; CheckRequestedResolution has already refused zero, negative and
    // non-finite values.
    return static_cast<uint32_t>(std::min(in_dValue + 0.5, 4294967295.0));
}

// Holds references to the request and inputs, not copies, so both must outlive the builder; it is
// made for a single Build call.
class CRequestBuilder16 {
  public:
    CRequestBuilder16(const CProofRequest& in_request, const ProofRequestInputs16& in_inputs)
        : m_r(in_request), m_in(in_inputs) {}

    ProofRequestFiles16 Build(plat::XmlDocument& io_document);

  private:
    void Caption(plat::XmlElement& io_settings);
    void ColorSetup(plat::XmlElement& io_settings);
    void Profiles(plat::XmlElement& io_settings, plat::XmlElement& io_colorSetup);
    void Proof(plat::XmlElement& io_root, const MediaResolution& in_media);

    const CProofRequest& m_r;
    const ProofRequestInputs16& m_in;
    CDocumentWriter m_w;
};

void CRequestBuilder16::Caption(plat::XmlElement& io_settings) {
    const CCaptionSettings& c = m_r.CaptionSettings;
    plat::XmlElement caption = io_settings.AppendChild(u"Caption");
    m_w.Bool(caption, u"showCaption", c.ShowCaption);
    m_w.Bool(caption, u"jobName", c.ShowProofName);
    m_w.Bool(caption, u"prooferName", c.ShowProoferName);
    m_w.Bool(caption, u"mediaType", c.ShowMediaConfig);
    m_w.Bool(caption, u"proofCreationTime", c.ShowProofCreationTime);
    m_w.Bool(caption, u"calibrationCheckTime", c.ShowCalibrationTime);
    m_w.Bool(caption, u"iccProfiles", c.ShowProfiles);
    // The attribute appears only when there are notes, while the element's text is set in both
    // cases.
    if (!c.UserNotes.empty())
        m_w.Bool(caption, u"userNotes", true);
    m_w.ElementText(caption, c.UserNotes);
}

void CRequestBuilder16::ColorSetup(plat::XmlElement& io_settings) {
    const CColorSettings& c = m_r.ColorSettings;
    const std::u16string_view sWorkflow = WorkflowText(c.Workflow);
    plat::XmlElement colorSetup = io_settings.AppendChild(u"ColorSetup");
    m_w.Text(colorSetup, u"workflow", sWorkflow);
    m_w.Text(colorSetup, u"mediaType", m_in.sMedia);
    m_w.Text(colorSetup, u"inkType", m_in.sInk);
    m_w.Text(colorSetup, u"friendlyName", c.DFEConfig.Name);
    // NotCalibrated leaves the attribute out altogether instead of sending a nil GUID.
    if (c.Workflow != TavrinWorkflow::NotCalibrated)
        m_w.Guid(colorSetup, u"calibrationGuid", m_in.calibrationGuid);
    m_w.Text(colorSetup, u"controlStrip", u"on");
    // Needs both elements, because each profile is entered twice: under "IccTransform" in the
    // settings and under "ICCProfiles" in the colour setup.
    Profiles(io_settings, colorSetup);
}

void CRequestBuilder16::Profiles(plat::XmlElement& io_settings, plat::XmlElement& io_colorSetup) {
    const CColorSettings& c = m_r.ColorSettings;
    // Points into the request's own strings, which stay alive and unchanged while the document is
    // built.
    std::vector<const std::u16string*> paths;
    // Source, target, device link is the order in which the profiles are numbered; an empty path
    // is skipped and leaves no gap.
    for (const CProfileSettings* p : {&c.SourceProfile, &c.TargetProfile, &c.DeviceLink}) {
        if (!p->ProfilePath.empty())
            paths.push_back(&p->ProfilePath);
    }
    plat::XmlElement iccProfiles;
    plat::XmlElement transform;
    // Without profiles neither list element is written. The two handles then stay empty, and the
    // loop below, having no paths, does not touch them.
    if (!paths.empty()) {
        iccProfiles = io_colorSetup.AppendChild(u"ICCProfiles");
        transform = io_settings.AppendChild(u"IccTransform");
    }
    // Made also without profiles, as for every request of this library.
    const CProfileIds ids;
    // The same order is counted from 0 in "position" and from 1 in "sequence". With only a target
    // profile and a device link, the target gets 0 and 1, the device link 1 and 2.
    for (uint32_t i = 0; i < paths.size(); ++i) {
        const std::u16string& sPath = *paths[i];
        // An unreadable profile throws here and ends the whole request; a profile without an
        // identifier goes on with a nil GUID.
        const plat::GUID id = ids.Read(sPath);
        const std::u16string sName = FriendlyProfileName(sPath);
        plat::XmlElement profile = transform.AppendChild(u"Profile");
        m_w.Text(profile, u"name", sName);
        m_w.Number(profile, u"position", i);
        plat::XmlElement iccProfile = iccProfiles.AppendChild(u"ICCProfile");
        m_w.Number(iccProfile, u"sequence", i + 1);
        m_w.Guid(iccProfile, u"profileId", id);
        m_w.Text(iccProfile, u"friendlyName", sName);
    }
}

void CRequestBuilder16::Proof(plat::XmlElement& io_root, const MediaResolution& in_media) {
    const CProofSettings& p = m_r.ProofSettings;
    plat::XmlElement proof = io_root.AppendChild(u"Proof");
    m_w.Number(proof, u"rasters", p.ImageHeightPixels);
    m_w.Number(proof, u"pixels", p.ImageWidthPixels);
    m_w.Number(proof, u"packetSize", m_in.nPacketSize);
    m_w.Bool(proof, u"invertColors", false);
    plat::XmlElement file = proof.AppendChild(u"File");
    // The same constant is returned by Build in fileNames, so the document and the caller use one
    // name for the data.
    m_w.Text(file, u"name", kProtocol16FileName);
    m_w.Text(file, u"type", u"iprf");
    plat::XmlElement clip = file.AppendChild(u"ClipRect");
    m_w.Text(clip, u"top", u"0");
    m_w.Text(clip, u"left", u"0");
    // Pixels times 25.4 divided by dots per inch gives millimetres: 10000 rasters at 2540 dpi make
    // 100 mm. The divisor is positive because Build checked the media first.
    m_w.Double(clip, u"bottom",
               static_cast<double>(p.ImageHeightPixels) * kMillimetresPerInch / in_media.dHeight,
               u"ClipRect.bottom");
    m_w.Double(clip, u"right",
               static_cast<double>(p.ImageWidthPixels) * kMillimetresPerInch / in_media.dWidth,
               u"ClipRect.right");
    m_w.Text(clip, u"units", u"mm");
    plat::XmlElement resolution = file.AppendChild(u"ImageResolution");
    m_w.Double(resolution, u"height", in_media.dHeight, u"ImageResolution.height");
    m_w.Double(resolution, u"width", in_media.dWidth, u"ImageResolution.width");
    m_w.Text(resolution, u"units", u"dpi");
    plat::XmlElement size = file.AppendChild(u"ImageSize");
    m_w.Number(size, u"rasters", p.ImageHeightPixels);
    m_w.Number(size, u"pixels", p.ImageWidthPixels);
}

ProofRequestFiles16 CRequestBuilder16::Build(plat::XmlDocument& io_document) {
    const CProofSettings& p = m_r.ProofSettings;
    plat::XmlDocument document = plat::XmlDocument::Create(u"ProofRequest");
    plat::XmlElement root = document.Root();
    m_w.Text(root, u"Version", u"2.0");
    m_w.Text(root, u"source", u"Merisol");
    m_w.Text(root, u"sourceVersion", m_r.DFEVersion);
    m_w.Text(root, u"station", m_r.DFEName);
    plat::XmlElement name = root.AppendChild(u"ProofName");
    m_w.ElementText(name, m_r.ProofName);

    plat::XmlElement settings = root.AppendChild(u"ProofSettings");
    m_w.Number(settings, u"copies", p.Copies);
    m_w.Guid(settings, u"sheetTemplateGuid", p.LayoutGuid);
    // The document has one scale factor for two settings: the width's, unless it is exactly 1.0,
    // then the height's. Width 1.0 and height 0.5 give 0.5; width 0.8 and height 1.0 give 0.8. The
    // field name passed along follows the same choice.
    const bool bWidthIsOne = p.ScaleFactorWidth == 1.0;
    m_w.Double(
        settings, u"scaleFactor", bWidthIsOne ? p.ScaleFactorHeight : p.ScaleFactorWidth,
        bWidthIsOne ? u"ProofSettings.ScaleFactorHeight" : u"ProofSettings.ScaleFactorWidth");

    ProofRequestFiles16 files;
    // Throws when the configuration was not found. The value is kept in the result too, so the
    // caller gets the resolution the document was built with.
    files.mediaResolution = m_in.mediaResolution.Get();
    const MediaResolution& media = files.mediaResolution;
    // Must precede WholeDots and Proof, which convert and divide by these values without checks of
    // their own.
    CheckRequestedResolution(p, media);
    plat::XmlElement proofResolution = settings.AppendChild(u"ProofResolution");
    m_w.Number(proofResolution, u"height", WholeDots(media.dHeight));
    m_w.Number(proofResolution, u"width", WholeDots(media.dWidth));
    m_w.Text(proofResolution, u"units", u"dpi");
    Caption(settings);
    ColorSetup(settings);

    Proof(root, media);
    files.bDescribesData = true;
    files.fileNames = {kProtocol16FileName};
    // The local document replaces the caller's only here, when no step that can refuse a value is
    // left.
    io_document = std::move(document);
    return files;
}

}  // namespace

ProofRequestFiles16 BuildProofRequestDocument16(const CProofRequest& in_request,
                                                const ProofRequestInputs16& in_inputs,
                                                plat::XmlDocument& io_document, bool in_bPrebuilt) {
    // A pre-built request keeps the document the caller passed in and gets a default result; the
    // request's fields are not checked here.
    if (in_bPrebuilt)
        return {};
    return CRequestBuilder16(in_request, in_inputs).Build(io_document);
}
