// The conversions of the public ProofRequest layouts into CProofRequest.
//
// One template reads every layout through its C struct; what a layout carries is decided by
// the fields its struct has, and the assertions below pin that to the table of layouts so a
// field cannot be dropped silently.
#include "frame/ProofRequest.h"

#include <cstring>
#include <span>
#include <string>

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"

namespace {

// A list of the host's record: count elements at pointer. A count above 0 with a null
// pointer is refused, naming the field.
template <class T>
std::span<const T> HostList(uint32_t in_nCount, const T* in_pFirst, const char* in_szField) {
    if (in_nCount == 0)
        return {};
    if (!in_pFirst)
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, std::string("NULL ") + in_szField);
    return {in_pFirst, in_nCount};
}

// A boolean of the host's record is one byte that may hold any value; any non-zero byte is
// true (reading it as a C++ bool would be undefined for values other than 0 and 1).
bool HostFlag(const bool& in_flag) {
    unsigned char byte = 0;
    std::memcpy(&byte, &in_flag, 1);
    return byte != 0;
}

std::u16string HostText(const char16_t* in_pText) {
    return plat::U16FromPtr(in_pText);
}

template <class S>
concept HasBitsPerSample = requires(const S& s) {
    s.BitsPerSample;
};
template <class S>
concept HasSeparations = requires(const S& s) {
    s.Separations;
};
template <class S>
concept HasResolution = requires(const S& s) {
    s.ResolutionWidth;
    s.ResolutionHeight;
    s.ResolutionUnits;
};
template <class R>
concept HasWorkflowItem = requires(const R& r) {
    r.WorkflowId;
    r.ElementIndex;
    r.nJobTicketEntries;
    r.pJobTicketEntries;
};
template <class R>
concept HasJobTicketFile = requires(const R& r) {
    r.JobTicketFile;
};

// The forms of the proof settings: A lacks bits per sample, separations and resolution;
// B adds bits per sample; C the resolution (the 4 bytes after BitsPerSample are not read);
// D the separations.
static_assert(!HasBitsPerSample<ProofSettingsA> && !HasResolution<ProofSettingsA> &&
              !HasSeparations<ProofSettingsA>);
static_assert(HasBitsPerSample<ProofSettingsB> && !HasResolution<ProofSettingsB> &&
              !HasSeparations<ProofSettingsB>);
static_assert(HasBitsPerSample<ProofSettingsC> && HasResolution<ProofSettingsC> &&
              !HasSeparations<ProofSettingsC>);
static_assert(HasBitsPerSample<ProofSettingsD> && HasResolution<ProofSettingsD> &&
              HasSeparations<ProofSettingsD>);
// Workflow item and job ticket entries from version 6, the job ticket file from version 7.
static_assert(!HasWorkflowItem<ProofRequest2> && !HasWorkflowItem<ProofRequest3> &&
              !HasWorkflowItem<ProofRequest4>);
static_assert(HasWorkflowItem<ProofRequest6> && HasWorkflowItem<ProofRequest7> &&
              HasWorkflowItem<ProofRequest8> && HasWorkflowItem<ProofRequest9>);
static_assert(!HasJobTicketFile<ProofRequest6> && HasJobTicketFile<ProofRequest7> &&
              HasJobTicketFile<ProofRequest8> && HasJobTicketFile<ProofRequest9>);

template <class S>
CProofSettings ConvertProofSettings(const S& in) {
    CProofSettings out;
    out.Copies = in.Copies;
    out.LayoutGuid = in.LayoutGuid;
    out.ScaleFactorWidth = in.ScaleFactorWidth;
    out.ScaleFactorHeight = in.ScaleFactorHeight;
    out.ImageWidthPixels = in.ImageWidthPixels;
    out.ImageHeightPixels = in.ImageHeightPixels;
    if constexpr (HasBitsPerSample<S>)
        out.BitsPerSample = in.BitsPerSample;
    if constexpr (HasSeparations<S>)
        out.Separations = in.Separations;
    if constexpr (HasResolution<S>) {
        out.ResolutionWidth = in.ResolutionWidth;
        out.ResolutionHeight = in.ResolutionHeight;
        out.ResolutionUnits = TavrinUnits{in.ResolutionUnits};
    }
    out.CellOffsetTop = in.CellOffsetTop;
    out.CellOffsetLeft = in.CellOffsetLeft;
    out.CellOffsetUnits = TavrinUnits{in.CellOffsetUnits};
    return out;
}

