// The protocol-17 monitor and the monitor core, against the proofer simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ScopedLogCapture.h"
#include "monitors/MonitorTestSupport.h"
#include "monitors/ProoferMonitor16.h"
#include "monitors/ProoferMonitor17.h"
#include "platform/Guid.h"

namespace monitor_test {
namespace {

constexpr const char* kMediaGuid = "{11111111-1111-1111-1111-111111111111}";
constexpr const char* kLayoutGuid = "{22222222-2222-2222-2222-222222222222}";
constexpr const char* kProfileGuid = "{AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA}";

plat::GUID G(const char* text) {
    return plat::GuidFromText(plat::Utf8ToUtf16(text));
}

std::string Media(const std::string& guid, const std::string& name, const std::string& resWidth,
                  const std::string& extra = "") {
    return "<MediaConfiguration guid=\"" + guid + "\" friendlyName=\"" + name +
           "\" ink=\"CMYK\" media=\"" + name +
           "\" screening=\"AM\" isCalibrated=\"true\" isCertified=\"0\" resWidth=\"" + resWidth +
           "\" resHeight=\"50\" resUnits=\"dpcm\" resFastScanIsWidth=\"TRUE\" " + extra + "/>";
}

// The proofer's full capabilities; `media` replaces the media configurations section's
// entries. The simulator sends them attribute by attribute as written here.
sim::Capabilities Caps(const std::string& media, const std::string& product = "Jet 9") {
    const std::string text =
        "<Proofer family=\"Corvane\" product=\"" + product + "\"><MediaConfigurations>" + media +
        "</MediaConfigurations>" + "<ICCProfiles><ICCProfile profileId=\"" + kProfileGuid +
        "\" description=\"d\" mediaName=\"n/a\" profileClass=\"output\"/>" +
        "<ICCProfile profileId=\"{BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB}\" description=\"x\" "
        "mediaName=\"n/a\"/></ICCProfiles>" +
        "<Layouts defaultLayout=\"" + kLayoutGuid + "\"><Layout guid=\"" + kLayoutGuid +
        "\" name=\"A4\" cellWidth=\"254\" cellHeight=\"127\" cellUnits=\"mm\" "
        "allowTiling=\"true\" allowOffset=\"false\" allowImpositions=\"1\" "
        "isCertifiable=\"false\" requiresProfileInfo=\"true\"/>"
        "<Layout guid=\"{33333333-3333-3333-3333-333333333333}\" name=\"bad\" cellWidth=\"1\" "
        "cellHeight=\"1\" cellUnits=\"in\"/></Layouts></Proofer>";
    return sim::Capabilities::Read(plat::XmlDocument::Parse(text).Root());
}

// The simulated proofer "Prf" (controller "Ctrl") with the capabilities a test gives it.
class Monitor17Test : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        if (!HasFatalFailure())
            SetAnswer(Caps(Media(kMediaGuid, "Gloss", "100")));
    }
    // The proofer's capabilities from now on, pushed to the connections that asked for them.
    void SetAnswer(const sim::Capabilities& caps, const char* proofer = kProofer) {
        m_sim->SetCapabilities(kController, proofer, caps);
    }
    // A monitor of "Prf" by its address; returns once the factory's own connection has ended,
    // so that only the monitor's connection receives pushes.
    CProoferMonitorRef CreateByAddress() {
        CProoferMonitorRef monitor = Create(u"127.0.0.1", u"", false, Port());
        EXPECT_TRUE(Seen().WaitForOpen(1));
        return monitor;
    }
};

