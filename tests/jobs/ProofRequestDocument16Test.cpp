// The protocol-16 proof request document, and the UI requests and answers of 8-bit proofs:
// one full record against its golden document, the value rules and failure tables, the
// reading of colour table answers, and the screen sets a job refuses.
#include "jobs/ProofRequestDocument16.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <limits>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "components/ComponentCatalog.h"
#include "components/CountedComponent.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "jobs/ContoneScreener.h"
#include "jobs/JobTestSupport.h"
#include "jobs/UiRequests16.h"
#include "platform/Text.h"

namespace jobs_test {
namespace {

// The eight tail bytes all differ, so a swapped byte shows in the text: this GUID must be written
// as {44444444-4401-4402-0102-030405060708}.
constexpr plat::GUID kLayout = {0x44444444u, 0x4401u, 0x4402u, {1, 2, 3, 4, 5, 6, 7, 8}};
// Both FullRecord and Inputs take this value, so the resolution handed in belongs to the media
// configuration the record asks for.
constexpr plat::GUID kMedia = {0x2222AAAAu, 0x22BBu, 0x22CCu, {9, 10, 11, 12, 13, 14, 15, 16}};
// The text form {0A1B2C3D-0000-4000-8000-000000000016} is expected in the golden document and is
// also parsed from a colour table answer below, so a new value here needs both texts changed.
constexpr plat::GUID kCalibration = {0x0A1B2C3Du, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x16}};

std::u16string U(const std::string& s) {
    return plat::Utf8ToUtf16(s);
}

// Returns void because the ASSERT macros can only leave a void function. A failed ASSERT ends this
// helper but not the SetUp that called it.
void WriteProfile(const std::string& path, const uint8_t (&id)[16]) {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    ASSERT_NE(profile, nullptr);
    // lcms declares the parameter non-const but only copies the 16 bytes from it, hence the cast.
    // The ID is set by hand, not computed, so that the golden document can hold a fixed GUID.
    cmsSetHeaderProfileID(profile, const_cast<uint8_t*>(id));
    ASSERT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
}

class ProofRequestDocument16Test : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::XmlInitialize();
        // The first four bytes are read as one little-endian number and the next two pairs
        // likewise, while the last eight keep their order: 10 32 54 76 | 98 BA | DC FE | 01 23...
        // becomes {76543210-BA98-FEDC-0123-456789ABCDEF}.
        const uint8_t sealed[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        // An ID of 16 zero bytes is not an error: the golden document lists target.icc with the
        // nil GUID.
        const uint8_t unsealed[16] = {};
        WriteProfile(m_dir / "source.icc", sealed);
        WriteProfile(m_dir / "target.icc", unsealed);
        WriteProfile(m_dir / "link.icc", sealed);
    }
    // ValueRules takes a component out of the catalogue, which outlives a single test. Restoring
    // here covers the case that a test ends before its own restore.
    void TearDown() override { CComponentCatalog::RestoreDefaults(); }

    // The starting point of the tests here, which change a copy of it. ProoferName has no place in
    // the golden document, whose source attribute is a fixed text.
    CProofRequest FullRecord() const {
        CProofRequest r;
        r.ProoferName = u"Older";
        r.DFEVersion = u"4.2";
        r.DFEName = u"Station 7";
        // The name holds a character outside ASCII and the XML specials, so the golden comparison
        // also covers UTF-8 output and escaping.
        r.ProofName = u"Proof \u00e4 <&>";
        CProofSettings& p = r.ProofSettings;
        p.Copies = 3;
        p.LayoutGuid = kLayout;
        // A width factor of exactly 1 hands the decision to the height, so the golden document
        // must show scaleFactor 0.5.
        p.ScaleFactorWidth = 1.0;
        p.ScaleFactorHeight = 0.5;
        // At 1200 dpi, 9600 pixels are 8 inches, or 203.2 mm, the right edge of the golden
        // ClipRect.
        p.ImageWidthPixels = 9600;
        p.ImageHeightPixels = 12000;
        p.BitsPerSample = 8;
        p.ResolutionWidth = 1200.0;
        p.ResolutionHeight = 1200.0;
        // The golden document has attributes for seven of the ten flags. Its userNotes attribute
        // comes from the text being non-empty, not from a flag.
        r.CaptionSettings = {true, false, true, true,  false,   false,
                             true, false, true, false, u"Notes"};
        CColorSettings& c = r.ColorSettings;
        c.Workflow = TavrinWorkflow::Certified;
        c.MediaConfigGuid = kMedia;
        c.DFEConfig = {u"Config A", true, 1700000001u};
        c.SourceProfile = {U(m_dir / "source.icc"), TavrinRenderingIntent::Perceptual};
        c.TargetProfile = {U(m_dir / "target.icc"), TavrinRenderingIntent::RelativeColorimetric};
        c.DeviceLink = {U(m_dir / "link.icc"), TavrinRenderingIntent::AbsoluteColorimetric};
        return r;
    }

