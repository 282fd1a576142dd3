// The internal proof request: one record whatever API protocol version the host wrote its
// ProofRequest for, the conversions from every public layout, and the text form written to
// the log.
//
// The conversions read the host's record through the C structs of tavrin.h, so they follow
// the layout the host was compiled with. Fields an older layout lacks keep the defaults below
// (BitsPerSample 8, Separations 0xFFFFFFFF, resolutions -1.0 per inch, nil WorkflowId, no job
// ticket). Texts are copied, a null text pointer giving an empty text; lists are copied
// element by element. Apart from a list count above 0 with a null pointer, nothing is checked
// here: enumerations keep whatever number the host wrote (the job classes refuse unknown
// values when they build their requests), and the dump writes an unknown value with a marker
// and its number. A boolean byte other than 0 is true.
//
//     CProofRequest request = CProofRequest::FromPublic(in_pProofRequest, nApiVersion);
//     plat::WLine line;
//     DumpProofRequest(line, request);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "platform/Text.h"
#include "tavrin/tavrin.h"

// The enumerations, with a fixed underlying type so that every 32-bit value the host may
// write is kept as it is.
enum class TavrinUnits : uint32_t { Inches = 0, Millimeters = 1 };
enum class TavrinRenderingIntent : uint32_t {
    None = 0,
    Perceptual = 1,
    RelativeColorimetric = 2,
    Saturation = 3,
    AbsoluteColorimetric = 4,
};
enum class TavrinWorkflow : uint32_t { NotCalibrated = 0, Calibrated = 1, Certified = 2 };
enum class TavrinOverprint : uint32_t { None = 0, Raster = 1, Vector = 2 };
enum class TavrinWorkstyle : uint32_t {
    Single = 0,
    WorkAndTurn = 1,
    WorkAndTumble = 2,
    Perfector = 3,
    Sheetwise = 4,
    None = 5,  // no imposition
};

// Values of the fields a layout does not carry.
inline constexpr uint32_t kSeparationsNotGiven = 0xFFFFFFFFu;
inline constexpr double kResolutionNotGiven = -1.0;
inline constexpr uint32_t kDefaultBitsPerSample = 8;

class CProofSettings {
  public:
    bool operator==(const CProofSettings&) const = default;

    uint32_t Copies = 0;
    plat::GUID LayoutGuid{};
    double ScaleFactorWidth = 0.0;
    double ScaleFactorHeight = 0.0;
    uint32_t ImageWidthPixels = 0;
    uint32_t ImageHeightPixels = 0;
    uint32_t BitsPerSample = kDefaultBitsPerSample;
    uint32_t Separations = kSeparationsNotGiven;
    double ResolutionWidth = kResolutionNotGiven;
    double ResolutionHeight = kResolutionNotGiven;
    TavrinUnits ResolutionUnits = TavrinUnits::Inches;
    double CellOffsetTop = 0.0;
    double CellOffsetLeft = 0.0;
    TavrinUnits CellOffsetUnits = TavrinUnits::Inches;
};

class CCaptionSettings {
  public:
    bool operator==(const CCaptionSettings&) const = default;

    bool ShowCaption = false;
    bool ShowProofName = false;
    bool ShowProoferName = false;
    bool ShowDFEInfo = false;
    bool ShowPDFId = false;
    bool ShowMediaConfig = false;
    bool ShowProofCreationTime = false;
    bool ShowCalibrationTime = false;
    bool ShowProfiles = false;
    bool ShowDFEConfigName = false;
    std::u16string UserNotes;
};

class CDFEConfig {
  public:
    bool operator==(const CDFEConfig&) const = default;

    std::u16string Name;
    bool SettingsModifiedFromSavedValues = false;
    uint32_t LastModified = 0;
};

class CProfileSettings {
  public:
    bool operator==(const CProfileSettings&) const = default;

    std::u16string ProfilePath;  // empty: not used
    TavrinRenderingIntent RenderingIntent = TavrinRenderingIntent::None;
};

class CSpotColorLibrary {
  public:
    bool operator==(const CSpotColorLibrary&) const = default;

    std::u16string Name;
    uint32_t LastModified = 0;
};

class CSpotColor {
  public:
    bool operator==(const CSpotColor&) const = default;

