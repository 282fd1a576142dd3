// The protocol-17 proof request document: one full record against its golden document, the
// failure table, the pre-built forms and the value forms.
#include "jobs/ProofRequestDocument17.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/ScopedLogCapture.h"
#include "common/TempDir.h"
#include "components/ComponentCatalog.h"
#include "components/CountedComponent.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "jobs/JobTestSupport.h"
#include "platform/Text.h"

namespace {

using jobs_test::Body;
using jobs_test::Golden;

// Written as {44444444-4401-4402-0102-030405060708} in the layoutGuid attribute.
constexpr plat::GUID kLayout = {0x44444444u, 0x4401u, 0x4402u, {1, 2, 3, 4, 5, 6, 7, 8}};
// The tail is given in decimal but written in hexadecimal: 9, 10 ... 16 becomes 090A-0B0C0D0E0F10.
// The failure table repeats this text in its message.
constexpr plat::GUID kMedia = {0x2222AAAAu, 0x22BBu, 0x22CCu, {9, 10, 11, 12, 13, 14, 15, 16}};
// The tail bytes use both hexadecimal digits and a leading zero (0x06), so lost padding or
// lower-case letters would show in the golden text.
constexpr plat::GUID kWorkflowItem = {
    0x3333CCCCu, 0x33DDu, 0x33EEu, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};
// A NaN makes every ordered comparison false, so a check of the form "difference greater than the
// limit" would let it through. The tables therefore try it separately from infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// TempDir paths are UTF-8 strings, while the record holds UTF-16.
std::u16string U(const std::string& s) {
    return plat::Utf8ToUtf16(s);
}

// An sRGB profile whose header carries `id` (16 zero bytes: an unsealed profile).
void WriteProfile(const std::string& path, const uint8_t (&id)[16]) {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    // Ends only this helper when it fails; SetUp goes on, and the test then fails where it needs
    // the profile.
    ASSERT_NE(profile, nullptr);
    // lcms only reads the bytes, although its parameter is not const. Saving keeps this ID, which
    // is how the golden document can expect a fixed one.
    cmsSetHeaderProfileID(profile, const_cast<uint8_t*>(id));
    ASSERT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
}

// Each test gets its own directory and files. The one test that changes the component catalogue
// restores it with a guard of its own.
class ProofRequestDocument17Test : public ::testing::Test {
  protected:
    void SetUp() override {
        // As a GUID the first three groups are read little-endian and the last eight bytes in
        // order, giving {76543210-BA98-FEDC-0123-456789ABCDEF}.
        const uint8_t sealed[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        const uint8_t unsealed[16] = {};
        WriteProfile(m_dir / "source.icc", sealed);
        WriteProfile(m_dir / "target.icc", unsealed);
        WriteProfile(m_dir / "link.icc", sealed);
        // This file can be opened but holds no profile, which separates the "not ICC" failure from
        // the "missing" one.
        tavrin_test::WriteTextFile(m_dir / "not-icc.icc", "this is not a profile, just text");
        // The six bytes become the jobTicket value dGlja2V0 in the golden document. An added line
        // break would change the base64 text.
        tavrin_test::WriteTextFile(m_dir / "ticket.txt", "ticket");
    }

    // Every field set, contone.
    CProofRequest FullRecord() const {
        CProofRequest r;
        // Has no place in the golden document: the source attribute there is DFEClass. The two
        // differ so that a mix-up would show.
        r.ProoferName = u"Controller/Proofer 1";
        r.DFEClass = u"Class";
        r.DFEVersion = u"4.2";
        r.DFEName = u"Station 7";
        // The euro sign takes three bytes in UTF-8 and the umlaut two, and the markup characters
        // must come out escaped.
        r.ProofName = u"Proof \u00e4\u20ac <&>";
        CProofSettings& p = r.ProofSettings;
        p.Copies = 3;
        p.LayoutGuid = kLayout;
        // Unlike protocol 16, both factors are written, each in its own attribute, so they differ
        // here.
        p.ScaleFactorWidth = 1.25;
        p.ScaleFactorHeight = 0.5;
        // With 1200 by 600 dpi the image is 2400 / 1200 = 2 inches wide and 1600 / 600 = 2.666...
        // inches high, as the golden ClipRect says.
        p.ImageWidthPixels = 2400;
        p.ImageHeightPixels = 1600;
        p.BitsPerSample = 8;
        // Has no effect on a contone proof, which names one file; a halftone proof gets a file for
        // each separation.
        p.Separations = 4;
        p.ResolutionWidth = 1200.0;
        p.ResolutionHeight = 600.0;
        // 0.125 and -0.375 are exact in binary, so they print without rounding digits. The
        // negative one shows that an offset may go either way.
        p.CellOffsetTop = 0.125;
        p.CellOffsetLeft = -0.375;
        p.CellOffsetUnits = TavrinUnits::Millimeters;
        // Neighbouring flags differ in places, so an attribute that reads the wrong flag is likely
        // to change the golden text. userNotes follows from the last member, the text.
        r.CaptionSettings = {
            true, false, true, true, false, false, true, false, true, false, u"Notes \"quoted\""};
        CColorSettings& c = r.ColorSettings;
        // The golden document shows "Calibrated" for this value: this protocol writes the
        // certified workflow under that name, where protocol 16 keeps "Certified".
        c.Workflow = TavrinWorkflow::Certified;
        c.MediaConfigGuid = kMedia;
        c.DFEConfig = {u"Config A", true, 1700000001u};
        c.GraphicsBlackAsBlackOnly = true;
        c.ImageBlackAsBlackOnly = false;
        c.OverprintHandling = TavrinOverprint::Vector;
        c.SourceProfile = {U(m_dir / "source.icc"), TavrinRenderingIntent::Perceptual};
        c.TargetProfile = {U(m_dir / "target.icc"), TavrinRenderingIntent::RelativeColorimetric};
        c.DeviceLink = {U(m_dir / "link.icc"), TavrinRenderingIntent::AbsoluteColorimetric};
        // The second library's time of 0 and the second colour's empty value are accepted and
        // written as they are; only empty names are refused, as the failure table shows.
        c.SpotColorLibraries = {{u"Library 1", 1700000002u}, {u"Library 2", 0}};
        c.SpotColors = {{u"Spot Red", u"255 0 0"}, {u"Spot Blue", u""}};
        // Side 27 is written as the letters BB: 27 = 1 * 26 + 1, and B stands for 1.
        r.ImpositionSettings = {TavrinWorkstyle::Perfector, u"Job 12", 17, 27, 210.5, 297.25,
                                TavrinUnits::Millimeters,   true};
        r.PDFId = u"pdf-1";
        r.WorkflowId = kWorkflowItem;
        r.ElementIndex = 5;
        // An empty entry type is kept as type="" and the attribute is not dropped.
        r.JobTicketEntries = {{u"Key1", u"string", u"Value1"}, {u"Key2", u"", u"Value2"}};
        r.JobTicketFile = U(m_dir / "ticket.txt");
        return r;
    }

    // Inputs that fit FullRecord: same media configuration, same resolution. The failure rows
    // break one of these agreements at a time.
    ProofRequestInputs17 Inputs(bool in_bHalftone = false) const {
        ProofRequestInputs17 in;
        in.nAdditionalAttempts = 3;
        in.nPacketSize = 65536;
        in.bHalftone = in_bHalftone;
        in.sLanguage = u"de-DE";
        in.mediaResolution.mediaConfiguration = kMedia;
        // Equal to the requested resolution, so the unchanged record builds without a warning
        // about it.
        in.mediaResolution.resolution = MediaResolution{1200.0, 600.0};
        return in;
    }

    tavrin_test::TempDir m_dir;
};

TEST_F(ProofRequestDocument17Test, FullRecordGivesTheGoldenDocument) {
    plat::XmlDocument doc;
    const ProofRequestFiles17 files =
        BuildProofRequestDocument17(FullRecord(), Inputs(), doc, false);

    // 38 characters of declaration and a line break. Nothing, not even a byte order mark, may
    // stand in front of them.
    EXPECT_EQ(doc.Serialize().substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // The sequence numbers of profiles and libraries count from 0 here, and each profile carries
    // its rendering intent. The ClipRect is in inches, without the conversion to millimetres that
    // protocol 16 makes.
    EXPECT_EQ(Body(doc), Golden(R"(
<ProofRequest source="Class" sourceVersion="4.2" station="Station 7" numberAdditionalAttempts="3"
              jobTicket="dGlja2V0">
  <ProofName pdfId="pdf-1" workflowId="{3333CCCC-33DD-33EE-A0B1-C2D3E4F50617}"
             elementIndex="5">Proof ä€ &lt;&amp;&gt;</ProofName>
  <ProofSettings scaleFactorWidth="1.25" scaleFactorHeight="0.5" copies="3"
                 layoutGuid="{44444444-4401-4402-0102-030405060708}" language="de-DE">
    <Caption showCaption="true" jobName="false" prooferName="true" dfeInfo="true" pdfId="false"
             mediaType="false" proofCreationTime="true" calibrationCheckTime="false"
             iccProfiles="true" dfeConfigName="false" userNotes="true">Notes "quoted"</Caption>
    <ColorSetup workflow="Calibrated" mediaConfigurationGuid="{2222AAAA-22BB-22CC-090A-0B0C0D0E0F10}"
                dfeConfigName="Config A" dfeConfigIsModifiedFromSaved="true"
                dfeConfigLastModified="1700000001" graphicsBlackAsBlackOnly="true"
                imageBlackAsBlackOnly="false" overprintHandling="vector">
      <ICCProfiles>
        <ICCProfile sequence="0" profileId="{76543210-BA98-FEDC-0123-456789ABCDEF}"
                    friendlyName="source.icc" renderingIntent="perceptual"/>
        <ICCProfile sequence="1" profileId="{00000000-0000-0000-0000-000000000000}"
                    friendlyName="target.icc" renderingIntent="relativeColorimetric"/>
        <ICCProfile sequence="2" profileId="{76543210-BA98-FEDC-0123-456789ABCDEF}"
                    friendlyName="link.icc" renderingIntent="absoluteColorimetric"/>
      </ICCProfiles>
      <SpotColorLibraries>
        <SpotColorLibrary sequence="0" spotColorLibrary="Library 1" lastModified="1700000002"/>
        <SpotColorLibrary sequence="1" spotColorLibrary="Library 2" lastModified="0"/>
      </SpotColorLibraries>
      <SpotColors>
        <SpotColor name="Spot Red" value="255 0 0"/>
        <SpotColor name="Spot Blue" value=""/>
      </SpotColors>
    </ColorSetup>
    <Imposition workstyle="perfector" surfaceJobId="Job 12" surfaceSignature="17"
                surfaceSide="BB" sheetCenterX="210.5" sheetCenterY="297.25" sheetCenterUnits="mm"/>
  </ProofSettings>
  <Dictionary>
    <Entry key="Key1" type="string" value="Value1"/>
    <Entry key="Key2" type="" value="Value2"/>
  </Dictionary>
  <Proof rasters="1600" pixels="2400" packetSize="65536" cellOffsetTop="0.125"
         cellOffsetLeft="-0.375" cellOffsetUnits="mm">
    <File name="image0.iprf" type="iprf">
      <ClipRect top="0" left="0" bottom="2.6666666666666665" right="2" units="in"/>
      <ImageResolution height="600" width="1200" units="dpi"/>
      <ImageSize rasters="1600" pixels="2400"/>
    </File>
  </Proof>
</ProofRequest>
)"));
    EXPECT_TRUE(files.bDescribesData);
    // One file although the record has four separations, because the inputs do not ask for a
    // halftone proof.
    EXPECT_EQ(files.fileNames, std::vector<std::u16string>{u"image0.iprf"});
    EXPECT_EQ(files.mediaResolution, (MediaResolution{1200.0, 600.0}));
}

// The record is the same as in the contone test; only the bHalftone input differs, and it turns
// one file into four.
TEST_F(ProofRequestDocument17Test, HalftoneProofNamesOneFilePerSeparation) {
    plat::XmlDocument doc;
    const ProofRequestFiles17 files =
        BuildProofRequestDocument17(FullRecord(), Inputs(true), doc, false);
    const std::vector<std::u16string> expected = {u"image0.iprf", u"image1.iprf", u"image2.iprf",
                                                  u"image3.iprf"};
    EXPECT_EQ(files.fileNames, expected);
    const auto elements = doc.Root().Find(u"Proof").Children(u"File");
    // ASSERT and not EXPECT, since the loop below indexes four elements and must not run with
    // fewer.
    ASSERT_EQ(elements.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The names in the document and the names returned to the caller must agree in number and
        // order, as both describe the same files.
        EXPECT_EQ(elements[i].Attribute(u"name"), expected[i]);
        EXPECT_TRUE(elements[i].Find(u"ImageSize"));
    }
}

// One change to the full record, and what building then gives.
struct FailureCase {
    const char* name;
    // The directory is passed in so that a row can name files whose path is known only at run
    // time.
    std::function<void(CProofRequest&, ProofRequestInputs17&, const tavrin_test::TempDir&)> change;
    uint32_t nCode;
    std::string sParam;  // parameter 0; "PATH" stands for the changed profile's path
};

// Every row starts from the full record, which builds, so its one change is what causes the
// failure.
TEST_F(ProofRequestDocument17Test, FailureTable) {
    const std::vector<FailureCase> cases = {
        {"overprint outside the three values",
         [](auto& r, auto&, auto&) { r.ColorSettings.OverprintHandling = TavrinOverprint(3); },
         ERR_UNKNOWN_OVERPRINT, ""},
        {"profile missing",
         [](auto& r, auto&, auto& d) {
             // Nothing was written under this name, so the profile cannot be opened.
             r.ColorSettings.TargetProfile.ProfilePath = U(d / "no.icc");
         },
         ERR_PROFILE_ID, "PATH"},
        {"profile not ICC",
         [](auto& r, auto&, auto& d) {
             r.ColorSettings.TargetProfile.ProfilePath = U(d / "not-icc.icc");
         },
         ERR_PROFILE_ID, "PATH"},
        {"rendering intent outside the five values",
         [](auto& r, auto&, auto&) {
             // The cast gives a value past the named intents. It sits in the device link, so the
             // check has to reach the last of the three profiles.
             r.ColorSettings.DeviceLink.RenderingIntent = TavrinRenderingIntent(5);
         },
         ERR_UNKNOWN_RENDERING_INTENT, ""},
        {"empty spot colour library name",
         [](auto& r, auto&, auto&) { r.ColorSettings.SpotColorLibraries[1].Name.clear(); },
         ERR_INVALID_ARGUMENT, "empty color library"},
        {"empty spot colour name",
         [](auto& r, auto&, auto&) { r.ColorSettings.SpotColors[0].Name.clear(); },
         ERR_INVALID_ARGUMENT, "empty color"},
        {"workstyle outside the six values",
         [](auto& r, auto&, auto&) { r.ImpositionSettings.Workstyle = TavrinWorkstyle(6); },
         ERR_UNKNOWN_IMPOSITION, ""},
        {"scale factor not a number",
         [](auto& r, auto&, auto&) { r.ProofSettings.ScaleFactorWidth = kNaN; },
         ERR_INVALID_ARGUMENT, "Invalid ProofSettings.ScaleFactorWidth"},
        {"scale factor infinite",
         [](auto& r, auto&, auto&) { r.ProofSettings.ScaleFactorHeight = -kInf; },
         ERR_INVALID_ARGUMENT, "Invalid ProofSettings.ScaleFactorHeight"},
        {"sheet centre not a number",
         [](auto& r, auto&, auto&) { r.ImpositionSettings.SheetCenterY = kNaN; },
         ERR_INVALID_ARGUMENT, "Invalid ImpositionSettings.SheetCenterY"},
        {"cell offset infinite",
         [](auto& r, auto&, auto&) { r.ProofSettings.CellOffsetLeft = kInf; }, ERR_INVALID_ARGUMENT,
         "Invalid ProofSettings.CellOffsetLeft"},
        {"no media configuration of the request's guid",
         [](auto&, auto& in, auto&) { in.mediaResolution.resolution.reset(); },
         ERR_INVALID_ARGUMENT,
         "Media configuration not found. {2222AAAA-22BB-22CC-090A-0B0C0D0E0F10}"},
        {"halftone without a number of separations",
         [](auto& r, auto& in, auto&) {
             // The same record passes in HalftoneProofNamesOneFilePerSeparation with 4
             // separations; without a number there is no telling how many files to name.
             in.bHalftone = true;
             r.ProofSettings.Separations = kSeparationsNotGiven;
         },
         ERR_INVALID_ARGUMENT, "Invalid separations"},
        {"halftone with no separations",
         [](auto& r, auto& in, auto&) {
             in.bHalftone = true;
             // Zero is a given number, unlike the row above, but would name no files, and it is
             // refused with the same text.
             r.ProofSettings.Separations = 0;
         },
         ERR_INVALID_ARGUMENT, "Invalid separations"},
        {"requested resolution differs",
         [](auto& r, auto&, auto&) { r.ProofSettings.ResolutionHeight = 601.0; },
         ERR_INVALID_ARGUMENT, "Invalid resolution"},
        {"requested resolution not a number",
         [](auto& r, auto&, auto&) { r.ProofSettings.ResolutionHeight = kNaN; },
         ERR_INVALID_ARGUMENT, "Invalid resolution"},
        {"media resolution infinite",
         [](auto&, auto& in, auto&) { in.mediaResolution.resolution->dWidth = kInf; },
         ERR_INVALID_ARGUMENT, "Invalid resolution"},
        {"media resolution zero",
         [](auto& r, auto& in, auto&) {
             // Leaving the width out turns the comparison off, so it is the zero height of the
             // media that is refused and not a mismatch with 600.
             r.ProofSettings.ResolutionWidth = kResolutionNotGiven;
             in.mediaResolution.resolution->dHeight = 0.0;
         },
         ERR_INVALID_ARGUMENT, "Invalid resolution"},
        {"millimetres matching neither form",
         [](auto& r, auto&, auto&) {
             // Read as dots per millimetre, 1200 is 30480 dpi; divided by 25.4 instead it is about
             // 47.24. Neither is the media's 1200, so both readings fail.
             r.ProofSettings.ResolutionUnits = TavrinUnits::Millimeters;
             r.ProofSettings.ResolutionWidth = 1200.0;
             r.ProofSettings.ResolutionHeight = 600.0;
         },
         ERR_INVALID_ARGUMENT, "Invalid resolution"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        CProofRequest record = FullRecord();
        ProofRequestInputs17 inputs = Inputs();
        c.change(record, inputs, m_dir);
        plat::XmlDocument doc;
        try {
            BuildProofRequestDocument17(record, inputs, doc, false);
            // Reached only when the builder accepted the record, so a row that stops failing is
            // reported and not passed over.
            ADD_FAILURE() << "built";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), c.nCode);
            // The path lies in the temporary directory and cannot stand in the table. It is read
            // from the record after the change, so it is the path the builder was given.
            const std::string param =
                c.sParam == "PATH"
                    ? plat::Utf16ToUtf8(record.ColorSettings.TargetProfile.ProfilePath)
                    : c.sParam;
            // A missing parameter 0 counts as an empty text. Rows with "" therefore also check
            // that no message was added.
            const auto it = e.Params().find(0);
            EXPECT_EQ(it == e.Params().end() ? "" : plat::Utf16ToUtf8(it->second), param);
        }
    }
}

// What the record changes in the document where it does not fail.
TEST_F(ProofRequestDocument17Test, AcceptedVariants) {
    struct Case {
        const char* name;
        std::function<void(CProofRequest&, ProofRequestInputs17&)> change;
        std::function<void(const plat::XmlElement&)> check;
        const char* sWarning;  // a Warning line that must appear, else none may
    };
    // Shared by several rows, which capture it by reference; those rows are used up before it goes
    // out of scope.
    const auto media = [](double w, double h) { return MediaResolution{w, h}; };
    const std::vector<Case> cases = {
        {"no profiles, libraries or colours: ColorSetup has no children",
         [](auto& r, auto&) {
             // An assignment chain that empties all three profiles; the rightmost {} makes the
             // empty value that is passed on to the left.
             r.ColorSettings.SourceProfile = r.ColorSettings.TargetProfile =
                 r.ColorSettings.DeviceLink = {};
             r.ColorSettings.SpotColorLibraries.clear();
             r.ColorSettings.SpotColors.clear();
         },
         [](const plat::XmlElement& root) {
             // No empty ICCProfiles, SpotColorLibraries or SpotColors element may be left behind.
             EXPECT_TRUE(root.Find(u"ProofSettings/ColorSetup").Children().empty());
         },
         nullptr},
        {"a target profile only has sequence 0",
         [](auto& r, auto&) { r.ColorSettings.SourceProfile = r.ColorSettings.DeviceLink = {}; },
         [](const plat::XmlElement& root) {
             const auto profiles = root.Find(u"ProofSettings/ColorSetup/ICCProfiles").Children();
             ASSERT_EQ(profiles.size(), 1u);
             // The target has sequence 1 in the full record. Numbers go to the profiles that are
             // present, so alone it gets 0.
             EXPECT_EQ(profiles[0].Attribute(u"sequence"), u"0");
             EXPECT_EQ(profiles[0].Attribute(u"friendlyName"), u"target.icc");
         },
         nullptr},
        {"workstyle None: no Imposition",
         [](auto& r, auto&) { r.ImpositionSettings.Workstyle = TavrinWorkstyle::None; },
         [](const plat::XmlElement& root) { EXPECT_FALSE(root.Find(u"ProofSettings/Imposition")); },
         nullptr},
        {"no user notes", [](auto& r, auto&) { r.CaptionSettings.UserNotes.clear(); },
         [](const plat::XmlElement& root) {
             const plat::XmlElement caption = root.Find(u"ProofSettings/Caption");
             // The attribute stays and says false, where the protocol-16 document leaves it out.
             EXPECT_EQ(caption.Attribute(u"userNotes"), u"false");
             EXPECT_EQ(caption.Text(), u"");
         },
         nullptr},
        {"a job ticket file that cannot be read gives its failure text",
         [](auto& r, auto&) { r.JobTicketFile = u"/no/such/ticket"; },
         [](const plat::XmlElement& root) {
             // This is 0x80070002 read as a signed 32-bit number, the HRESULT for a file that was
             // not found. The build goes on, with the code in place of the base64 content.
             EXPECT_EQ(root.Attribute(u"jobTicket"), u"-2147024894");
         },
         nullptr},
        {"no job ticket file: no attribute", [](auto& r, auto&) { r.JobTicketFile.clear(); },
         [](const plat::XmlElement& root) { EXPECT_FALSE(root.HasAttribute(u"jobTicket")); },
         nullptr},
        {"resolution not given skips the check",
         [&](auto& r, auto& in) {
             // One missing dimension is enough to skip the comparison: the height of 5 would never
             // match 1440, yet the record is accepted.
             r.ProofSettings.ResolutionWidth = kResolutionNotGiven;
             r.ProofSettings.ResolutionHeight = 5.0;
             in.mediaResolution.resolution = media(720, 1440);
         },
         [](const plat::XmlElement& root) {
             // With no width requested, the media's 720 is what the document carries.
             EXPECT_EQ(root.Find(u"Proof/File/ImageResolution").Attribute(u"width"), u"720");
         },
         nullptr},
        {"1200 requested against 1199.6",
         [&](auto& r, auto& in) {
             r.ProofSettings.ResolutionWidth = r.ProofSettings.ResolutionHeight = 1200.0;
             // A difference of 0.4 in 1200 is accepted, while the failure table has 601 against
             // 600 refused. The document then takes the media's value.
             in.mediaResolution.resolution = media(1199.6, 1199.6);
         },
         [](const plat::XmlElement& root) {
             EXPECT_EQ(root.Find(u"Proof/File/ImageResolution").Attribute(u"height"), u"1199.6");
         },
         nullptr},
        {"dots per millimetre taken as such",
         [&](auto& r, auto& in) {
             r.ProofSettings.ResolutionUnits = TavrinUnits::Millimeters;
             r.ProofSettings.ResolutionWidth = 47.244;  // 1199.998 dpi
             // 23.622 * 25.4 is 599.9988, close enough to 600. This is the plain reading of the
             // unit, so no warning is expected.
             r.ProofSettings.ResolutionHeight = 23.622;
             in.mediaResolution.resolution = media(1200, 600);
         },
         [](const plat::XmlElement&) {}, nullptr},
        {"dots per millimetre that match only when divided by 25.4",
         [&](auto& r, auto& in) {
             r.ProofSettings.ResolutionUnits = TavrinUnits::Millimeters;
             // 30480 / 25.4 = 1200 and 15240 / 25.4 = 600. Taken as dots per millimetre these
             // would be far too large, so the match is accepted but logged.
             r.ProofSettings.ResolutionWidth = 30480.0;
             r.ProofSettings.ResolutionHeight = 15240.0;
             in.mediaResolution.resolution = media(1200, 600);
         },
         [](const plat::XmlElement&) {}, "matches the media only when"},
        {"texts XML cannot carry become U+FFFD with one warning",
         [](auto& r, auto&) {
             // XML 1.0 allows neither the control characters 7 and 1 nor a low surrogate without
             // its partner. One of each kind sits in element text and in attributes.
             r.ProofName = u"bell\u0007";
             r.DFEName = u"nul\u0001";
             r.JobTicketEntries[0].Value = std::u16string(1, char16_t(0xDC00));
         },
         [](const plat::XmlElement& root) {
             EXPECT_EQ(root.Find(u"ProofName").Text(), u"bell\uFFFD");
             // The warning names this place although ProofName was changed first in the row: the
             // root's attributes come before its child elements in the document.
             EXPECT_EQ(root.Attribute(u"station"), u"nul\uFFFD");
             EXPECT_EQ(root.Find(u"Dictionary/Entry").Attribute(u"value"), u"\uFFFD");
         },
         "U+FFFD, first in ProofRequest/@station"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CProofRequest record = FullRecord();
        ProofRequestInputs17 inputs = Inputs();
        c.change(record, inputs);
        // The capture has to exist before the build, or the warnings would be missed. It is made
        // per row, so one row's lines do not count for the next.
        tavrin_test::ScopedLogCapture log;
        plat::XmlDocument doc;
        BuildProofRequestDocument17(record, inputs, doc, false);
        // What the proofer reads.
        const plat::XmlDocument sent = plat::XmlDocument::Parse(doc.Serialize());
        // The checks run on the reparsed text, so they also fail when the serialised document is
        // not well-formed or loses a value.
        c.check(sent.Root());
        const auto warnings = log.Texts("", LOG_LEVEL_WARNING);
        if (c.sWarning) {
            // Ends the test before warnings[0] is read from an empty list. Exactly one line is
            // wanted, even where three texts were replaced.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.sWarning), std::string::npos) << warnings[0];
        } else {
            // The streamed text is evaluated only when the expectation fails, and then the list
            // has a first entry.
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        }
    }
}

// In contrast to protocol 16, which leaves a pre-built document alone, the record's settings are
// written into it. What the record does not cover stays if the root is a ProofRequest.
TEST_F(ProofRequestDocument17Test, PrebuiltDocumentIsFilledInPlace) {
    struct Case {
        const char* name;
        std::u16string sText;  // empty: a text that did not parse
        const char16_t* sExpectedSource;
    };
    const std::vector<Case> cases = {
        {"own root",
         u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><ProofRequest source=\"Host\" extra=\"x\">"
         u"<ProofSettings copies=\"9\"><Caption showCaption=\"false\" own=\"kept\"/>"
         u"<ColorSetup><ICCProfiles><ICCProfile sequence=\"7\"/></ICCProfiles></ColorSetup>"
         u"</ProofSettings><Proof rasters=\"1\" pixels=\"2\" packetSize=\"4096\">"
         u"<File name=\"data.bin\"/></Proof></ProofRequest>",
         u"Host"},
        {"root of another name", u"<JDF><Proof packetSize=\"4096\"/></JDF>", u"Class"},
        {"text that did not parse", u"", u"Class"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::XmlDocument doc;
        // Without a text the document stays as constructed, which stands for one that could not be
        // parsed; the builder then has to make the root itself.
        if (!c.sText.empty())
            doc = plat::XmlDocument::ParseText(c.sText);
        // The monitor need not know the media configuration of a pre-built request.
        ProofRequestInputs17 inputs = Inputs();
        // In a normal build this same input fails with "Media configuration not found".
        inputs.mediaResolution.resolution.reset();
        const ProofRequestFiles17 files =
            BuildProofRequestDocument17(FullRecord(), inputs, doc, true);
        // The builder names no files for a pre-built request, even where the document has a File
        // element of its own.
        EXPECT_FALSE(files.bDescribesData);
        EXPECT_TRUE(files.fileNames.empty());

        const plat::XmlElement root = doc.Root();
        // Holds for the JDF text too: a root of another name is replaced and its content is not
        // carried over.
        EXPECT_EQ(root.Name(), u"ProofRequest");
        // A source that is already there is kept, while the station and the number of attempts are
        // written in every case.
        EXPECT_EQ(root.Attribute(u"source"), c.sExpectedSource);
        EXPECT_EQ(root.Attribute(u"station"), u"Station 7");
        EXPECT_EQ(root.Attribute(u"numberAdditionalAttempts"), u"3");
        EXPECT_EQ(root.Find(u"ProofSettings/Caption").Attribute(u"showCaption"), u"true");
        // The host's copies="9" gives way to the record's 3: settings of the record win over those
        // in the document.
        EXPECT_EQ(root.Find(u"ProofSettings").Attribute(u"copies"), u"3");
        // The host's one ICCProfile is replaced and not added to; otherwise there would be four.
        EXPECT_EQ(root.Find(u"ProofSettings/ColorSetup/ICCProfiles").Children().size(), 3u);
        EXPECT_EQ(root.Children(u"Dictionary").size(), 1u);
        const std::vector<plat::XmlElement> proofs = root.Children(u"Proof");
        // Wrapping the literal in a string compares the characters. Comparing two char16_t
        // pointers would compare addresses.
        if (c.sExpectedSource == std::u16string(u"Host")) {
            EXPECT_EQ(root.Attribute(u"extra"), u"x");
            EXPECT_EQ(root.Find(u"ProofSettings/Caption").Attribute(u"own"), u"kept");
            ASSERT_EQ(proofs.size(), 1u);
            // The host's Proof keeps its packet size although the inputs say 65536, and its single
            // File stays the only child.
            EXPECT_EQ(proofs[0].Attribute(u"packetSize"), u"4096");
            EXPECT_EQ(proofs[0].Children().size(), 1u);
        } else {
            // No Proof is made for a pre-built request, and the one inside the JDF root went with
            // that root.
            EXPECT_TRUE(proofs.empty());
        }
    }
}

// A component that is not a profile factory.
class CNotAFactory final : public CCountedComponent<IComponent> {};

TEST_F(ProofRequestDocument17Test, SealedProfileComponentIsNeededForEveryRequest) {
    // A guard object, because its destructor also runs when the test leaves through an exception.
    // The replaced component would otherwise stay for later tests.
    struct Restore {
        ~Restore() { CComponentCatalog::RestoreDefaults(); }
    } restore;
    CProofRequest withoutProfiles = FullRecord();
    withoutProfiles.ColorSettings.SourceProfile = withoutProfiles.ColorSettings.TargetProfile =
        withoutProfiles.ColorSettings.DeviceLink = {};
    plat::XmlDocument doc;

    CComponentCatalog::Unregister(kProfileVaultId);
    // No profile is named, yet the build fails: the component is created before it is known
    // whether it will be needed.
    EXPECT_THROW(BuildProofRequestDocument17(withoutProfiles, Inputs(), doc, false),
                 plat::CComError);

    // Creation succeeds but gives a component of the wrong kind, which separates "cannot be
    // created" from "cannot do the work".
    CComponentCatalog::Register(kProfileVaultId, [](plat::CCountedRef<IComponent>& out) {
        out = MakeComponent<CNotAFactory>();
        return plat::S_OK;
    });
    // Creating the component is enough when there are no profiles, since nothing is asked of it
    // afterwards.
    EXPECT_NO_THROW(BuildProofRequestDocument17(withoutProfiles, Inputs(), doc, false));
    try {
        // With profiles the wrong component is put to use and fails on the first of them, so the
        // parameter is the source profile's path.
        BuildProofRequestDocument17(FullRecord(), Inputs(), doc, false);
        ADD_FAILURE() << "built";
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_PROFILE_ID);
        EXPECT_EQ(plat::Utf16ToUtf8(e.Params().at(0)), m_dir / "source.icc");
    }
}

// Ordinary base 26 with letters as digits, not the numbering of spreadsheet columns: after Z comes
// BA and not AA, because a leading A would be a leading zero.
TEST(SurfaceSideLettersTest, BaseTwentySixWithAAsZero) {
    // 675 = 25 * 26 + 25 gives ZZ, and 676 = 26 * 26 needs a third letter, BAA. The largest 32-bit
    // value takes seven letters, since it lies between 26^6 and 26^7, so a buffer must hold at
    // least that many.
    const std::vector<std::pair<uint32_t, const char16_t*>> cases = {
        {0, u"A"},   {2, u"C"},    {25, u"Z"},    {26, u"BA"},
        {27, u"BB"}, {675, u"ZZ"}, {676, u"BAA"}, {0xFFFFFFFFu, u"NXMRLXV"}};
    for (const auto& [side, letters] : cases)
        EXPECT_EQ(SurfaceSideLetters(side), letters) << side;
}

}  // namespace