TEST_F(Monitor17Test, AnswerWithVersionSelectsProtocol17AndNamesTheProofer) {
    CProoferMonitorRef monitor = CProoferMonitor::CreateProoferMonitor(
        LoopbackAddress(u"127.0.0.1", u"", false, 2, 7000, Port()), &ChangeRecorder::Callback,
        &m_changes);
    ASSERT_NE(dynamic_cast<CProoferMonitor17*>(monitor.get()), nullptr);
    EXPECT_EQ(monitor->GetAddress().sController, u"Ctrl");
    EXPECT_EQ(monitor->GetAddress().sProoferPart, u"Prf");
    EXPECT_EQ(monitor->GetName(), u"Ctrl/Prf");
    EXPECT_EQ(monitor->GetProoferIndex(), 2);
    EXPECT_EQ(monitor->GetUiPort(), 7000);
    EXPECT_TRUE(monitor->IsHalftone());

    // The test asks with the older identifier on a connection of its own, the monitor with
    // the newer one.
    const std::vector<Request> requests = Seen().Messages();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.service, msg::kServiceBRSQ);
    EXPECT_EQ(Attr(requests[0], u"protocolVersion"), kOlderId);
    EXPECT_EQ(Attr(requests[1], u"protocolVersion"), kNewerId);
    EXPECT_NE(requests[0].nConnection, requests[1].nConnection);
    EXPECT_EQ(Attr(requests[1], u"language"), "en-US");
    EXPECT_NE(Attr(requests[1], u"dfeName"), "<none>");

    const CMonitorCapabilities caps = monitor->GetProoferCapabilities();
    EXPECT_EQ(caps.m_sProoferType, u"HALFTONE");
    EXPECT_EQ(caps.m_sProduct, u"Jet 9");
    EXPECT_EQ(caps.m_sControllerName, u"Ctrl");
    ASSERT_EQ(caps.m_mediaConfigurations.size(), 1u);
    const CMediaConfiguration& media = caps.m_mediaConfigurations[0];
    EXPECT_TRUE(media.m_bIsCalibrated);
    EXPECT_FALSE(media.m_bIsCertified);
    EXPECT_TRUE(media.m_bResFastScanIsWidth);
    EXPECT_DOUBLE_EQ(media.GetResWidth(), 2540.0);  // units other than dpi: times 25.4
    // The profile with "n/a" applies everywhere; the one without profileClass is skipped.
    ASSERT_EQ(caps.m_iccProfiles.size(), 1u);
    EXPECT_EQ(caps.m_iccProfiles[0].m_nOutput, 1u);
    EXPECT_EQ(media.m_profileIds, std::vector<plat::GUID>{G(kProfileGuid)});
    // The layout without its flags is skipped; millimetres become inches.
    ASSERT_EQ(caps.m_layouts.size(), 1u);
    EXPECT_DOUBLE_EQ(caps.m_layouts[0].m_dCellWidth, 10.0);
    EXPECT_TRUE(caps.m_layouts[0].m_bAllowTiling);
    EXPECT_FALSE(caps.m_layouts[0].m_bAllowOffset);
    EXPECT_TRUE(caps.m_layouts[0].m_bAllowImpositions);
    EXPECT_FALSE(caps.m_layouts[0].m_bIsCertifiable);
    EXPECT_TRUE(caps.m_layouts[0].m_bRequiresProfileInfo);
    EXPECT_EQ(caps.m_defaultLayout, G(kLayoutGuid));

    double width = 0;
    double height = 0;
    monitor->GetResolution(G(kMediaGuid), width, height);
    EXPECT_DOUBLE_EQ(height, 1270.0);
    EXPECT_EQ(CodeOf([&] { monitor->GetResolution(G(kLayoutGuid), width, height); }),
              ERR_INVALID_ARGUMENT);
}