CCaptionSettings ConvertCaptionSettings(const CaptionSettings& in) {
    CCaptionSettings out;
    out.ShowCaption = HostFlag(in.ShowCaption);
    out.ShowProofName = HostFlag(in.ShowProofName);
    out.ShowProoferName = HostFlag(in.ShowProoferName);
    out.ShowDFEInfo = HostFlag(in.ShowDFEInfo);
    out.ShowPDFId = HostFlag(in.ShowPDFId);
    out.ShowMediaConfig = HostFlag(in.ShowMediaConfig);
    out.ShowProofCreationTime = HostFlag(in.ShowProofCreationTime);
    out.ShowCalibrationTime = HostFlag(in.ShowCalibrationTime);
    out.ShowProfiles = HostFlag(in.ShowProfiles);
    out.ShowDFEConfigName = HostFlag(in.ShowDFEConfigName);
    out.UserNotes = HostText(in.UserNotes);
    return out;
}

CProfileSettings ConvertProfile(const ProfileSettings& in) {
    CProfileSettings out;
    out.ProfilePath = HostText(in.ProfilePath);
    out.RenderingIntent = TavrinRenderingIntent{in.RenderingIntent};
    return out;
}

// What every colour settings form carries.
template <class S>
CColorSettings ConvertColorSettingsCommon(const S& in) {
    CColorSettings out;
    out.Workflow = TavrinWorkflow{in.Workflow};
    out.MediaConfigGuid = in.MediaConfigGuid;
    out.ShowControlStrip = HostFlag(in.ShowControlStrip);
    return out;
}

// Form B and C: the black handling and the overprint handling.
template <class S>
CColorSettings ConvertColorSettingsBC(const S& in) {
    CColorSettings out = ConvertColorSettingsCommon(in);
    out.GraphicsBlackAsBlackOnly = HostFlag(in.GraphicsBlackAsBlackOnly);
    out.ImageBlackAsBlackOnly = HostFlag(in.ImageBlackAsBlackOnly);
    out.OverprintHandling = TavrinOverprint{in.OverprintHandling};
    return out;
}

// Form A: a list of profiles, source, target and device link in that order; further
// entries are ignored, missing ones stay empty with intent None.
CColorSettings ConvertColorSettings(const ColorSettingsA& in) {
    CColorSettings out = ConvertColorSettingsCommon(in);
    out.DFEConfig.Name = HostText(in.DFEConfigName);
    const auto profiles = HostList(in.nProfiles, in.pProfiles, "ColorSettings.pProfiles");
    CProfileSettings* const targets[] = {&out.SourceProfile, &out.TargetProfile, &out.DeviceLink};
    for (size_t i = 0; i < std::size(targets) && i < profiles.size(); ++i)
        *targets[i] = ConvertProfile(profiles[i]);
    return out;
}

// Form B: one rendering intent for the three profile paths; spot colour libraries by name.
CColorSettings ConvertColorSettings(const ColorSettingsB& in) {
    CColorSettings out = ConvertColorSettingsBC(in);
    out.DFEConfig.Name = HostText(in.DFEConfigName);
    const auto intent = TavrinRenderingIntent{in.RenderingIntent};
    out.SourceProfile = {HostText(in.SourceProfilePath), intent};
    out.TargetProfile = {HostText(in.TargetProfilePath), intent};
    out.DeviceLink = {HostText(in.DeviceLinkPath), intent};
    for (const char16_t* name : HostList(in.nSpotColorLibraries, in.pSpotColorLibraries,
                                         "ColorSettings.pSpotColorLibraries"))
        out.SpotColorLibraries.push_back({HostText(name), 0});
    return out;
}

CColorSettings ConvertColorSettings(const ColorSettingsC& in) {
    CColorSettings out = ConvertColorSettingsBC(in);
    out.DFEConfig.Name = HostText(in.DFEConfig.Name);
    out.DFEConfig.SettingsModifiedFromSavedValues =
        HostFlag(in.DFEConfig.SettingsModifiedFromSavedValues);
    out.DFEConfig.LastModified = in.DFEConfig.LastModified;
    out.SourceProfile = ConvertProfile(in.SourceProfile);
    out.TargetProfile = ConvertProfile(in.TargetProfile);
    out.DeviceLink = ConvertProfile(in.DeviceLink);
    for (const SpotColorLibrary& library : HostList(in.nSpotColorLibraries, in.pSpotColorLibraries,
                                                    "ColorSettings.pSpotColorLibraries"))
        out.SpotColorLibraries.push_back({HostText(library.Name), library.LastModified});
    for (const SpotColor& color :
         HostList(in.nSpotColors, in.pSpotColors, "ColorSettings.pSpotColors"))
        out.SpotColors.push_back({HostText(color.Name), HostText(color.Value)});
    return out;
}

