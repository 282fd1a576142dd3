// The protocol-17 monitor and the monitor core, against a fake controller on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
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

// A full answer; `media` replaces the media configurations section's entries.
std::string Caps(const std::string& media, const std::string& product = "Jet 9",
                 bool withVersion = true) {
    return std::string("<ProoferCapabilitiesResponse") +
           (withVersion ? std::string(" protocolVersion=\"") + kNewerId + "\"" : "") + ">" +
           "<Proofer family=\"Corvane\" product=\"" + product +
           "\" friendlyName=\"Prf\" controllerName=\"Ctrl\"/>" + "<MediaConfigurations>" + media +
           "</MediaConfigurations>" + "<ICCProfiles><ICCProfile profileId=\"" + kProfileGuid +
           "\" description=\"d\" mediaName=\"n/a\" profileClass=\"output\"/>" +
           "<ICCProfile profileId=\"{BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB}\" description=\"x\" "
           "mediaName=\"n/a\"/></ICCProfiles>" +
           "<Layouts defaultLayout=\"" + kLayoutGuid + "\"><Layout guid=\"" + kLayoutGuid +
           "\" name=\"A4\" cellWidth=\"254\" cellHeight=\"127\" cellUnits=\"mm\" "
           "allowTiling=\"true\" allowOffset=\"false\" allowImpositions=\"1\" "
           "isCertifiable=\"false\" requiresProfileInfo=\"true\"/>"
           "<Layout guid=\"{33333333-3333-3333-3333-333333333333}\" name=\"bad\" cellWidth=\"1\" "
           "cellHeight=\"1\" cellUnits=\"in\"/></Layouts></ProoferCapabilitiesResponse>";
}

// A controller that answers every capabilities request with what `answer` holds.
class Monitor17Test : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        SetAnswer(Caps(Media(kMediaGuid, "Gloss", "100")));
        m_controller.SetHandler([this](const Request& request) -> std::optional<std::string> {
            if (request.header.type == msg::kTypePCAP) {
                std::lock_guard<std::mutex> lock(m_answerLock);
                return m_answer;
            }
            if (request.header.type == msg::kTypePRFS) {
                std::lock_guard<std::mutex> lock(m_answerLock);
                return m_statusAnswer;
            }
            return std::nullopt;
        });
    }
    void SetAnswer(std::string answer) {
        std::lock_guard<std::mutex> lock(m_answerLock);
        m_answer = std::move(answer);
    }
    void SetStatusAnswer(std::optional<std::string> answer) {
        std::lock_guard<std::mutex> lock(m_answerLock);
        m_statusAnswer = std::move(answer);
    }
    CProoferMonitorRef CreateByAddress() {
        return Create(u"127.0.0.1", u"", false, m_controller.Port());
    }

    std::mutex m_answerLock;
    std::string m_answer;
    std::optional<std::string> m_statusAnswer;
};

TEST_F(Monitor17Test, AnswerWithVersionSelectsProtocol17AndNamesTheProofer) {
    CProoferMonitorRef monitor = CProoferMonitor::CreateProoferMonitor(
        LoopbackAddress(u"127.0.0.1", u"", false, 2, 7000, m_controller.Port()),
        &ChangeRecorder::Callback, &m_changes);
    ASSERT_NE(dynamic_cast<CProoferMonitor17*>(monitor.get()), nullptr);
    EXPECT_EQ(monitor->GetAddress().sController, u"Ctrl");
    EXPECT_EQ(monitor->GetAddress().sProoferPart, u"Prf");
    EXPECT_EQ(monitor->GetName(), u"Ctrl/Prf");
    EXPECT_EQ(monitor->GetProoferIndex(), 2);
    EXPECT_EQ(monitor->GetUiPort(), 7000);
    EXPECT_TRUE(monitor->IsHalftone());

    // The test asks with the older identifier on a connection of its own, the monitor with
    // the newer one.
    const std::vector<Request> requests = m_controller.Requests();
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
    // The answer carried "protocolVersion": the controller pushes from now on.
    m_controller.Push("<SomethingElse/>");
    m_controller.Push(Caps(Media(kMediaGuid, "Matte", "100")));
    ASSERT_TRUE(m_changes.WaitFor(2));
    EXPECT_EQ(m_changes.Names().size(), 2u);
    EXPECT_EQ(m_changes.Names()[1], u"Ctrl/Prf");
    EXPECT_EQ(monitor->GetProoferCapabilities().m_mediaConfigurations.at(0).m_sMedia, u"Matte");
    // The same document again is no change.
    m_controller.Push(Caps(Media(kMediaGuid, "Matte", "100")));
    m_controller.Push(Caps(Media(kMediaGuid, "Silk", "100")));
    ASSERT_TRUE(m_changes.WaitFor(3));
    EXPECT_EQ(m_changes.Names().size(), 3u);
    // Only the monitor's first request and the test's were sent: no periodic asking.
    EXPECT_EQ(m_controller.Requests().size(), 2u);
}