    std::u16string Name;
    std::u16string Value;
};

class CColorSettings {
  public:
    bool operator==(const CColorSettings&) const = default;

    TavrinWorkflow Workflow = TavrinWorkflow::NotCalibrated;
    plat::GUID MediaConfigGuid{};
    CDFEConfig DFEConfig;
    bool ShowControlStrip = false;
    bool GraphicsBlackAsBlackOnly = false;
    bool ImageBlackAsBlackOnly = false;
    TavrinOverprint OverprintHandling = TavrinOverprint::None;
    CProfileSettings SourceProfile;
    CProfileSettings TargetProfile;
    CProfileSettings DeviceLink;
    std::vector<CSpotColorLibrary> SpotColorLibraries;
    std::vector<CSpotColor> SpotColors;
};

class CImpositionSettings {
  public:
    bool operator==(const CImpositionSettings&) const = default;

    TavrinWorkstyle Workstyle = TavrinWorkstyle::Single;
    std::u16string SurfaceJobId;
    uint32_t SurfaceSignature = 0;
    uint32_t SurfaceSide = 0;
    double SheetCenterX = 0.0;
    double SheetCenterY = 0.0;
    TavrinUnits SheetCenterUnits = TavrinUnits::Inches;
    bool HasImposition = true;  // Workstyle != None; set by the conversions
};

class CJobTicketEntry {
  public:
    bool operator==(const CJobTicketEntry&) const = default;

    std::u16string Key;
    std::u16string Type;
    std::u16string Value;
};

// A value type: the job object keeps its own copy.
class CProofRequest {
  public:
    CProofRequest() = default;
    // Field by field; doubles by exact equality.
    bool operator==(const CProofRequest&) const = default;

    // One conversion per public layout. A list whose count is above 0 with a null pointer
    // throws CException 1001 whose parameter names the field ("NULL ColorSettings.pProfiles").
    explicit CProofRequest(const ProofRequest2& in_request);
    explicit CProofRequest(const ProofRequest3& in_request);
    explicit CProofRequest(const ProofRequest4& in_request);  // versions 4 and 5
    explicit CProofRequest(const ProofRequest6& in_request);
    explicit CProofRequest(const ProofRequest7& in_request);
    explicit CProofRequest(const ProofRequest8& in_request);
    explicit CProofRequest(const ProofRequest9& in_request);  // versions 9 and 10

    // True for the API protocol versions that have a ProofRequest layout (2 to 10).
    static bool IsSupportedVersion(uint32_t in_nApiVersion);
    // Converts the record of API protocol version in_nApiVersion at in_pRequest. A version
    // without a layout throws CException 1001 with the version number in decimal (the caller
    // logs its own refusal line first); a null pointer 1001 "NULL proofRequest".
    static CProofRequest FromPublic(const void* in_pRequest, uint32_t in_nApiVersion);

    std::u16string ProoferName;
    std::u16string DFEClass;
    std::u16string DFEVersion;
    std::u16string DFEName;
    std::u16string ProofName;
    CProofSettings ProofSettings;
    CCaptionSettings CaptionSettings;
    CColorSettings ColorSettings;
    CImpositionSettings ImpositionSettings;
    std::u16string JDFXml;  // not empty: the request document to send as it is
    std::u16string PDFId;
    plat::GUID WorkflowId{};
    uint32_t ElementIndex = 0;
    std::vector<CJobTicketEntry> JobTicketEntries;
    std::u16string JobTicketFile;
};

// Appends the text form: one label a line, each line but the first begun with a line feed
// and its tabs. Numbers never depend on the process locale. Job ticket entries and the job
// ticket file are not written.
void DumpProofRequest(plat::WLine& io_stream, const CProofRequest& in_request);

// Appends "!NULL!" for a null pointer, else converts the host's record with the conversion
// of in_nApiVersion and appends its text form. A record that does not convert is written as
// "!Invalid!=" and the fault ("NULL ColorSettings.pSpotColors"), a version without a layout
// as "!UnsupportedVersion!=" and the number. Never throws CException.
void DumpPublicProofRequest(plat::WLine& io_stream, const void* in_pRequest,
                            uint32_t in_nApiVersion);
