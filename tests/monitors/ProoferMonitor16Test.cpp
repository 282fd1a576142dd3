// The protocol-16 and remote monitors, against the proofer simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ScopedLogCapture.h"
#include "monitors/MonitorTestSupport.h"
#include "monitors/ProoferMonitor16.h"
#include "monitors/ProoferMonitorRemote.h"
#include "platform/Guid.h"

namespace monitor_test {
namespace {

// The bytes are copied as they lie in memory, not in the order of the text form. On a
// little-endian machine 1, 2, 3, 4, 5, 6, 7, 8 reads as {04030201-0605-0807-...}.
plat::GUID FromBytes(const std::array<uint8_t, 16>& bytes) {
    plat::GUID guid{};
    std::memcpy(&guid, bytes.data(), sizeof(guid));
    return guid;
}

// MD5 of the UTF-16LE media names.
const plat::GUID kPlainMd5 = FromBytes({0x11, 0x75, 0x84, 0x82, 0x7d, 0x03, 0x22, 0x57, 0xb9, 0x33,
                                        0x75, 0xca, 0xab, 0x01, 0x24, 0x71});
const plat::GUID kGlossMd5 = FromBytes({0x65, 0x46, 0x31, 0xca, 0x36, 0xff, 0xac, 0x66, 0x2c, 0x6d,
                                        0x82, 0x48, 0xc9, 0xcb, 0xe0, 0x17});
const plat::GUID kSilkMd5 = FromBytes({0xe6, 0x30, 0x20, 0xfc, 0x94, 0xfc, 0xd5, 0xef, 0xf2, 0x5c,
                                       0x5e, 0xb3, 0x21, 0x28, 0xfb, 0xcd});
// Differs from any name-derived value used here, so finding it in the result proves that the
// stored identity was taken.
const plat::GUID kStoredMatte = FromBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});

// The arguments go into the XML unescaped, so they must not contain quotes, ampersands or angle
// brackets.
std::string Pct(const std::string& dcp, const std::string& media, const std::string& resolution) {
    return "<PCT DCPType=\"" + dcp + "\"><ColorKey media=\"" + media +
           "\" ink=\"CMYK\" screening=\"FM\" resolution=\"" + resolution + "\"/></PCT>";
}

// A Workflow document with entries no proofer should send: the simulator's protocol-16
// proofer answers with it word for word.
const std::string kWorkflow =
    "<Answer><Workflow><ColorZone>" + Pct("Baseline", "Plain", "720X360") +
    Pct("G7", "Gloss", "720x360") + Pct("G7", "Matte", "720") + Pct("G7", "Silk", "") +
    Pct("G7", "Zero", "0X300") +
    "<PCT><ColorKey media=\"NoType\" ink=\"i\" screening=\"s\" resolution=\"1\"/></PCT>"
    "<PCT DCPType=\"G7\"/>"
    "<ICCProfiles><ICCProfile profileId=\"{AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA}\" "
    "description=\"d\" mediaName=\"Gloss\" profileClass=\"input\" "
    "mediaConfigurationGuid=\"{00000000-0000-0000-0000-000000000000}\"/></ICCProfiles>"
    "</ColorZone><SheetTemplates defaultTemplate=\"{22222222-2222-2222-2222-222222222222}\">"
    "<SheetTemplate guid=\"{22222222-2222-2222-2222-222222222222}\" name=\"A3\" "
    "cellWidth=\"11\" cellHeight=\"17\" cellUnits=\"in\"/>"
    "<SheetTemplate guid=\"{33333333-3333-3333-3333-333333333333}\" name=\"mm\" "
    "cellWidth=\"254\" cellHeight=\"254\" cellUnits=\"mm\" isCertifiable=\"false\"/>"
    "</SheetTemplates></Workflow></Answer>";

// The fixture sets up the two inputs of a protocol-16 monitor: the proofer's answer, replaced by
// kWorkflow, and the registry key that keeps one identity per media name. Tests fill m_ids before
// they create a monitor and read it back through Stored.
class Monitor16Test : public MonitorTest {
  protected:
    static constexpr const char* kOld16 = "Old16";