    // The values that reach the builder beside the record. The tests copy and change them, so one
    // call's changes do not show in another.
    static ProofRequestInputs16 Inputs() {
        ProofRequestInputs16 in;
        in.sMedia = u"Gloss";
        in.sInk = u"Inks";
        in.calibrationGuid = kCalibration;
        in.mediaResolution.mediaConfiguration = kMedia;
        // The height differs slightly from the 1200 requested, which is accepted. It lets the
        // golden document show which of the two values is written.
        in.mediaResolution.resolution = MediaResolution{1200.0, 1199.6};
        return in;
    }

    // For tests that look at the text alone: the returned file list is dropped, and false asks for
    // a document built from the record.
    static std::string Build(const CProofRequest& in_r, const ProofRequestInputs16& in_inputs) {
        plat::XmlDocument doc;
        (void)BuildProofRequestDocument16(in_r, in_inputs, doc, false);
        return Body(doc);
    }

    tavrin_test::TempDir m_dir;
};

TEST_F(ProofRequestDocument16Test, FullRecordGivesTheGoldenDocument) {
    plat::XmlDocument doc;
    const ProofRequestFiles16 files =
        BuildProofRequestDocument16(FullRecord(), Inputs(), doc, false);
    // The declaration is 38 characters and the line break is the 39th. Comparing from position 0
    // also rules out a byte order mark in front.
    EXPECT_EQ(doc.Serialize().substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // ICCProfile sequence counts from 1 but Profile position counts from 0. The ClipRect is worked
    // out with the media's resolution, not the requested one: 12000 / 1199.6 * 25.4 gives the
    // bottom edge of 254.08469... mm, where 1200 would give 254.
    EXPECT_EQ(Body(doc), Golden(R"(
<ProofRequest Version="2.0" source="Merisol" sourceVersion="4.2" station="Station 7">
  <ProofName>Proof ä &lt;&amp;&gt;</ProofName>
  <ProofSettings copies="3" sheetTemplateGuid="{44444444-4401-4402-0102-030405060708}"
                 scaleFactor="0.5">
    <ProofResolution height="1200" width="1200" units="dpi"/>
    <Caption showCaption="true" jobName="false" prooferName="true" mediaType="false"
             proofCreationTime="true" calibrationCheckTime="false" iccProfiles="true"
             userNotes="true">Notes</Caption>
    <ColorSetup workflow="Certified" mediaType="Gloss" inkType="Inks" friendlyName="Config A"
                calibrationGuid="{0A1B2C3D-0000-4000-8000-000000000016}" controlStrip="on">
      <ICCProfiles>
        <ICCProfile sequence="1" profileId="{76543210-BA98-FEDC-0123-456789ABCDEF}"
                    friendlyName="source.icc"/>
        <ICCProfile sequence="2" profileId="{00000000-0000-0000-0000-000000000000}"
                    friendlyName="target.icc"/>
        <ICCProfile sequence="3" profileId="{76543210-BA98-FEDC-0123-456789ABCDEF}"
                    friendlyName="link.icc"/>
      </ICCProfiles>
    </ColorSetup>
    <IccTransform>
      <Profile name="source.icc" position="0"/>
      <Profile name="target.icc" position="1"/>
      <Profile name="link.icc" position="2"/>
    </IccTransform>
  </ProofSettings>
  <Proof rasters="12000" pixels="9600" packetSize="65536" invertColors="false">
    <File name="image.iprf" type="iprf">
      <ClipRect top="0" left="0" bottom="254.08469489829946" right="203.2" units="mm"/>
      <ImageResolution height="1199.6" width="1200" units="dpi"/>
      <ImageSize rasters="12000" pixels="9600"/>
    </File>
  </Proof>
</ProofRequest>
)"));
    EXPECT_TRUE(files.bDescribesData);
    EXPECT_EQ(files.fileNames, std::vector<std::u16string>{u"image.iprf"});
    // The caller gets the media's own resolution back, 1199.6 and not the 1200 of the record.
    EXPECT_EQ(files.mediaResolution, (MediaResolution{1200.0, 1199.6}));
}

// The record is changed step by step and each step keeps the earlier changes, so the order of the
// blocks matters.
TEST_F(ProofRequestDocument16Test, ValueRules) {
    // Only a device link; the workflow decides about the calibration GUID; the scale factor is
    // the width's unless that is exactly 1.
    CProofRequest r = FullRecord();
    r.ColorSettings.SourceProfile = {};
    r.ColorSettings.TargetProfile = {};
    r.CaptionSettings.UserNotes.clear();
    r.ColorSettings.Workflow = TavrinWorkflow::NotCalibrated;
    // The height factor is still 0.5. Since 0.8 is not exactly 1, the width is written and the
    // height has no effect.
    r.ProofSettings.ScaleFactorWidth = 0.8;
    std::string text = Build(r, Inputs());
    EXPECT_NE(text.find("scaleFactor=\"0.8\""), std::string::npos);
    // Numbering counts the profiles that are present: the device link had position 2 and sequence
    // 3 in the full record and moves to 0 and 1 when it stands alone.
    EXPECT_NE(text.find("<Profile name=\"link.icc\" position=\"0\"/>"), std::string::npos);
    EXPECT_NE(text.find("<ICCProfile sequence=\"1\""), std::string::npos);
    // The input still carries a calibration GUID, so its absence comes from the NotCalibrated
    // workflow alone.
    EXPECT_EQ(text.find("calibrationGuid"), std::string::npos);
    EXPECT_EQ(text.find("userNotes"), std::string::npos);
    EXPECT_NE(text.find("workflow=\"NotCalibrated\""), std::string::npos);
    // No profiles: neither list, but the sealed-profile component is still made.
    r.ColorSettings.DeviceLink = {};
    r.ColorSettings.Workflow = TavrinWorkflow::Calibrated;
    ProofRequestInputs16 nilGuid = Inputs();
    // For a calibrated workflow a nil GUID is still written, as zeros. The attribute depends on
    // the workflow and not on the value.
    nilGuid.calibrationGuid = {};
    text = Build(r, nilGuid);
    EXPECT_EQ(text.find("ICCProfiles"), std::string::npos);
    EXPECT_EQ(text.find("IccTransform"), std::string::npos);
    EXPECT_NE(text.find("calibrationGuid=\"{00000000-0000-0000-0000-000000000000}\""),
              std::string::npos);
    // The record has no profiles left at this point, so the exception shows that the component is
    // created even when nothing is to be read from a profile.
    CComponentCatalog::Unregister(kProfileVaultId);
    plat::XmlDocument doc;
    EXPECT_THROW((void)BuildProofRequestDocument16(r, Inputs(), doc, false), plat::CComError);
    CComponentCatalog::RestoreDefaults();
    // A pre-built document is left as it is.
    plat::XmlDocument prebuilt = plat::XmlDocument::Create(u"Mine");
    const ProofRequestFiles16 files = BuildProofRequestDocument16(r, Inputs(), prebuilt, true);
    EXPECT_FALSE(files.bDescribesData);
    EXPECT_TRUE(files.fileNames.empty());
    EXPECT_EQ(prebuilt.Root().Name(), u"Mine");
}

TEST_F(ProofRequestDocument16Test, FailureTable) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the rows capture nothing; each works on the
        // record and inputs it is handed.
        void (*change)(CProofRequest&, ProofRequestInputs16&);
        uint32_t code;
        const char* param;
    };
    const std::vector<Case> cases = {
        {"no media configuration",
         [](CProofRequest&, ProofRequestInputs16& in) { in.mediaResolution.resolution.reset(); },
         ERR_INVALID_ARGUMENT, nullptr},
        {"resolution differs",
         [](CProofRequest& r, ProofRequestInputs16&) { r.ProofSettings.ResolutionHeight = 600; },
         ERR_INVALID_ARGUMENT, "Invalid resolution"},
        {"media resolution unusable",
         [](CProofRequest& r, ProofRequestInputs16& in) {
             // With no requested width there is nothing to compare with the media, so the refusal
             // must come from the zero width in the next line. With 1200 left in place the
             // mismatch alone would fail the row.
             r.ProofSettings.ResolutionWidth = kResolutionNotGiven;
             in.mediaResolution.resolution = MediaResolution{0.0, 720.0};
         },
         ERR_INVALID_ARGUMENT, "Invalid resolution"},
        {"unknown workflow",
         [](CProofRequest& r, ProofRequestInputs16&) {
             // The cast makes a value that none of the three workflows used in these tests has,
             // which a record can hold because the field is an enumeration.
             r.ColorSettings.Workflow = static_cast<TavrinWorkflow>(7);
         },
         ERR_UNKNOWN_WORKFLOW, nullptr},
        {"scale factor not finite",
         [](CProofRequest& r, ProofRequestInputs16&) {
             // Infinity has no valid number form in the document. The expected parameter names the
             // field, so a caller can tell which value was refused.
             r.ProofSettings.ScaleFactorWidth = std::numeric_limits<double>::infinity();
         },
         ERR_INVALID_ARGUMENT, "Invalid ProofSettings.ScaleFactorWidth"},
        {"profile not readable",
         [](CProofRequest& r, ProofRequestInputs16&) {
             r.ColorSettings.TargetProfile.ProfilePath = u"/nonexistent/x.icc";
         },
         ERR_PROFILE_ID, "/nonexistent/x.icc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each row keep one row's change from causing the next row's failure.
        CProofRequest r = FullRecord();
        ProofRequestInputs16 in = Inputs();
        c.change(r, in);
        plat::XmlDocument doc;
        const Failure failure =
            FailureOf([&] { (void)BuildProofRequestDocument16(r, in, doc, false); });
        EXPECT_EQ(failure.nCode, c.code);
        // A null entry means the row checks the code alone. Comparing a std::string with a null
        // pointer would be undefined, so the test is needed.
        if (c.param) {
            EXPECT_EQ(failure.sParam, c.param);
        }
    }
}

// ---- The UI requests and answers ----

plat::XmlDocument ColorAnswer(const std::string& in_sAttributes) {
    // Only the attributes vary between the answers; the nesting under UiUpdate and Server stays
    // the same, so a refused answer is refused for its attributes.
    return plat::XmlDocument::Parse("<R><UiUpdate><Server><ColorTable " + in_sAttributes +
                                    "/></Server></UiUpdate></R>");
}

TEST(UiRequests16Test, RequestsAsTheControllerReadsThem) {
    plat::XmlInitialize();
    EXPECT_EQ(Body(ScreenTilesRequest()),
              "<User type=\"requestScreenTiles\"><RequestScreenTiles TileSet=\"Default\"/></User>");
    const ColorKey key{u"Gloss", u"Inks", u"720X360", u"Fine"};
    // NotCalibrated asks for a different DCPType than the other two workflows, which share one.
    // The spectrophotometer attribute is sent even though it is empty.
    for (const auto& [workflow, type] : std::vector<std::pair<TavrinWorkflow, std::string>>{
             {TavrinWorkflow::NotCalibrated, "PCT"},
             {TavrinWorkflow::Calibrated, "Calibration"},
             {TavrinWorkflow::Certified, "Calibration"}}) {
        EXPECT_EQ(Body(ColorTableRequest(workflow, key)),
                  "<User type=\"requestColorTable\"><RequestColorTable DCPType=\"" + type +
                      "\"/><ColorKey media=\"Gloss\" ink=\"Inks\" resolution=\"720X360\" "
                      "screening=\"Fine\" spectrophotometer=\"\"/></User>");
    }
    EXPECT_EQ(
        FailureOf([&] { (void)ColorTableRequest(static_cast<TavrinWorkflow>(3), key); }).nCode,
        ERR_UNKNOWN_WORKFLOW);
}

TEST(UiRequests16Test, ColorTableAnswers) {
    plat::XmlInitialize();
    // "AQID" is the bytes 1, 2, 3.
    const ColorTableAnswer good =
        ReadColorTableAnswer(ColorAnswer("status=\"OK\" DataSize=\"4\" Data=\"AQID\" "
                                         "Guid=\"{0A1B2C3D-0000-4000-8000-000000000016}\""),
                             u"P");
    // DataSize counts base64 characters and not bytes: four characters decode to three bytes.
    EXPECT_EQ(good.bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(good.guid, kCalibration);
    // Fewer characters than there are: only those; a Guid that is no GUID: nil.
    const ColorTableAnswer shorter = ReadColorTableAnswer(
        ColorAnswer("status=\"OK\" DataSize=\"2\" Data=\"AQIDBA==\" Guid=\"{not a guid}\""), u"P");
    // Two characters, "AQ", carry 12 bits, of which the first 8 make one byte, 00000001. The
    // remaining text would have given 2, 3 and 4.
    EXPECT_EQ(shorter.bytes, (std::vector<uint8_t>{1}));
    EXPECT_EQ(shorter.guid, plat::GUID{});
    // 4294967300 is 2^32 + 4 and would pass as 4 if it were cut to 32 bits. A size of 1 fails
    // because one character holds 6 bits, less than a byte, and 5 is more than the four characters
    // there are.
    for (const char* attributes : {
             "status=\"Failed\" DataSize=\"4\" Data=\"AQID\"",
             "DataSize=\"4\" Data=\"AQID\"",
             "status=\"OK\" DataSize=\"5\" Data=\"AQID\"",
             "status=\"OK\" DataSize=\"-4\" Data=\"AQID\"",
             "status=\"OK\" DataSize=\"0\" Data=\"AQID\"",
             "status=\"OK\" DataSize=\"4294967300\" Data=\"AQID\"",
             "status=\"OK\" DataSize=\"four\" Data=\"AQID\"",
             "status=\"OK\" Data=\"AQID\"",
             "status=\"OK\" DataSize=\"1\" Data=\"AQID\"",
         }) {
        SCOPED_TRACE(attributes);
        const Failure failure =
            FailureOf([&] { (void)ReadColorTableAnswer(ColorAnswer(attributes), u"Prf"); });
        EXPECT_EQ(failure.nCode, ERR_COLOR_TABLE);
        // The name passed in comes back as the parameter, whichever attribute was at fault.
        EXPECT_EQ(failure.sParam, "Prf");
    }
    EXPECT_EQ(FailureOf([&] {
                  (void)ReadColorTableAnswer(plat::XmlDocument::Parse("<R><ColorTable/></R>"),
                                             u"P");
              }).nCode,
              ERR_COLOR_TABLE);
    // Bytes that are no device link: the colour component refuses them.
    EXPECT_THROW((void)LoadColorTable(good.bytes, u"P"), plat::CComError);
}

// A screening component whose screens a job cannot use.
class CFakeScreen final : public CCountedComponent<IScreen> {
  public:
    // Reports success for every depth, even 17 or -1, so a refusal must come from the value and
    // not from the result code.
    plat::HRESULT GetInputDepth(int32_t* out_pnDepth) override {
        *out_pnDepth = m_nDepth;
        return plat::S_OK;
    }
    plat::HRESULT ScreenRow(const SPlaneRowDescriptor&, uint32_t, uint8_t*) override {
        // The test asks for screen sets and screens no rows, so this can fail outright.
        return plat::E_FAIL;
    }
    explicit CFakeScreen(int32_t in_nDepth) : m_nDepth(in_nDepth) {}

  private:
    int32_t m_nDepth;
};

// A global because MakeComponent builds the fakes without arguments. It must be set before
// MakeScreenSet runs and needs an entry for each index asked for.
std::vector<int32_t> g_depths;  // of planes 0..3; 0: the plane has no screen

class CFakeScreenSet final : public CCountedComponent<IScreenSet> {
  public:
    // A plane without a screen leaves the reference untouched and still returns S_OK, so a caller
    // has to look at the reference as well as the result.
    plat::HRESULT GetScreen(uint32_t in_nIndex, plat::CCountedRef<IScreen>& out) override {
        if (g_depths[in_nIndex] != 0)
            out = MakeComponent<CFakeScreen>(g_depths[in_nIndex]);
        return plat::S_OK;
    }
};

class CFakeFactory final : public CCountedComponent<IScreenFactory> {
  public:
    // The tiles element is ignored, which is why an empty ScreenTiles document is enough for the
    // test.
    plat::HRESULT CreateScreenSet(const plat::XmlElement&,
                                  plat::CCountedRef<IScreenSet>& out) override {
        out = MakeComponent<CFakeScreenSet>();
        return plat::S_OK;
    }
};

class CFakeBuilder final : public CCountedComponent<IFactoryBuilder> {
  public:
    plat::HRESULT CreateFactory(int32_t, plat::CCountedRef<IScreenFactory>& out) override {
        out = MakeComponent<CFakeFactory>();
        return plat::S_OK;
    }
};

TEST(UiRequests16Test, ScreenSetsAJobCannotScreenWithAreRefused) {
    plat::XmlInitialize();
    // Puts the fakes in the engine's place: builder, factory, screen set and screen are then
    // created one from another, ending at the depths in g_depths.
    CComponentCatalog::Register(kHalftoneEngineId, [](plat::CCountedRef<IComponent>& out) {
        out = MakeComponent<CFakeBuilder>();
        return plat::S_OK;
    });
    const plat::XmlDocument tiles = plat::XmlDocument::Parse("<ScreenTiles/>");
    struct Case {
        std::vector<int32_t> depths;
        bool usable;
    };
    // A set is usable when every plane has a screen and all share one depth of 1, 8 or 16. The
    // rows with a 0 miss the first and a later plane, so a check of plane 0 alone would not do.
    for (const Case& c : std::vector<Case>{{{8, 8, 8, 8}, true},
                                           {{16, 16, 16, 16}, true},
                                           {{1, 1, 1, 1}, true},
                                           {{8, 8, 8, 16}, false},
                                           {{0, 8, 8, 8}, false},
                                           {{8, 8, 0, 8}, false},
                                           {{17, 17, 17, 17}, false},
                                           {{-1, -1, -1, -1}, false}}) {
        g_depths = c.depths;
        SCOPED_TRACE(::testing::PrintToString(c.depths));
        // A refused set comes back as an empty result, not as an exception.
        EXPECT_EQ(static_cast<bool>(MakeScreenSet(tiles.Root())), c.usable);
    }
    // This test has no fixture to restore the catalogue. The loop uses EXPECT, so a failed row
    // still reaches this line.
    CComponentCatalog::RestoreDefaults();
    // Rows too wide for the descriptors' sizes are refused before anything is allocated.
    Screens screens;
    // At two bytes a value, 0x40000000 (2^30) values take 2^31 bytes, one more than a signed
    // 32-bit number can hold.
    screens.nDepth = 16;
    EXPECT_EQ(FailureOf([&] { CContoneScreener({}, screens, 0x40000000u); }).nCode,
              ERR_OUT_OF_MEMORY);
}

}  // namespace
}  // namespace jobs_test
