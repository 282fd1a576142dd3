// The text form of a proof request, as it is written to the log.
#include "frame/ProofRequest.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "frame/Exception.h"

namespace {

// Starts a new label: a line feed, the tabs of its depth, the label.
plat::WLine& Label(plat::WLine& io_stream, int in_nTabs, std::u16string_view in_label) {
    // The line feed goes before the label and not after the value, so the caller can append the
    // value to the same line through the returned stream. As a result the finished text ends
    // without a line feed.
    io_stream << u'\n';
    for (int i = 0; i < in_nTabs; ++i)
        io_stream << u'\t';
    return io_stream << in_label;
}

// An enumeration value by its name, or the marker and the number for a value outside it.
template <class E, size_t N>
void WriteEnum(plat::WLine& io_stream, E in_value,
               const std::array<std::u16string_view, N>& in_names, std::u16string_view in_marker) {
    // The cast turns a negative value into a large unsigned number, so the single comparison with
    // N catches values on both sides of the table. With kUnitsNames, 1 is written as
    // "Millimeters", while 2 is not below N = 2 and is written as "?UnknownUnits?=2".
    const auto number = static_cast<uint32_t>(in_value);
    if (number < N)
        io_stream << in_names[number];
    else
        io_stream << in_marker << number;
}

// WriteEnum uses the enumeration's number as the index into these tables, so the order of the
// names must follow the enumerators exactly. A name put in the middle would silently rename the
// values after it; an enumerator added without a name still prints, as marker and number.
constexpr std::array<std::u16string_view, 2> kUnitsNames = {u"Inches", u"Millimeters"};
constexpr std::array<std::u16string_view, 5> kIntentNames = {
    u"None", u"Perceptual", u"RelativeColorimetric", u"Saturation", u"AbsoluteColorimetric"};
constexpr std::array<std::u16string_view, 3> kWorkflowNames = {u"NotCalibrated", u"Calibrated",
                                                               u"Certified"};
constexpr std::array<std::u16string_view, 3> kOverprintNames = {u"None", u"Raster", u"Vector"};
// Here "None" is the last name, at index 5, whereas in the intent and overprint tables it is index
// 0. A zero Workstyle therefore prints as "Single".
constexpr std::array<std::u16string_view, 6> kWorkstyleNames = {
    u"Single", u"WorkAndTurn", u"WorkAndTumble", u"Perfector", u"Sheetwise", u"None"};

// Serves the sheet centre, resolution and cell offset units alike. The marker is the same for all
// three, so it is the label before it that tells which field held the unknown value.
void WriteUnits(plat::WLine& io_stream, TavrinUnits in_value) {
    WriteEnum(io_stream, in_value, kUnitsNames, u"?UnknownUnits?=");
}

void WriteGuid(plat::WLine& io_stream, const plat::GUID& in_guid) {
    io_stream << plat::GuidToString(in_guid);
}

// A section's heading stands at depth 1, level with the request's own fields, and its fields at
// depth 2. The other section writers keep to the same depths, which is what makes the indentation
// show the nesting.
void DumpCaptionSettings(plat::WLine& io_stream, const CCaptionSettings& in) {
    Label(io_stream, 1, u"CaptionSettings:");
    Label(io_stream, 2, u"UserNotes=") << in.UserNotes;
    Label(io_stream, 2, u"ShowCaption=") << in.ShowCaption;
    Label(io_stream, 2, u"ShowProofName=") << in.ShowProofName;
    Label(io_stream, 2, u"ShowProoferName=") << in.ShowProoferName;
    Label(io_stream, 2, u"ShowDFEInfo=") << in.ShowDFEInfo;
    Label(io_stream, 2, u"ShowPDFId=") << in.ShowPDFId;
    Label(io_stream, 2, u"ShowMediaConfig=") << in.ShowMediaConfig;
    Label(io_stream, 2, u"ShowProofCreationTime=") << in.ShowProofCreationTime;
    Label(io_stream, 2, u"ShowCalibrationTime=") << in.ShowCalibrationTime;
    Label(io_stream, 2, u"ShowProfiles=") << in.ShowProfiles;
    Label(io_stream, 2, u"ShowDFEConfigName=") << in.ShowDFEConfigName;
}

// The depths are fixed for a profile inside the colour settings: heading at 2, fields at 3. The
// heading is a parameter so that the source profile, target profile and device link share one
// layout.
void DumpProfile(plat::WLine& io_stream, std::u16string_view in_heading,
                 const CProfileSettings& in) {
    Label(io_stream, 2, in_heading);
    Label(io_stream, 3, u"ProfilePath=") << in.ProfilePath;
    // Label runs while the arguments are evaluated, so "RenderingIntent=" is already in the stream
    // when WriteEnum appends the name. The other nested Label calls rely on the same order.
    WriteEnum(Label(io_stream, 3, u"RenderingIntent="), in.RenderingIntent, kIntentNames,
              u"?UnknownRenderingIntent?=");
}

void DumpColorSettings(plat::WLine& io_stream, const CColorSettings& in) {
    Label(io_stream, 1, u"ColorSettings:");
    // A group within the section: its fields go one level deeper, to depth 3, and Workflow returns
    // to depth 2.
    Label(io_stream, 2, u"DFEConfig:");
    Label(io_stream, 3, u"Name=") << in.DFEConfig.Name;
    Label(io_stream, 3, u"SettingsModifiedFromSavedValues=")
        << in.DFEConfig.SettingsModifiedFromSavedValues;
    Label(io_stream, 3, u"LastModified=") << in.DFEConfig.LastModified;
    WriteEnum(Label(io_stream, 2, u"Workflow="), in.Workflow, kWorkflowNames,
              u"?UnknownWorkflowOptions?=");
    WriteGuid(Label(io_stream, 2, u"MediaConfigGuid="), in.MediaConfigGuid);
    Label(io_stream, 2, u"ShowControlStrip=") << in.ShowControlStrip;
    Label(io_stream, 2, u"GraphicsBlackAsBlackOnly=") << in.GraphicsBlackAsBlackOnly;
    Label(io_stream, 2, u"ImageBlackAsBlackOnly=") << in.ImageBlackAsBlackOnly;
    WriteEnum(Label(io_stream, 2, u"OverprintHandling="), in.OverprintHandling, kOverprintNames,
              u"?UnknownOverprintHandlingOptions?=");
    // All three profiles are written whatever they hold, so an empty path shows as "ProfilePath="
    // with nothing after it instead of a missing block.
    DumpProfile(io_stream, u"SourceProfile:", in.SourceProfile);
    DumpProfile(io_stream, u"TargetProfile:", in.TargetProfile);
    DumpProfile(io_stream, u"DeviceLink:", in.DeviceLink);
    // The count comes first so that an empty list still leaves a trace: "SpotColorLibraries
    // Count=0" with no lines below it. With two libraries the count is 2 and two lines follow at
    // depth 3, each starting with the library's name in place of a fixed label.
    Label(io_stream, 2, u"SpotColorLibraries Count=") << in.SpotColorLibraries.size();
    for (const CSpotColorLibrary& library : in.SpotColorLibraries)
        Label(io_stream, 3, library.Name) << u" LastModified " << library.LastModified;
    Label(io_stream, 2, u"SpotColors Count=") << in.SpotColors.size();
    for (const CSpotColor& color : in.SpotColors)
        Label(io_stream, 3, color.Name) << u' ' << color.Value;
}

void DumpImpositionSettings(plat::WLine& io_stream, const CImpositionSettings& in) {
    Label(io_stream, 1, u"ImpositionSettings:");
    WriteEnum(Label(io_stream, 2, u"Workstyle="), in.Workstyle, kWorkstyleNames,
              u"?UnknownImpositionStyle?=");
    Label(io_stream, 2, u"SheetCenterX=") << in.SheetCenterX;
    Label(io_stream, 2, u"SheetCenterY=") << in.SheetCenterY;
    WriteUnits(Label(io_stream, 2, u"SheetCenterUnits="), in.SheetCenterUnits);
    Label(io_stream, 2, u"SurfaceSide=") << in.SurfaceSide;
    Label(io_stream, 2, u"SurfaceSignature=") << in.SurfaceSignature;
    Label(io_stream, 2, u"SurfaceJobId=") << in.SurfaceJobId;
}

void DumpProofSettings(plat::WLine& io_stream, const CProofSettings& in) {
    Label(io_stream, 1, u"ProofSettings:");
    Label(io_stream, 2, u"Copies=") << in.Copies;
    WriteGuid(Label(io_stream, 2, u"LayoutGuid="), in.LayoutGuid);
    Label(io_stream, 2, u"ScaleFactorWidth=") << in.ScaleFactorWidth;
    Label(io_stream, 2, u"ScaleFactorHeight=") << in.ScaleFactorHeight;
    Label(io_stream, 2, u"ImageWidthPixels=") << in.ImageWidthPixels;
    Label(io_stream, 2, u"ImageHeightPixels=") << in.ImageHeightPixels;
    Label(io_stream, 2, u"BitsPerSample=") << in.BitsPerSample;
    Label(io_stream, 2, u"Separations=") << in.Separations;
    Label(io_stream, 2, u"ResolutionWidth=") << in.ResolutionWidth;
    Label(io_stream, 2, u"ResolutionHeight=") << in.ResolutionHeight;
    WriteUnits(Label(io_stream, 2, u"ResolutionUnits="), in.ResolutionUnits);
    Label(io_stream, 2, u"CellOffsetTop=") << in.CellOffsetTop;
    Label(io_stream, 2, u"CellOffsetLeft=") << in.CellOffsetLeft;
    WriteUnits(Label(io_stream, 2, u"CellOffsetUnits="), in.CellOffsetUnits);
}

}  // namespace