    void SetUp() override {
        MonitorTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        AddFault(kOld16, "capabilities", Reply(kWorkflow));
        ASSERT_EQ(m_ids.Create(plat::RegHive::LocalMachine,
                               u"Software\\Osmor\\TAVRIN\\MediaConfigurations"),
                  plat::ERROR_SUCCESS);
    }
    // Gives nullopt when the value cannot be read, so a test can tell a missing identity from one
    // with the wrong type or size.
    std::optional<plat::RegValue> Stored(const char16_t* name) {
        plat::RegValue value;
        if (m_ids.QueryValue(name, value) != plat::ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }

    plat::CRegKey m_ids;
};

TEST_F(Monitor16Test, WorkflowDocumentBecomesTheCapabilities) {
    tavrin_test::ScopedLogCapture log;
    // Values that are not a binary 16-byte GUID are replaced by the derived one.
    m_ids.SetString(u"Plain", u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
    // The one usable entry: right type and all 16 bytes. Gloss gets no entry at all and so covers
    // the case of an identity that is not stored yet.
    m_ids.SetValue(u"Matte", plat::REG_BINARY, &kStoredMatte, sizeof(kStoredMatte));
    // Right type but one byte short, so Silk must end up with its derived GUID.
    m_ids.SetValue(u"Silk", plat::REG_BINARY, &kStoredMatte, 15);

    CProoferMonitorRef monitor = CProoferMonitor::CreateProoferMonitor(
        LoopbackAddress(u"Ctrl16", u"Something", false, 0, 7000, Port(kOld16)),
        &ChangeRecorder::Callback, &m_changes);
    ASSERT_NE(dynamic_cast<CProoferMonitor16*>(monitor.get()), nullptr);
    // The address was given the part "Something", yet the monitor takes the controller's name as
    // its proofer part, and its full name has no slash.
    EXPECT_EQ(monitor->GetAddress().sProoferPart, u"Ctrl16");
    EXPECT_EQ(monitor->GetName(), u"Ctrl16");
    EXPECT_FALSE(monitor->IsHalftone());

    const CMonitorCapabilities caps = monitor->GetProoferCapabilities();
    // The answer holds neither of these two texts, so the monitor has to get them from elsewhere.
    EXPECT_EQ(caps.m_sProoferType, u"MDA");
    EXPECT_EQ(caps.m_sProduct, u"Lumar");
    struct Expected {
        const char16_t* media;
        plat::GUID guid;
        bool calibrated;
        double width;
        double height;
    };
    // Plain is "Baseline" and so not calibrated; the G7 entries are. Only a capital X separates
    // the two numbers: "720X360" gives 720 by 360, while "720x360" gives 720 and the default
    // height 1500. The empty text of Silk gives 1500 for both.
    const std::vector<Expected> expected = {
        {u"Plain", kPlainMd5, false, 720, 360},
        {u"Gloss", kGlossMd5, true, 720, 1500},
        {u"Matte", kStoredMatte, true, 720, 1500},
        {u"Silk", kSilkMd5, true, 1500, 1500},
    };
    // Stops the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(caps.m_mediaConfigurations.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const CMediaConfiguration& media = caps.m_mediaConfigurations[i];
        SCOPED_TRACE(plat::Utf16ToUtf8(expected[i].media));
        EXPECT_EQ(media.m_sMedia, expected[i].media);
        EXPECT_EQ(media.m_sFriendlyName, expected[i].media);
        EXPECT_EQ(media.m_guid, expected[i].guid);
        EXPECT_EQ(media.m_bIsCalibrated, expected[i].calibrated);
        // Compared with the calibrated column on purpose: in this protocol's result both flags
        // have the same value for each entry.
        EXPECT_EQ(media.m_bIsCertified, expected[i].calibrated);
        EXPECT_DOUBLE_EQ(media.GetResWidth(), expected[i].width);
        EXPECT_DOUBLE_EQ(media.GetResHeight(), expected[i].height);
        EXPECT_TRUE(media.m_bResFastScanIsWidth);
        // Every identity is in the store as a binary 16-byte value.
        const std::optional<plat::RegValue> stored = Stored(expected[i].media);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, plat::REG_BINARY);
        // Must hold before the comparison below, which reads 16 bytes.
        ASSERT_EQ(stored->data.size(), 16u);
        EXPECT_EQ(std::memcmp(stored->data.data(), &expected[i].guid, 16), 0);
        // The profile is linked by media name: the older protocol has no guid link.
        EXPECT_EQ(media.m_profileIds.size(), i == 1 ? 1u : 0u);
    }
    EXPECT_FALSE(Stored(u"Zero"));  // skipped entries get no identity
    // Three entries are left out of the result (Zero, NoType and the PCT without a ColorKey), but
    // only two messages are expected, so one of them is dropped without this message.
    EXPECT_EQ(log.Texts("Skipping over corrupted media configuration").size(), 2u);

    ASSERT_EQ(caps.m_layouts.size(), 2u);
    // A3 has no isCertifiable attribute, so a missing one counts as true. The document has no
    // attribute for profile info either: it is expected for A3 but not for the second template,
    // which says isCertifiable="false".
    EXPECT_TRUE(caps.m_layouts[0].m_bIsCertifiable);
    EXPECT_TRUE(caps.m_layouts[0].m_bRequiresProfileInfo);
    EXPECT_FALSE(caps.m_layouts[0].m_bAllowTiling);
    // Cell sizes are kept in inches: 254 mm / 25.4 = 10.
    EXPECT_DOUBLE_EQ(caps.m_layouts[1].m_dCellWidth, 10.0);
    EXPECT_FALSE(caps.m_layouts[1].m_bRequiresProfileInfo);
    EXPECT_EQ(caps.m_defaultLayout, caps.m_layouts[0].m_guid);
    EXPECT_FALSE(log.Contains("Skipping over corrupted layout"));
}