TEST_F(Monitor17Test, UnreadableResolutionSkipsOnlyThatMediaConfiguration) {
    tavrin_test::ScopedLogCapture log;
    std::string media = Media(kMediaGuid, "Good", "100");
    int n = 0;
    for (const char* bad : {"0", "-3", "abc", "inf", "nan", "1e400"}) {
        char guid[64];
        std::snprintf(guid, sizeof(guid), "{44444444-4444-4444-4444-%012d}", ++n);
        media += Media(guid, std::string("bad") + bad, bad);
    }
    media += "<MediaConfiguration guid=\"{55555555-5555-5555-5555-555555555555}\"/>";
    SetAnswer(Caps(media));
    CProoferMonitorRef monitor = CreateByAddress();
    const CMonitorCapabilities caps = monitor->GetProoferCapabilities();
    ASSERT_EQ(caps.m_mediaConfigurations.size(), 1u);
    EXPECT_EQ(caps.m_mediaConfigurations[0].m_sMedia, u"Good");
    EXPECT_EQ(log.Texts("Skipping over corrupted media configuration").size(), 7u);
    EXPECT_EQ(log.Texts("Skipping over corrupted ICC profile").size(), 1u);
    EXPECT_EQ(log.Texts("Skipping over corrupted layout").size(), 1u);
}

TEST_F(Monitor17Test, PushedChangesAreTakenAndReported) {
    CProoferMonitorRef monitor = CreateByAddress();
    ASSERT_TRUE(m_changes.WaitFor(1));  // the first answer is a change
    // The answer carried "protocolVersion": the controller pushes from now on. The first
    // change goes out as another document, the second as it is.
    AddFault(kProofer, "push", Reply("<SomethingElse/>"), 1);
    SetAnswer(Caps(Media(kMediaGuid, "Matte", "100")));
    SetAnswer(Caps(Media(kMediaGuid, "Matte", "100")));
    ASSERT_TRUE(m_changes.WaitFor(2));
    EXPECT_EQ(m_changes.Names().size(), 2u);
    EXPECT_EQ(m_changes.Names()[1], u"Ctrl/Prf");
    EXPECT_EQ(monitor->GetProoferCapabilities().m_mediaConfigurations.at(0).m_sMedia, u"Matte");
    // The same document again is no change.
    SetAnswer(Caps(Media(kMediaGuid, "Matte", "100")));
    SetAnswer(Caps(Media(kMediaGuid, "Silk", "100")));
    ASSERT_TRUE(m_changes.WaitFor(3));
    EXPECT_EQ(m_changes.Names().size(), 3u);
    // Only the monitor's first request and the test's were sent: no periodic asking.
    EXPECT_EQ(Seen().Messages().size(), 2u);
}

// A monitor whose connection broke ends its thread; the next capabilities call starts it
// again and hands out what the controller says now, never the old capabilities.
TEST_F(Monitor17Test, BrokenConnectionRestartsWithFreshCapabilities) {
    // The controller's capabilities change, and the push that should tell the monitor breaks.
    struct Fault {
        const char* name;
        sim::Fault push;
    };
    const std::vector<Fault> faults = {
        {"malformed push", {sim::FaultKind::kMalformed}},
        {"push without product",
         Reply(std::string("<ProoferCapabilitiesResponse protocolVersion=\"") + kNewerId +
               "\"><Proofer family=\"x\"/></ProoferCapabilitiesResponse>")},
        {"controller drops the connection", {sim::FaultKind::kClose}},
    };
    tavrin_test::ScopedLogCapture log;
    CProoferMonitorRef monitor = CreateByAddress();
    int generation = 0;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        ASSERT_EQ(monitor->GetProoferCapabilities().m_mediaConfigurations.size(), 1u);
        ASSERT_TRUE(Seen().WaitForOpen(1));  // the push reaches the monitor's connection only
        const std::string next = "Media" + std::to_string(++generation);
        log.Clear();
        AddFault(kProofer, "push", fault.push, 1);
        SetAnswer(Caps(Media(kMediaGuid, next, "100")));
        ASSERT_TRUE(log.WaitFor(") Monitor thread stopped abnormally"));
        const CMonitorCapabilities caps = monitor->GetProoferCapabilities();
        ASSERT_EQ(caps.m_mediaConfigurations.size(), 1u);
        EXPECT_EQ(caps.m_mediaConfigurations[0].m_sMedia, plat::Utf8ToUtf16(next));
    }
}