CImpositionSettings ConvertImpositionSettings(const ImpositionSettings& in) {
    CImpositionSettings out;
    out.Workstyle = TavrinWorkstyle{in.Workstyle};
    out.SurfaceJobId = HostText(in.SurfaceJobId);
    out.SurfaceSignature = in.SurfaceSignature;
    out.SurfaceSide = in.SurfaceSide;
    out.SheetCenterX = in.SheetCenterX;
    out.SheetCenterY = in.SheetCenterY;
    out.SheetCenterUnits = TavrinUnits{in.SheetCenterUnits};
    out.HasImposition = out.Workstyle != TavrinWorkstyle::None;
    return out;
}

template <class R>
void Convert(const R& in, CProofRequest& out) {
    out.ProoferName = HostText(in.ProoferName);
    out.DFEClass = HostText(in.DFEClass);
    out.DFEVersion = HostText(in.DFEVersion);
    out.DFEName = HostText(in.DFEName);
    out.ProofName = HostText(in.ProofName);
    out.ProofSettings = ConvertProofSettings(in.ProofSettings);
    out.CaptionSettings = ConvertCaptionSettings(in.CaptionSettings);
    out.ColorSettings = ConvertColorSettings(in.ColorSettings);
    out.ImpositionSettings = ConvertImpositionSettings(in.ImpositionSettings);
    out.JDFXml = HostText(in.JDFXml);
    out.PDFId = HostText(in.PDFId);
    if constexpr (HasWorkflowItem<R>) {
        out.WorkflowId = in.WorkflowId;
        out.ElementIndex = in.ElementIndex;
        for (const JobTicketEntry& entry :
             HostList(in.nJobTicketEntries, in.pJobTicketEntries, "pJobTicketEntries"))
            out.JobTicketEntries.push_back(
                {HostText(entry.Key), HostText(entry.Type), HostText(entry.Value)});
    }
    if constexpr (HasJobTicketFile<R>)
        out.JobTicketFile = HostText(in.JobTicketFile);
}

}  // namespace

CProofRequest::CProofRequest(const ProofRequest2& in_request) {
    Convert(in_request, *this);
}
CProofRequest::CProofRequest(const ProofRequest3& in_request) {
    Convert(in_request, *this);
}
CProofRequest::CProofRequest(const ProofRequest4& in_request) {
    Convert(in_request, *this);
}
CProofRequest::CProofRequest(const ProofRequest6& in_request) {
    Convert(in_request, *this);
}
CProofRequest::CProofRequest(const ProofRequest7& in_request) {
    Convert(in_request, *this);
}
CProofRequest::CProofRequest(const ProofRequest8& in_request) {
    Convert(in_request, *this);
}
CProofRequest::CProofRequest(const ProofRequest9& in_request) {
    Convert(in_request, *this);
}

bool CProofRequest::IsSupportedVersion(uint32_t in_nApiVersion) {
    return in_nApiVersion >= 2 && in_nApiVersion <= 10;
}

CProofRequest CProofRequest::FromPublic(const void* in_pRequest, uint32_t in_nApiVersion) {
    if (!in_pRequest)
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, "NULL proofRequest");
    switch (in_nApiVersion) {
        case 2:
            return CProofRequest(*static_cast<const ProofRequest2*>(in_pRequest));
        case 3:
            return CProofRequest(*static_cast<const ProofRequest3*>(in_pRequest));
        case 4:
        case 5:
            return CProofRequest(*static_cast<const ProofRequest4*>(in_pRequest));
        case 6:
            return CProofRequest(*static_cast<const ProofRequest6*>(in_pRequest));
        case 7:
            return CProofRequest(*static_cast<const ProofRequest7*>(in_pRequest));
        case 8:
            return CProofRequest(*static_cast<const ProofRequest8*>(in_pRequest));
        case 9:
        case 10:
            return CProofRequest(*static_cast<const ProofRequest9*>(in_pRequest));
        default:
            throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, plat::ToU16(in_nApiVersion));
    }
}