TEST_F(Monitor16Test, ProofStatusIsAlwaysNotFoundAndSendsNothing) {
    CProoferMonitorRef monitor = Create(u"Ctrl16", u"", false, Port(kOld16));
    // Counted after creation, which itself exchanges messages with the proofer; only the status
    // call may not add to it.
    const size_t sent = Seen(kOld16).Messages().size();
    // Starts at -1 so that the 0 expected below shows that the call wrote it.
    int percent = -1;
    EXPECT_EQ(monitor->GetProofStatus(plat::GUID{}, percent), 0);
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(Seen(kOld16).Messages().size(), sent);
}

TEST(ProoferMonitor16, ResolutionTexts) {
    struct Case {
        const char16_t* text;
        double width;
        double height;
    };
    // Without a number before the X the height is lost too: "X360" gives 1500 by 1500, not 1500 by
    // 360. Blanks before a number and fractions are accepted.
    const std::vector<Case> cases = {
        {u"720X360", 720, 360}, {u"720x360", 720, 1500}, {u"720", 720, 1500},
        {u"", 1500, 1500},      {u"X360", 1500, 1500},   {u" 600.5X 300", 600.5, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.text));
        // No case expects 0, so an output that was left unwritten fails the test.
        double width = 0;
        double height = 0;
        CProoferMonitor16::ParseResolution(c.text, width, height);
        EXPECT_DOUBLE_EQ(width, c.width);
        EXPECT_DOUBLE_EQ(height, c.height);
    }
}

// The controller's CSD service answers for the phantom proofer "Ctrl/Remote1" (family
// Tollmere, no media configurations).
class RemoteMonitorTest : public MonitorTest {};

TEST_F(RemoteMonitorTest, VersionCheckDecidesWhetherTheMonitorStarts) {
    // The version check answered as a case says; no fault: the controller's own answer.
    struct Case {
        const char* name;
        std::optional<sim::Fault> answer;
        uint32_t code;
        const char* logged;
        // The check and the start wait on the same time-out ("TAVRINTimeoutLong"), so without
        // an answer either may end the start first: the check's failure is also right.
        uint32_t orCode = 0;
        const char* orLogged = nullptr;
    };
    // A refusal with and without a text, silence, and two acceptances. The "True" case shows that
    // the status is not compared with lower-case "true" alone.
    const std::vector<Case> cases = {
        {"refused", Reply("<R status=\"false\" errorText=\"too old\"/>"), ERR_COM_ERROR,
         "Protocol version check failed with error too old"},
        {"no status", Reply("<R/>"), ERR_COM_ERROR,
         "Protocol version check failed with error (but no text)"},
        {"no answer", sim::Fault{sim::FaultKind::kNoAnswer}, ERR_TIMEOUT,
         "Timeout waiting for capabilities response", ERR_COM_ERROR,
         "No Response from Protocol version check"},
        {"status True", Reply("<R status=\"True\"/>"), 0, nullptr},
        {"the controller's answer", std::nullopt, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavrin_test::ScopedLogCapture log;
        // Removes the rule of the case before; otherwise the last case would not get the
        // controller's own answer.
        m_sim->ClearFaults();
        if (c.answer)
            AddFault(nullptr, "versionCheck", *c.answer);
        // Declared inside the loop, after the log capture, so each monitor is released before its
        // capture ends and before the next case starts.
        CProoferMonitorRef monitor;
        const uint32_t code =
            CodeOf([&] { monitor = Create(u"Ctrl", u"Remote1", true, CsdPort()); });
        // The test for 0 is needed: in cases without an alternative orCode is 0, which would match
        // a successful start and pass a null orLogged to Contains.
        if (c.orCode != 0 && code == c.orCode) {
            EXPECT_TRUE(log.Contains(c.orLogged));
            continue;
        }
        EXPECT_EQ(code, c.code);
        // A case with a log text expects creation to fail, so there is no monitor to look at and
        // the rest is skipped.
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
            continue;
        }
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor->GetName(), u"Ctrl/Remote1");
        EXPECT_EQ(monitor->GetProoferCapabilities().m_sProoferType, u"MDA");
        const std::vector<Request> requests = Seen(nullptr).Messages();
        // Taken from the end, so requests of earlier cases do not matter: the version check comes
        // next to last and the capabilities request last, which also proves their order.
        const Request& check = requests[requests.size() - 2];
        const Request& ask = requests.back();
        EXPECT_EQ(check.header.service, msg::kServiceCSDP);
        EXPECT_EQ(check.header.type, msg::kTypeXREQ);
        EXPECT_EQ(Attr(check, u"protocolGuid"), "{7F3464B0-3361-4DC4-8086-8D7653E67885}");
        EXPECT_EQ(ask.header.type, msg::kTypeXREQ);
        EXPECT_EQ(Attr(ask, u"prooferName"), "Ctrl/Remote1");
        int percent = -1;
        EXPECT_EQ(monitor->GetProofStatus(plat::GUID{}, percent), 0);
        EXPECT_EQ(percent, 0);
        // As with protocol 16, the status call answers "not found" by itself and sends the
        // controller nothing.
        EXPECT_EQ(Seen(nullptr).Messages().size(), requests.size());
    }
}

}  // namespace
}  // namespace monitor_test