// A monitor whose connection broke ends its thread; the next capabilities call starts it
// again and hands out what the controller says now, never the old capabilities.
TEST_F(Monitor17Test, BrokenConnectionRestartsWithFreshCapabilities) {
    struct Fault {
        const char* name;
        std::function<void(FakeController&)> inject;
    };
    const std::vector<Fault> faults = {
        {"malformed push", [](FakeController& c) { c.Push("<not xml"); }},
        {"push without product",
         [](FakeController& c) {
             c.Push(std::string("<ProoferCapabilitiesResponse protocolVersion=\"") + kNewerId +
                    "\"><Proofer family=\"x\"/></ProoferCapabilitiesResponse>");
         }},
        {"controller drops the connection", [](FakeController& c) { c.DropNewest(); }},
    };
    tavrin_test::ScopedLogCapture log;
    CProoferMonitorRef monitor = CreateByAddress();
    int generation = 0;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        ASSERT_EQ(monitor->GetProoferCapabilities().m_mediaConfigurations.size(), 1u);
        const std::string next = "Media" + std::to_string(++generation);
        SetAnswer(Caps(Media(kMediaGuid, next, "100")));
        log.Clear();
        fault.inject(m_controller);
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
    SetAnswer(Caps(Media(kMediaGuid, "Old", "100"), "Jet 9", false));
    // The answer to the newer identifier is dropped; the request goes again at once with the
    // older identifier and its answer is taken.
    const size_t nBefore = m_controller.Requests().size();
    monitor->UpdateProoferSettings(u"127.0.0.1", 2, 7000, m_controller.Port());
    EXPECT_EQ(monitor17->GetProtocolVersionId(), CProoferMonitor17::OlderProtocolId());
    const std::vector<Request> requests = m_controller.Requests();
    ASSERT_EQ(requests.size(), nBefore + 2);
    EXPECT_EQ(Attr(requests[nBefore], u"protocolVersion"), kNewerId);
    EXPECT_EQ(Attr(requests[nBefore + 1], u"protocolVersion"), kOlderId);
    EXPECT_EQ(monitor->GetProoferCapabilities().m_mediaConfigurations.at(0).m_sMedia, u"Old");
}

TEST_F(Monitor17Test, ProofStatusFollowsTheStatusTable) {
    struct Case {
        std::optional<std::string> answer;
        uint32_t code;
        int status;
        int percent;
    };
    const std::vector<Case> cases = {
        {"<R><Proof status=\"printed\" progress=\"100\"/></R>", 0, 6, 100},
        {"<R><Proof status=\"placedOnSheet\" progress=\"40\"/></R>", 0, 4, 40},
        {"<R><Proof status=\"lost\"/></R>", 0, 0, 0},
        {"<R><Proof progress=\"7\"/></R>", 0, 0, 0},
        {"<R/>", 0, 0, 0},
        {"<R><Proof status=\"printing\"/></R>", ERR_COM_ERROR, -1, -1},
        {std::nullopt, ERR_PROOF_STATUS, -1, -1},
    };
    CProoferMonitorRef monitor = CreateByAddress();
    const plat::GUID proof = G("{66666666-6666-6666-6666-666666666666}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("no answer"));
        SetStatusAnswer(c.answer);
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
    const Request sent = m_controller.Requests().back();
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
    const int accepted = m_controller.ConnectionsAccepted();
    m_controller.DropNewest();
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
    EXPECT_EQ(m_controller.ConnectionsAccepted(), accepted + 1);
}

TEST_F(Monitor17Test, UpdateProoferSettingsMovesToTheNewAddress) {
    CProoferMonitorRef monitor = CreateByAddress();
    FakeController moved;
    moved.SetHandler([](const Request&) -> std::optional<std::string> {
        return Caps(Media(kMediaGuid, "Moved", "100"));
    });
    monitor->UpdateProoferSettings(u"127.0.0.1", 5, 7100, moved.Port());
    EXPECT_EQ(monitor->GetPort(), moved.Port());
    EXPECT_EQ(monitor->GetProoferIndex(), 5);
    EXPECT_EQ(monitor->GetUiPort(), 7100);
    EXPECT_EQ(monitor->GetProoferCapabilities().m_mediaConfigurations.at(0).m_sMedia, u"Moved");
    ASSERT_TRUE(m_controller.WaitForClosed(2));  // the old connection was given up
}

TEST_F(MonitorTest, NullCallbackOrArgumentIsRefused) {
    ChangeRecorder recorder;
    for (const bool nullCallback : {true, false}) {
        tavrin_test::ScopedLogCapture log;
        const uint32_t code = CodeOf([&] {
            (void)CProoferMonitor::CreateProoferMonitor(
                LoopbackAddress(u"Ctrl", u"P", true, -1, 0, m_controller.Port()),
                nullCallback ? nullptr : &ChangeRecorder::Callback,
                nullCallback ? static_cast<void*>(&recorder) : nullptr);
        });
        EXPECT_EQ(code, ERR_INVALID_ARGUMENT);
        EXPECT_TRUE(log.Contains(nullCallback ? "in_pProoferChangedCallback can't be NULL"
                                              : "in_pProoferChangedArg can't be NULL"));
    }
    EXPECT_EQ(m_controller.ConnectionsAccepted(), 0);
}

TEST_F(MonitorTest, SilentProoferFailsTheCompatibilityRequest) {
    tavrin_test::ScopedLogCapture log;
    EXPECT_EQ(CodeOf([&] { (void)Create(u"127.0.0.1", u"", false, m_controller.Port()); }),
              ERR_TIMEOUT);
    EXPECT_TRUE(log.Contains("Did not receive a response document from 127.0.0.1"));
    // No protocol-16 monitor is tried on a proofer that did not say what it is.
    const std::vector<Request> requests = m_controller.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_GT(requests[0].header.length, 0);
    EXPECT_TRUE(m_controller.WaitForClosed(1));
}

TEST_F(MonitorTest, UnreachableControllerFailsTheFactory) {
    int port = 0;
    {
        FakeController gone;
        port = gone.Port();
    }
    EXPECT_EQ(CodeOf([&] { (void)Create(u"Ctrl", u"", false, port); }), ERR_CONNECT);
}

}  // namespace
}  // namespace monitor_test