void DumpProofRequest(plat::WLine& io_stream, const CProofRequest& in_request) {
    // Written without Label, so no line feed precedes it and the text begins wherever the stream
    // stands. The markers of DumpPublicProofRequest start the same way.
    io_stream << u"ProofRequest:";
    Label(io_stream, 1, u"ProofName=") << in_request.ProofName;
    Label(io_stream, 1, u"DFEClass=") << in_request.DFEClass;
    Label(io_stream, 1, u"DFEName=") << in_request.DFEName;
    Label(io_stream, 1, u"DFEVersion=") << in_request.DFEVersion;
    Label(io_stream, 1, u"JDFXml=") << in_request.JDFXml;
    Label(io_stream, 1, u"PDFId=") << in_request.PDFId;
    WriteGuid(Label(io_stream, 1, u"WorkflowId="), in_request.WorkflowId);
    Label(io_stream, 1, u"ElementIndex=") << in_request.ElementIndex;
    DumpCaptionSettings(io_stream, in_request.CaptionSettings);
    DumpColorSettings(io_stream, in_request.ColorSettings);
    DumpImpositionSettings(io_stream, in_request.ImpositionSettings);
    DumpProofSettings(io_stream, in_request.ProofSettings);
}

// Writes the dump of a request in its public form, or a one-line marker saying why there is none.
// A CException from the conversion becomes text here; an exception of another type, or one thrown
// while dumping, goes on to the caller.
void DumpPublicProofRequest(plat::WLine& io_stream, const void* in_pRequest,
                            uint32_t in_nApiVersion) {
    if (!in_pRequest) {
        io_stream << u"!NULL!";
        return;
    }
    // FromPublic gets the untyped pointer together with this version, so an unsupported version is
    // turned away before a conversion is tried. The marker carries the number that was passed.
    if (!CProofRequest::IsSupportedVersion(in_nApiVersion)) {
        io_stream << u"!UnsupportedVersion!=" << in_nApiVersion;
        return;
    }
    // Declared outside the try block so that the dump can follow it. Only the conversion is
    // covered by the catch, and nothing has been written by then, so "!Invalid!=" never lands in
    // the middle of a half-written dump.
    CProofRequest request;
    try {
        request = CProofRequest::FromPublic(in_pRequest, in_nApiVersion);
    } catch (const CException& e) {
        // Parameter 0 of the exception is optional: when it is absent the line simply ends after
        // "!Invalid!=".
        const auto fault = e.Params().find(0);
        io_stream << u"!Invalid!=";
        if (fault != e.Params().end())
            io_stream << fault->second;
        return;
    }
    DumpProofRequest(io_stream, request);
}