TEST_F(Monitor17Test, AnswerWithoutVersionFallsBackToTheOlderIdentifier) {
    CProoferMonitorRef monitor = CreateByAddress();
    auto* monitor17 = dynamic_cast<CProoferMonitor17*>(monitor.get());
    ASSERT_NE(monitor17, nullptr);
    // From now on the controller answers the newer identifier without "protocolVersion", and
    // its new capabilities are not pushed.
    m_sim->SetAcceptsNewerIdentifier(kController, kProofer, false);
    AddFault(kProofer, "push", {sim::FaultKind::kNoAnswer});
    SetAnswer(Caps(Media(kMediaGuid, "Old", "100")));
    // The answer to the newer identifier is dropped; the request goes again at once with the
    // older identifier and its answer is taken.
    const size_t nBefore = Seen().Messages().size();
    monitor->UpdateProoferSettings(u"127.0.0.1", 2, 7000, Port());
    EXPECT_EQ(monitor17->GetProtocolVersionId(), CProoferMonitor17::OlderProtocolId());
    const std::vector<Request> requests = Seen().Messages();
    ASSERT_EQ(requests.size(), nBefore + 2);
    EXPECT_EQ(Attr(requests[nBefore], u"protocolVersion"), kNewerId);
    EXPECT_EQ(Attr(requests[nBefore + 1], u"protocolVersion"), kOlderId);
    EXPECT_EQ(monitor->GetProoferCapabilities().m_mediaConfigurations.at(0).m_sMedia, u"Old");
}

TEST_F(Monitor17Test, ProofStatusFollowsTheStatusTable) {
    constexpr const char16_t* kProof = u"{66666666-6666-6666-6666-666666666666}";
    // A row of the proofer's status table, or an answer no proofer should give.
    struct Case {
        const char* name;
        std::optional<sim::ProofState> row;
        std::optional<sim::Fault> answer;
        uint32_t code;
        int status;
        int percent;
    };
    const std::vector<Case> cases = {
        {"printed", sim::ProofState{kProof, u"printed", u"100"}, std::nullopt, 0, 6, 100},
        {"placedOnSheet", sim::ProofState{kProof, u"placedOnSheet", u"40"}, std::nullopt, 0, 4, 40},
        {"unknown status", std::nullopt, Reply("<R><Proof status=\"lost\"/></R>"), 0, 0, 0},
        {"no status", std::nullopt, Reply("<R><Proof progress=\"7\"/></R>"), 0, 0, 0},
        {"no proof", std::nullopt, Reply("<R/>"), 0, 0, 0},
        {"no progress", std::nullopt, Reply("<R><Proof status=\"printing\"/></R>"), ERR_COM_ERROR,
         -1, -1},
        {"no answer", std::nullopt, sim::Fault{sim::FaultKind::kNoAnswer}, ERR_PROOF_STATUS, -1,
         -1},
    };
    CProoferMonitorRef monitor = CreateByAddress();
    const plat::GUID proof = G("{66666666-6666-6666-6666-666666666666}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim->ClearFaults();
        if (c.row)
            m_sim->SetProofState(kController, kProofer, *c.row);
        if (c.answer)
            AddFault(kProofer, "status", *c.answer, 1);
        int percent = -1;
        int status = -1;
        uint32_t code = 0;
        try {
            status = monitor->GetProofStatus(proof, percent);
        } catch (const CException& e) {
            code = e.Code();
        } catch (const plat::CComError&) {
            code = ERR_COM_ERROR;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(status, c.status);
        if (c.code == 0) {
            EXPECT_EQ(percent, c.percent);
        }
    }
    const Request sent = Seen().Messages().back();
    EXPECT_EQ(sent.header.type, msg::kTypePRFS);
    const plat::XmlDocument doc = Parse(sent);
    EXPECT_EQ(doc.Root().Name(), u"ProofStatusRequest");
    EXPECT_EQ(doc.Root().AttributeOr(u"guid", u""), u"{66666666-6666-6666-6666-666666666666}");
    EXPECT_TRUE(doc.Root().Find(u"ProofName"));
    EXPECT_EQ(doc.Root().Find(u"Proof").AttributeOr(u"guid", u""),
              u"{66666666-6666-6666-6666-666666666666}");
}

TEST_F(Monitor17Test, ConcurrentCallsRestartAStoppedMonitorOnce) {
    tavrin_test::ScopedLogCapture log;
    CProoferMonitorRef monitor = CreateByAddress();
    const int accepted = Seen().Accepted();
    m_sim->Disconnect({kController, kProofer, false});
    ASSERT_TRUE(log.WaitFor(") Monitor thread stopped abnormally"));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            try {
                (void)monitor->GetProoferCapabilities();
            } catch (...) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Seen().Accepted(), accepted + 1);
}

