// Conversion of every public ProofRequest layout and the text form of the record.
#include "frame/ProofRequest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "common/DecimalCommaLocale.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "platform/Text.h"

namespace {

// The three GUIDs share no field value, so a conversion that puts one in the place of another
// fails the comparison. In the golden text their last eight bytes appear split into two and six:
// {1, 2, 3, 4, 5, 6, 7, 8} ends the text as 0102-030405060708.
constexpr TAVRIN_GUID kLayout = {0x44444444u, 0x4401u, 0x4402u, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TAVRIN_GUID kMediaConfig = {
    0x2222AAAAu, 0x22BBu, 0x22CCu, {9, 10, 11, 12, 13, 14, 15, 16}};
constexpr TAVRIN_GUID kWorkflowItem = {
    0x3333CCCCu, 0x33DDu, 0x33EEu, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};

// The host may write any byte into a boolean.
void SetRawByte(bool& io_flag, unsigned char in_byte) {
    // Assigning 2 to a bool would turn it into an ordinary true. Copying the byte leaves the 2
    // itself in memory, as a host written in another language might.
    std::memcpy(&io_flag, &in_byte, 1);
}

// ---- The host's records: the same content in every layout, as far as each carries it ----

const ProfileSettings kProfileList[] = {{u"/profiles/source.icc", 1},
                                        {u"/profiles/target.icc", 3},
                                        {u"/profiles/link.icc", 4},
                                        {u"/profiles/ignored.icc", 2}};
// The null name must not shorten the list: FullRecord expects two libraries, the second with an
// empty name.
const char16_t* const kLibraryNames[] = {u"Library 1", nullptr};
// Same names as kLibraryNames, now with modification times. That is why ExpectedRecord has to
// reset only LastModified, not the names, for versions 3 to 5.
const SpotColorLibrary kLibraries[] = {{u"Library 1", 1700000002u}, {nullptr, 1700000003u}};
// The null text of the second colour is expected back as an empty text, which the golden text
// shows as "Spot Blue" with nothing but the separating space after it.
const SpotColor kSpotColors[] = {{u"Spot Red", u"255 0 0"}, {u"Spot Blue", nullptr}};
const JobTicketEntry kTickets[] = {{u"Key1", u"string", u"Value1"}, {u"Key2", nullptr, u"Value2"}};

// Compiles for all seven record types because it touches only members that each of them has under
// the same name. What a layout has beyond these is set by FillRaster, the FillColor overloads,
// FillWorkflowItem or the PublicRecords constructor.
template <class R>
void FillCommon(R& r) {
    r.ProoferName = u"Controller/Proofer 1";
    r.DFEClass = u"Class";
    r.DFEVersion = u"4.2";
    r.DFEName = u"Station 7";
    r.ProofName = u"Proof \u00e4\u20ac";
    r.ProofSettings.Copies = 3;
    r.ProofSettings.LayoutGuid = kLayout;
    r.ProofSettings.ScaleFactorWidth = 1.25;
    // More than six significant digits on purpose: the text form shortens it to 1.23457e+06, so
    // only the == comparison would notice a lost last digit.
    r.ProofSettings.ScaleFactorHeight = 1234567.0;
    r.ProofSettings.ImageWidthPixels = 6400;
    r.ProofSettings.ImageHeightPixels = 4800;
    r.ProofSettings.CellOffsetTop = 0.125;
    r.ProofSettings.CellOffsetLeft = -0.375;
    r.ProofSettings.CellOffsetUnits = TAVRIN_UNITS_INCHES;
    r.CaptionSettings = {true, false, true, true, false, false, true, false, true, false, u"Notes"};
    // Has to follow the aggregate assignment above, which would overwrite the raw byte again.
    // FullRecord expects a plain true here and the golden text a 1, so the 2 must be read as true
    // and not carried along.
    SetRawByte(r.CaptionSettings.ShowProfiles, 2);
    r.ImpositionSettings = {TAVRIN_WORKSTYLE_PERFECTOR, u"Job 12", 17, 2, 210.5, 297.25,
                            TAVRIN_UNITS_MILLIMETERS};
    r.JDFXml = u"<JDF/>";
    r.PDFId = u"PDF-0042";
}

// Bits per sample and resolution, forms B to D.
template <class S>
void FillRaster(S& s) {
    s.BitsPerSample = 16;
    // The condition is decided for each type at compile time, and a settings struct without
    // ResolutionWidth drops the branch instead of failing to compile. Only the width is probed;
    // height and units are taken to come with it, so a layout with just some of the three would
    // not compile.
    if constexpr (requires { s.ResolutionWidth; }) {
        s.ResolutionWidth = 720.5;
        s.ResolutionHeight = 360.25;
        s.ResolutionUnits = 9;  // not a unit: kept as it is
    }
}

// The settings that version 2 shares with the later layouts. The overload for ColorSettingsA calls
// this directly, the other two reach it through FillColorBC.
template <class S>
void FillColorCommon(S& c) {
    c.Workflow = TAVRIN_WORKFLOW_CALIBRATED;
    c.MediaConfigGuid = kMediaConfig;
    c.ShowControlStrip = true;
}

// Adds what ColorSettingsB and ColorSettingsC have in common beyond the basic settings. The two
// black flags get different values so that a conversion which swaps them is caught.
template <class S>
void FillColorBC(S& c) {
    FillColorCommon(c);
    c.GraphicsBlackAsBlackOnly = false;
    c.ImageBlackAsBlackOnly = true;
    c.OverprintHandling = TAVRIN_OVERPRINT_VECTOR;
}

// The constructor of PublicRecords calls FillColor alike for every record, and the type of its
// ColorSettings member picks the overload. This form has no separate profile members, just a list
// whose order gives each entry its role.
void FillColor(ColorSettingsA& c) {
    FillColorCommon(c);
    c.DFEConfigName = u"Config A";
    // One more entry than there are roles: the first three become source, target and device link,
    // and ignored.icc must not turn up anywhere in the result.
    c.nProfiles = 4;
    c.pProfiles = kProfileList;
}

// This form has one rendering intent for all three profiles. It is relative colorimetric, which
// none of the three entries used from kProfileList has, so a result with the wrong intent cannot
// pass by chance.
void FillColor(ColorSettingsB& c) {
    FillColorBC(c);
    c.DFEConfigName = u"Config A";
    c.RenderingIntent = TAVRIN_INTENT_RELATIVE_COLORIMETRIC;
    c.SourceProfilePath = kProfileList[0].ProfilePath;
    c.TargetProfilePath = kProfileList[1].ProfilePath;
    c.DeviceLinkPath = kProfileList[2].ProfilePath;
    c.nSpotColorLibraries = 2;
    c.pSpotColorLibraries = kLibraryNames;
}

// Here each profile brings its own intent, and the configuration and the libraries carry
// modification times. The pointers lead to constants with static storage, so a filled record stays
// valid wherever it is used.
void FillColor(ColorSettingsC& c) {
    FillColorBC(c);
    c.DFEConfig = {u"Config A", true, 1700000001u};
    c.SourceProfile = kProfileList[0];
    c.TargetProfile = kProfileList[1];
    c.DeviceLink = kProfileList[2];
    c.nSpotColorLibraries = 2;
    c.pSpotColorLibraries = kLibraries;
    c.nSpotColors = 2;
    c.pSpotColors = kSpotColors;
}

// Called for the records of version 6 and later only. For older versions ExpectedRecord wants an
// empty GUID, index 0 and no ticket entries.
template <class R>
void FillWorkflowItem(R& r) {
    r.WorkflowId = kWorkflowItem;
    r.ElementIndex = 9;
    r.nJobTicketEntries = 2;
    r.pJobTicketEntries = kTickets;
}

// One record of every layout, zero-initialised before it is filled (padding included).
struct PublicRecords {
    ProofRequest2 r2{};
    ProofRequest3 r3{};
    ProofRequest4 r4{};
    ProofRequest6 r6{};
    ProofRequest7 r7{};
    ProofRequest8 r8{};
    ProofRequest9 r9{};

    // Gives each record just what its layout can hold; the calls left out for a record correspond
    // to the defaults set in ExpectedRecord. Whoever adds a field to a layout has to fill it here,
    // put it into FullRecord and give its default for the older versions there.
    PublicRecords() {
        FillCommon(r2);
        FillColor(r2.ColorSettings);
        FillCommon(r3);
        FillColor(r3.ColorSettings);
        FillCommon(r4);
        FillRaster(r4.ProofSettings);
        FillColor(r4.ColorSettings);
        FillCommon(r6);
        FillRaster(r6.ProofSettings);
        FillColor(r6.ColorSettings);
        FillWorkflowItem(r6);
        FillCommon(r7);
        FillRaster(r7.ProofSettings);
        FillColor(r7.ColorSettings);
        FillWorkflowItem(r7);
        r7.JobTicketFile = u"/tickets/job.xml";
        FillCommon(r8);
        FillRaster(r8.ProofSettings);
        // Where version 9 has its separations: not read in version 8.
        const uint32_t garbage = 0xDEADBEEFu;
        // The garbage starts four bytes after the beginning of BitsPerSample. The assertion below
        // proves that its four bytes end before ResolutionWidth, so no field that version 8 does
        // have is damaged.
        constexpr size_t unused = offsetof(ProofSettingsC, BitsPerSample) + 4;
        static_assert(unused + 4 <= offsetof(ProofSettingsC, ResolutionWidth));
        // ExpectedRecord wants 0xFFFFFFFF as the separations of version 8. A conversion that read
        // these bytes would deliver 3735928559 instead and fail the comparison.
        std::memcpy(reinterpret_cast<unsigned char*>(&r8.ProofSettings) + unused, &garbage, 4);
        FillColor(r8.ColorSettings);
        FillWorkflowItem(r8);
        r8.JobTicketFile = u"/tickets/job.xml";
        FillCommon(r9);
        FillRaster(r9.ProofSettings);
        r9.ProofSettings.Separations = 5;
        FillColor(r9.ColorSettings);
        FillWorkflowItem(r9);
        r9.JobTicketFile = u"/tickets/job.xml";
    }

    // Versions 4 and 5 share one record, and so do 9 and 10. Every other number also ends at the
    // version 9 record, so callers must stay within 2 to 10. The result is untyped because the
    // layouts are unrelated structs: a caller that casts it has to name the type belonging to the
    // version, and may use it only while this object lives.
    void* For(uint32_t in_nVersion) {
        switch (in_nVersion) {
            case 2:
                return &r2;
            case 3:
                return &r3;
            case 4:
            case 5:
                return &r4;
            case 6:
                return &r6;
            case 7:
                return &r7;
            case 8:
                return &r8;
            default:
                return &r9;
        }
    }
};

// ---- What the library makes of them ----

// Everything a version-9 record carries.
CProofRequest FullRecord() {
    // Written out by hand instead of being converted from PublicRecords, so that a mistake in the
    // conversion cannot appear on both sides of the comparison.
    CProofRequest e;
    e.ProoferName = u"Controller/Proofer 1";
    e.DFEClass = u"Class";
    e.DFEVersion = u"4.2";
    e.DFEName = u"Station 7";
    e.ProofName = u"Proof \u00e4\u20ac";
    // Designated initializers have to follow the order in which CProofSettings declares its
    // members, so reordering that struct means reordering this list.
    e.ProofSettings = {.Copies = 3,
                       .LayoutGuid = kLayout,
                       .ScaleFactorWidth = 1.25,
                       .ScaleFactorHeight = 1234567.0,
                       .ImageWidthPixels = 6400,
                       .ImageHeightPixels = 4800,
                       .BitsPerSample = 16,
                       .Separations = 5,
                       .ResolutionWidth = 720.5,
                       .ResolutionHeight = 360.25,
                       .ResolutionUnits = TavrinUnits{9},
                       .CellOffsetTop = 0.125,
                       .CellOffsetLeft = -0.375,
                       .CellOffsetUnits = TavrinUnits::Inches};
    e.CaptionSettings = {true, false, true, true, false, false, true, false, true, false, u"Notes"};
    e.ColorSettings.Workflow = TavrinWorkflow::Calibrated;
    e.ColorSettings.MediaConfigGuid = kMediaConfig;
    e.ColorSettings.DFEConfig = {u"Config A", true, 1700000001u};
    e.ColorSettings.ShowControlStrip = true;
    e.ColorSettings.GraphicsBlackAsBlackOnly = false;
    e.ColorSettings.ImageBlackAsBlackOnly = true;
    e.ColorSettings.OverprintHandling = TavrinOverprint::Vector;
    // The intents 1, 3 and 4 from kProfileList, under their names. Versions 3 to 5 replace them in
    // ExpectedRecord.
    e.ColorSettings.SourceProfile = {u"/profiles/source.icc", TavrinRenderingIntent::Perceptual};
    e.ColorSettings.TargetProfile = {u"/profiles/target.icc", TavrinRenderingIntent::Saturation};
    e.ColorSettings.DeviceLink = {u"/profiles/link.icc",
                                  TavrinRenderingIntent::AbsoluteColorimetric};
    e.ColorSettings.SpotColorLibraries = {{u"Library 1", 1700000002u}, {u"", 1700000003u}};
    e.ColorSettings.SpotColors = {{u"Spot Red", u"255 0 0"}, {u"Spot Blue", u""}};
    e.ImpositionSettings = {.Workstyle = TavrinWorkstyle::Perfector,
                            .SurfaceJobId = u"Job 12",
                            .SurfaceSignature = 17,
                            .SurfaceSide = 2,
                            .SheetCenterX = 210.5,
                            .SheetCenterY = 297.25,
                            .SheetCenterUnits = TavrinUnits::Millimeters,
                            .HasImposition = true};
    e.JDFXml = u"<JDF/>";
    e.PDFId = u"PDF-0042";
    e.WorkflowId = kWorkflowItem;
    e.ElementIndex = 9;
    e.JobTicketEntries = {{u"Key1", u"string", u"Value1"}, {u"Key2", u"", u"Value2"}};
    e.JobTicketFile = u"/tickets/job.xml";
    return e;
}

// The same as a record of an older version gives it: the fields its layout lacks take their
// fixed values.
CProofRequest ExpectedRecord(uint32_t in_nVersion) {
    // Starts from the full record and takes away what older layouts lack. The "up to" conditions
    // build on each other: version 4 loses separations, resolution, ticket file and workflow item
    // but keeps its 16 bits per sample, while version 2 goes through every step except the shared
    // intent.
    CProofRequest e = FullRecord();
    CProofSettings& proof = e.ProofSettings;
    CColorSettings& color = e.ColorSettings;
    // The largest 32-bit value stands for separations that were not given; the text form prints it
    // as 4294967295.
    if (in_nVersion <= 8)
        proof.Separations = 0xFFFFFFFFu;
    if (in_nVersion <= 7) {
        proof.ResolutionWidth = -1.0;
        proof.ResolutionHeight = -1.0;
        proof.ResolutionUnits = TavrinUnits::Inches;
    }
    // Versions 2 and 3 carry no sample depth, and their records are never passed to FillRaster.
    if (in_nVersion <= 3)
        proof.BitsPerSample = 8;
    if (in_nVersion <= 6)
        e.JobTicketFile.clear();
    if (in_nVersion <= 5) {
        e.WorkflowId = {};
        e.ElementIndex = 0;
        e.JobTicketEntries.clear();
        color.DFEConfig.SettingsModifiedFromSavedValues = false;
        color.DFEConfig.LastModified = 0;
        color.SpotColors.clear();
        for (CSpotColorLibrary& library : color.SpotColorLibraries)
            library.LastModified = 0;
    }
    // Version 2 is left out because the entries of its profile list have intents of their own, so
    // it keeps perceptual, saturation and absolute colorimetric from the full record.
    if (in_nVersion >= 3 && in_nVersion <= 5) {
        color.SourceProfile.RenderingIntent = TavrinRenderingIntent::RelativeColorimetric;
        color.TargetProfile.RenderingIntent = TavrinRenderingIntent::RelativeColorimetric;
        color.DeviceLink.RenderingIntent = TavrinRenderingIntent::RelativeColorimetric;
    }
    // The libraries are removed altogether here, whereas versions 3 to 5 keep them and lose only
    // the times.
    if (in_nVersion == 2) {
        color.GraphicsBlackAsBlackOnly = false;
        color.ImageBlackAsBlackOnly = false;
        color.OverprintHandling = TavrinOverprint::None;
        color.SpotColorLibraries.clear();
    }
    return e;
}

std::u16string Dump(const CProofRequest& in_request) {
    plat::WLine line;
    DumpProofRequest(line, in_request);
    return line.take();
}

// Starts from the host's record and its version, not from a converted one. What FromPublic refuses
// with an exception comes out here as a marker in the text, such as "!NULL!", which the refusal
// tests below compare.
std::u16string DumpPublic(const void* in_pRequest, uint32_t in_nVersion) {
    plat::WLine line;
    DumpPublicProofRequest(line, in_pRequest, in_nVersion);
    return line.take();
}

// UTF-8 makes failed comparisons readable and lets the results be compared with narrow literals.
// The golden text has non-ASCII characters in such literals, so it matches only where the compiler
// encodes them as UTF-8.
std::string Narrow(const std::u16string& in_text) {
    return plat::Utf16ToUtf8(in_text);
}

TEST(ProofRequestConversion, EveryLayoutGivesItsFieldsAndTheDefaultsOfTheOthers) {
    PublicRecords records;
    for (uint32_t version = 2; version <= 10; ++version) {
        SCOPED_TRACE("API version " + std::to_string(version));
        // Versions 5 and 10 get the same bytes as 4 and 9 and must give the same result, as
        // ExpectedRecord makes no difference within these pairs.
        const CProofRequest converted = CProofRequest::FromPublic(records.For(version), version);
        const CProofRequest expected = ExpectedRecord(version);
        // The text form shows which field differs; the comparison covers the fields it omits.
        EXPECT_EQ(Narrow(Dump(converted)), Narrow(Dump(expected)));
        // ProoferName and HasImposition, for example, do not appear in the golden text, so a
        // mistake in them shows up only here.
        EXPECT_TRUE(converted == expected);
    }
}

// Covers lists shorter than the three roles; the full conversion above covers one that is longer.
TEST(ProofRequestConversion, ProfileListOfVersion2FillsSourceTargetDeviceLinkInOrder) {
    struct Case {
        uint32_t count;
        const char16_t* source;
        const char16_t* target;
        const char16_t* link;
    };
    const Case cases[] = {{0, u"", u"", u""},
                          {1, u"/profiles/source.icc", u"", u""},
                          {2, u"/profiles/source.icc", u"/profiles/target.icc", u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ProofRequest2 r{};
        // The pointer leads to four entries in every case, so the count alone must decide how many
        // are read. With 0 nothing may be taken although the pointer is valid.
        r.ColorSettings.nProfiles = c.count;
        r.ColorSettings.pProfiles = kProfileList;
        // Copies the settings out of the temporary request, so they are still there for the checks
        // below.
        const CColorSettings color = CProofRequest(r).ColorSettings;
        EXPECT_EQ(color.SourceProfile.ProfilePath, c.source);
        EXPECT_EQ(color.TargetProfile.ProfilePath, c.target);
        EXPECT_EQ(color.DeviceLink.ProfilePath, c.link);
        // From two entries on the target has the intent of the second one, 3 or saturation. A role
        // without an entry gets None, not the relative colorimetric intent that versions 3 to 5
        // may share among their profiles.
        const bool hasTarget = c.count >= 2;
        EXPECT_EQ(color.TargetProfile.RenderingIntent,
                  hasTarget ? TavrinRenderingIntent::Saturation : TavrinRenderingIntent::None);
        EXPECT_EQ(color.DeviceLink.RenderingIntent, TavrinRenderingIntent::None);
    }
}

// A null list pointer is accepted as long as its count is 0; the test with null pointers further
// down shows that any of these lists with a count is refused.
TEST(ProofRequestConversion, ZeroRecordsOfEveryLayoutGiveEmptyTexts) {
    // Every text pointer null and every list empty.
    alignas(8) unsigned char zero[sizeof(ProofRequest9)] = {};
    for (uint32_t version = 2; version <= 10; ++version) {
        SCOPED_TRACE(version);
        // The same zero bytes are read as each layout in turn. The buffer has the size of
        // ProofRequest9, so this relies on no layout being larger than that one.
        const CProofRequest r = CProofRequest::FromPublic(zero, version);
        for (const std::u16string* text :
             {&r.ProoferName, &r.DFEClass, &r.DFEVersion, &r.DFEName, &r.ProofName, &r.JDFXml,
              &r.PDFId, &r.JobTicketFile, &r.CaptionSettings.UserNotes,
              &r.ColorSettings.DFEConfig.Name, &r.ColorSettings.SourceProfile.ProfilePath,
              &r.ColorSettings.TargetProfile.ProfilePath, &r.ColorSettings.DeviceLink.ProfilePath,
              &r.ImpositionSettings.SurfaceJobId})
            EXPECT_TRUE(text->empty());
        EXPECT_TRUE(r.ColorSettings.SpotColorLibraries.empty());
        EXPECT_TRUE(r.ColorSettings.SpotColors.empty());
        EXPECT_TRUE(r.JobTicketEntries.empty());
    }
}

// None is workstyle 5, not 0. A zeroed record therefore has the workstyle Single and counts as
// having an imposition, and so do the unknown values 6 and 0xFFFFFFFF, which must also survive the
// conversion unchanged.
TEST(ProofRequestConversion, HasImpositionUnlessWorkstyleIsNone) {
    const struct {
        uint32_t workstyle;
        bool hasImposition;
    } cases[] = {{0, true}, {4, true}, {5, false}, {6, true}, {0xFFFFFFFFu, true}};
    for (const auto& c : cases) {
        ProofRequest9 r{};
        r.ImpositionSettings.Workstyle = c.workstyle;
        const CProofRequest converted(r);
        EXPECT_EQ(converted.ImpositionSettings.HasImposition, c.hasImposition) << c.workstyle;
        EXPECT_EQ(static_cast<uint32_t>(converted.ImpositionSettings.Workstyle), c.workstyle);
    }
}

// Each case clears one list pointer in an otherwise complete record, so its count stays above
// zero. The lambda has to cast to the record type that For returns for the version: 10 is a
// ProofRequest9.
TEST(ProofRequestConversion, ListCountWithNullPointerIsRefusedNamingTheField) {
    struct Case {
        uint32_t version;
        std::function<void(void*)> corrupt;
        const char* field;
    };
    const Case cases[] = {
        {2, [](void* p) { static_cast<ProofRequest2*>(p)->ColorSettings.pProfiles = nullptr; },
         "ColorSettings.pProfiles"},
        {4,
         [](void* p) {
             static_cast<ProofRequest4*>(p)->ColorSettings.pSpotColorLibraries = nullptr;
         },
         "ColorSettings.pSpotColorLibraries"},
        {6,
         [](void* p) {
             static_cast<ProofRequest6*>(p)->ColorSettings.pSpotColorLibraries = nullptr;
         },
         "ColorSettings.pSpotColorLibraries"},
        {8, [](void* p) { static_cast<ProofRequest8*>(p)->ColorSettings.pSpotColors = nullptr; },
         "ColorSettings.pSpotColors"},
        {10, [](void* p) { static_cast<ProofRequest9*>(p)->pJobTicketEntries = nullptr; },
         "pJobTicketEntries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // A fresh set for each case, so that the pointer cleared by one case does not reach the
        // next.
        PublicRecords records;
        void* record = records.For(c.version);
        c.corrupt(record);
        const std::string fault = std::string("NULL ") + c.field;
        try {
            CProofRequest::FromPublic(record, c.version);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // test, so the text form below is still checked.
            ADD_FAILURE() << "converted";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_INVALID_ARGUMENT);
            EXPECT_EQ(Narrow(e.Params().at(0)), fault);
        }
        // The text form reports the same fault as the exception and nothing else: no fields read
        // before the fault may precede the marker.
        EXPECT_EQ(Narrow(DumpPublic(record, c.version)), "!Invalid!=" + fault);
    }
}

// Versions 1 and 11 lie just outside the range 2 to 10. The last case has both faults and expects
// the one about the null record, so the pointer has to be checked before the version.
TEST(ProofRequestConversion, VersionWithoutLayoutOrNullRecordIsRefused) {
    ProofRequest9 r{};
    const struct {
        const void* record;
        uint32_t version;
        const char* parameter;
        const char* dump;
    } cases[] = {{&r, 1, "1", "!UnsupportedVersion!=1"},
                 {&r, 11, "11", "!UnsupportedVersion!=11"},
                 {nullptr, 9, "NULL proofRequest", "!NULL!"},
                 {nullptr, 11, "NULL proofRequest", "!NULL!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump);
        try {
            CProofRequest::FromPublic(c.record, c.version);
            ADD_FAILURE() << "converted";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_INVALID_ARGUMENT);
            EXPECT_EQ(Narrow(e.Params().at(0)), c.parameter);
        }
        EXPECT_EQ(Narrow(DumpPublic(c.record, c.version)), c.dump);
    }
}

// ---- Text form ----

const char* const kGoldenDump =
    "ProofRequest:"
    "\n\tProofName=Proof \u00e4\u20ac"
    "\n\tDFEClass=Class"
    "\n\tDFEName=Station 7"
    "\n\tDFEVersion=4.2"
    "\n\tJDFXml=<JDF/>"
    "\n\tPDFId=PDF-0042"
    "\n\tWorkflowId={3333CCCC-33DD-33EE-A0B1-C2D3E4F50617}"
    "\n\tElementIndex=9"
    "\n\tCaptionSettings:"
    "\n\t\tUserNotes=Notes"
    "\n\t\tShowCaption=1"
    "\n\t\tShowProofName=0"
    "\n\t\tShowProoferName=1"
    "\n\t\tShowDFEInfo=1"
    "\n\t\tShowPDFId=0"
    "\n\t\tShowMediaConfig=0"
    "\n\t\tShowProofCreationTime=1"
    "\n\t\tShowCalibrationTime=0"
    "\n\t\tShowProfiles=1"
    "\n\t\tShowDFEConfigName=0"
    "\n\tColorSettings:"
    "\n\t\tDFEConfig:"
    "\n\t\t\tName=Config A"
    "\n\t\t\tSettingsModifiedFromSavedValues=1"
    "\n\t\t\tLastModified=1700000001"
    "\n\t\tWorkflow=Calibrated"
    "\n\t\tMediaConfigGuid={2222AAAA-22BB-22CC-090A-0B0C0D0E0F10}"
    "\n\t\tShowControlStrip=1"
    "\n\t\tGraphicsBlackAsBlackOnly=0"
    "\n\t\tImageBlackAsBlackOnly=1"
    "\n\t\tOverprintHandling=Vector"
    "\n\t\tSourceProfile:"
    "\n\t\t\tProfilePath=/profiles/source.icc"
    "\n\t\t\tRenderingIntent=Perceptual"
    "\n\t\tTargetProfile:"
    "\n\t\t\tProfilePath=/profiles/target.icc"
    "\n\t\t\tRenderingIntent=Saturation"
    "\n\t\tDeviceLink:"
    "\n\t\t\tProfilePath=/profiles/link.icc"
    "\n\t\t\tRenderingIntent=AbsoluteColorimetric"
    "\n\t\tSpotColorLibraries Count=2"
    "\n\t\t\tLibrary 1 LastModified 1700000002"
    "\n\t\t\t LastModified 1700000003"
    "\n\t\tSpotColors Count=2"
    "\n\t\t\tSpot Red 255 0 0"
    "\n\t\t\tSpot Blue "
    "\n\tImpositionSettings:"
    "\n\t\tWorkstyle=Perfector"
    "\n\t\tSheetCenterX=210.5"
    "\n\t\tSheetCenterY=297.25"
    "\n\t\tSheetCenterUnits=Millimeters"
    "\n\t\tSurfaceSide=2"
    "\n\t\tSurfaceSignature=17"
    "\n\t\tSurfaceJobId=Job 12"
    "\n\tProofSettings:"
    "\n\t\tCopies=3"
    "\n\t\tLayoutGuid={44444444-4401-4402-0102-030405060708}"
    "\n\t\tScaleFactorWidth=1.25"
    "\n\t\tScaleFactorHeight=1.23457e+06"
    "\n\t\tImageWidthPixels=6400"
    "\n\t\tImageHeightPixels=4800"
    "\n\t\tBitsPerSample=16"
    "\n\t\tSeparations=5"
    "\n\t\tResolutionWidth=720.5"
    "\n\t\tResolutionHeight=360.25"
    "\n\t\tResolutionUnits=?UnknownUnits?=9"
    "\n\t\tCellOffsetTop=0.125"
    "\n\t\tCellOffsetLeft=-0.375"
    "\n\t\tCellOffsetUnits=Inches";

TEST(ProofRequestDump, GoldenTextAlsoUnderADecimalCommaLocale) {
    PublicRecords records;
    EXPECT_EQ(Narrow(DumpPublic(records.For(9), 9)), kGoldenDump);

    // The object stays in scope until the end of the test, so the second dump runs while it is
    // active. If no such locale can be set, the test is skipped from here on, after the first
    // comparison has already been made.
    tavrin_test::ScopedDecimalCommaLocale locale;
    if (!locale.active())
        GTEST_SKIP() << locale.why();
    // Numbers must keep their decimal point: 210.5 may not become 210,5. Using version 10 also
    // checks that it gives the same text as version 9.
    EXPECT_EQ(Narrow(DumpPublic(records.For(10), 10)), kGoldenDump);
}

// The position of a name in its list is the value it stands for, so inserting a name in the middle
// changes what all the following ones are tested against.
TEST(ProofRequestDump, EnumerationNamesAndUnknownValues) {
    struct Case {
        std::function<void(CProofRequest&, uint32_t)> set;
        std::string label;
        std::vector<std::string> names;
        std::string marker;
    };
    const Case cases[] = {
        {[](CProofRequest& r, uint32_t v) { r.ProofSettings.ResolutionUnits = TavrinUnits{v}; },
         "\n\t\tResolutionUnits=",
         {"Inches", "Millimeters"},
         "?UnknownUnits?="},
        {[](CProofRequest& r, uint32_t v) { r.ProofSettings.CellOffsetUnits = TavrinUnits{v}; },
         "\n\t\tCellOffsetUnits=",
         {"Inches", "Millimeters"},
         "?UnknownUnits?="},
        {[](CProofRequest& r, uint32_t v) {
             r.ImpositionSettings.SheetCenterUnits = TavrinUnits{v};
         },
         "\n\t\tSheetCenterUnits=",
         {"Inches", "Millimeters"},
         "?UnknownUnits?="},
        {[](CProofRequest& r, uint32_t v) {
             // "RenderingIntent=" occurs once for each of the three profiles, so the label below
             // includes the lines before it to pick the device link. Its empty path matches
             // because lineOf starts from a default request.
             r.ColorSettings.DeviceLink.RenderingIntent = TavrinRenderingIntent{v};
         },
         "\n\t\tDeviceLink:\n\t\t\tProfilePath=\n\t\t\tRenderingIntent=",
         {"None", "Perceptual", "RelativeColorimetric", "Saturation", "AbsoluteColorimetric"},
         "?UnknownRenderingIntent?="},
        {[](CProofRequest& r, uint32_t v) { r.ColorSettings.Workflow = TavrinWorkflow{v}; },
         "\n\t\tWorkflow=",
         {"NotCalibrated", "Calibrated", "Certified"},
         "?UnknownWorkflowOptions?="},
        {[](CProofRequest& r, uint32_t v) {
             r.ColorSettings.OverprintHandling = TavrinOverprint{v};
         },
         "\n\t\tOverprintHandling=",
         {"None", "Raster", "Vector"},
         "?UnknownOverprintHandlingOptions?="},
        {[](CProofRequest& r, uint32_t v) { r.ImpositionSettings.Workstyle = TavrinWorkstyle{v}; },
         "\n\t\tWorkstyle=",
         {"Single", "WorkAndTurn", "WorkAndTumble", "Perfector", "Sheetwise", "None"},
         "?UnknownImpositionStyle?="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        // The added line break lets the search ask for a complete value even on the last line of
        // the dump, CellOffsetUnits, which ends without one.
        const auto lineOf = [&](uint32_t value) {
            CProofRequest r;
            c.set(r, value);
            return Narrow(Dump(r)) + "\n";
        };
        for (uint32_t value = 0; value < c.names.size(); ++value)
            EXPECT_NE(lineOf(value).find(c.label + c.names[value] + "\n"), std::string::npos)
                << c.names[value];
        // The first value after the last name, such as 2 for the units, catches a limit that is
        // off by one. The largest value must be printed as 4294967295, not as -1.
        for (const uint32_t unknown : {static_cast<uint32_t>(c.names.size()), 7u, 0xFFFFFFFFu})
            EXPECT_NE(lineOf(unknown).find(c.label + c.marker + std::to_string(unknown) + "\n"),
                      std::string::npos)
                << unknown;
    }
}

TEST(ProofRequestDump, DefaultsShowAsNotGiven) {
    // A zeroed version 2 record lacks most of these fields, so what appears is the defaults set by
    // the conversion and not zeros from the record.
    const std::string text = Narrow(Dump(CProofRequest(ProofRequest2{})));
    // The line breaks at both ends make each value match as a whole. The last entry spans several
    // lines to show that empty lists print their count and no entries before the next section
    // starts.
    for (const char* line :
         {"\n\tWorkflowId={00000000-0000-0000-0000-000000000000}\n", "\n\t\tBitsPerSample=8\n",
          "\n\t\tSeparations=4294967295\n", "\n\t\tResolutionWidth=-1\n",
          "\n\t\tResolutionHeight=-1\n", "\n\t\tResolutionUnits=Inches\n",
          "\n\t\tSpotColorLibraries Count=0\n\t\tSpotColors Count=0\n\tImpositionSettings:"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