TEST_F(Monitor17Test, UpdateProoferSettingsMovesToTheNewAddress) {
    CProoferMonitorRef monitor = CreateByAddress();
    SetAnswer(Caps(Media(kMediaGuid, "Moved", "100")), "Moved");
    monitor->UpdateProoferSettings(u"127.0.0.1", 5, 7100, Port("Moved"));
    EXPECT_EQ(monitor->GetPort(), Port("Moved"));
    EXPECT_EQ(monitor->GetProoferIndex(), 5);
    EXPECT_EQ(monitor->GetUiPort(), 7100);
    EXPECT_EQ(monitor->GetProoferCapabilities().m_mediaConfigurations.at(0).m_sMedia, u"Moved");
    ASSERT_TRUE(Seen().WaitForClosed(2));  // the old connection was given up
}

TEST_F(MonitorTest, NullCallbackOrArgumentIsRefused) {
    ChangeRecorder recorder;
    for (const bool nullCallback : {true, false}) {
        tavrin_test::ScopedLogCapture log;
        const uint32_t code = CodeOf([&] {
            (void)CProoferMonitor::CreateProoferMonitor(
                LoopbackAddress(u"Ctrl", u"P", true, -1, 0, CsdPort()),
                nullCallback ? nullptr : &ChangeRecorder::Callback,
                nullCallback ? static_cast<void*>(&recorder) : nullptr);
        });
        EXPECT_EQ(code, ERR_INVALID_ARGUMENT);
        EXPECT_TRUE(log.Contains(nullCallback ? "in_pProoferChangedCallback can't be NULL"
                                              : "in_pProoferChangedArg can't be NULL"));
    }
    EXPECT_EQ(tavrin_test::SimTraffic(*m_sim, "").Accepted(), 0);
}

TEST_F(MonitorTest, SilentProoferFailsTheCompatibilityRequest) {
    tavrin_test::ScopedLogCapture log;
    AddFault(kProofer, "any", {sim::FaultKind::kNoAnswer});
    EXPECT_EQ(CodeOf([&] { (void)Create(u"127.0.0.1", u"", false, Port()); }), ERR_TIMEOUT);
    EXPECT_TRUE(log.Contains("Did not receive a response document from 127.0.0.1"));
    // No protocol-16 monitor is tried on a proofer that did not say what it is.
    const std::vector<Request> requests = Seen().Messages();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_GT(requests[0].header.length, 0);
    EXPECT_TRUE(Seen().WaitForClosed(1));
}

TEST_F(MonitorTest, UnreachableControllerFailsTheFactory) {
    const int port = Port();
    m_sim->Stop();
    EXPECT_EQ(CodeOf([&] { (void)Create(u"Ctrl", u"", false, port); }), ERR_CONNECT);
}

}  // namespace
}  // namespace monitor_test
