// What each generation's monitor hands a job: the proofer's address, the generation, the
// halftone flag and the resolution of the proof's media configuration.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/ScopedLogCapture.h"
#include "jobs/JobQueuing.h"
#include "jobs/JobTarget.h"
#include "monitors/MonitorTestSupport.h"
#include "monitors/ProoferMonitor16.h"
#include "platform/Guid.h"

namespace monitor_test {
namespace {

constexpr const char* kMediaGuid = "{11111111-1111-1111-1111-111111111111}";
constexpr const char* kOtherGuid = "{99999999-9999-9999-9999-999999999999}";

plat::GUID G(const char* text) {
    return plat::GuidFromText(plat::Utf8ToUtf16(text));
}

// A newer-protocol answer of one media configuration at 720 x 360 dots per inch.
std::string Caps(const std::string& family, bool withVersion) {
    return std::string("<ProoferCapabilitiesResponse") +
           (withVersion ? std::string(" protocolVersion=\"") + kNewerId + "\"" : "") +
           "><Proofer family=\"" + family +
           "\" product=\"P\" friendlyName=\"Prf\" controllerName=\"Ctrl\"/><MediaConfigurations>"
           "<MediaConfiguration guid=\"" +
           kMediaGuid +
           "\" friendlyName=\"Gloss\" ink=\"CMYK\" media=\"Gloss\" screening=\"AM\" "
           "isCalibrated=\"1\" isCertified=\"1\" resWidth=\"720\" resHeight=\"360\" "
           "resUnits=\"dpi\" resFastScanIsWidth=\"1\"/></MediaConfigurations>"
           "</ProoferCapabilitiesResponse>";
}

// The older protocol's workflow description: one colour key "Gloss" at 1440 x 720.
const std::string kWorkflow =
    "<Answer><Workflow><ColorZone><PCT DCPType=\"G7\"><ColorKey media=\"Gloss\" ink=\"CMYK\" "
    "screening=\"FM\" resolution=\"1440X720\"/></PCT></ColorZone></Workflow></Answer>";

class JobTargetTest : public MonitorTest {
  protected:
    // The simulated proofer (or phantom) of each generation answers with the capabilities
    // above.
    void Serve(ProtocolGeneration generation) {
        switch (generation) {
            case ProtocolGeneration::Protocol16:
                AddFault("Old16", "capabilities", Reply(kWorkflow));
                break;
            case ProtocolGeneration::Protocol17:
                AddFault(kProofer, "capabilities", Reply(Caps("Corvane", true)));
                break;
            case ProtocolGeneration::Remote:
                AddFault(nullptr, "getProoferCapabilities", Reply(Caps("Tollmere", false)));
                break;
        }
    }
};

TEST_F(JobTargetTest, EachGenerationHandsOutItsAddressAndMediaResolution) {
    struct Case {
        ProtocolGeneration generation;
        ProoferAddress given;
        std::u16string controller;  // as the monitor settled on it
        std::u16string prooferPart;
        plat::GUID media;
        bool halftone;
        MediaResolution resolution;
    };
    const std::vector<Case> cases = {
        // A protocol-16 proofer is named like its controller.
        {ProtocolGeneration::Protocol16,
         LoopbackAddress(u"Lab", u"Old", false, 1, 30211, Port("Old16")),
         u"Lab",
         u"Lab",
         CProoferMonitor16::MediaNameGuid(u"Gloss"),
         false,
         {1440.0, 720.0}},
        // Known by its address only: named by its answer.
        {ProtocolGeneration::Protocol17,
         LoopbackAddress(u"127.0.0.1", u"", false, 3, 30215, Port()),
         u"Ctrl",
         u"Prf",
         G(kMediaGuid),
         true,
         {720.0, 360.0}},
        {ProtocolGeneration::Remote,
         LoopbackAddress(u"Ctrl", u"Remote1", true, -1, 0, CsdPort()),
         u"Ctrl",
         u"Remote1",
         G(kMediaGuid),
         false,
         {720.0, 360.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.generation));
        Serve(c.generation);
        CProoferMonitorRef monitor =
            CProoferMonitor::CreateProoferMonitor(c.given, &ChangeRecorder::Callback, &m_changes);
        ProoferAddress expected = c.given;
        expected.sController = c.controller;
        expected.sProoferPart = c.prooferPart;
        ASSERT_EQ(monitor->GetAddress(), expected);

        const JobTarget target = monitor->GetJobTarget(c.media);
        EXPECT_EQ(target.address, expected);
        EXPECT_EQ(target.address.FullName(), monitor->GetName());
        EXPECT_EQ(target.generation, c.generation);
        EXPECT_EQ(target.bHalftone, c.halftone);
        EXPECT_EQ(target.mediaResolution.mediaConfiguration, c.media);
        EXPECT_EQ(target.mediaResolution.Get(), c.resolution);

        // A protocol-17 monitor makes a job that keeps its own copies of the target and the
        // record, so it may outlive the monitor that made it; it lives while a reference to it
        // does (so does a remote one). A protocol-16 monitor makes its own kind of job.
        CProofRequest request;
        request.ProoferName = expected.FullName();
        request.ColorSettings.MediaConfigGuid = c.media;
        if (c.generation == ProtocolGeneration::Protocol16) {
            request.ColorSettings.Workflow = TavrinWorkflow::NotCalibrated;
            EXPECT_TRUE(monitor->CreateJobQueuing(request));
            continue;
        }
        CJobQueuingRef job = monitor->CreateJobQueuing(request);
        ASSERT_TRUE(job);
        monitor.reset();
        const CJobQueuingRef held = job;
        job.reset();
        EXPECT_EQ(held->GetTarget().address, expected);
        EXPECT_EQ(held->GetTarget().generation, c.generation);
        EXPECT_EQ(held->GetTarget().bHalftone, c.halftone);
        EXPECT_EQ(held->GetTarget().mediaResolution.Get(), c.resolution);
        EXPECT_EQ(held->GetRequest(), request);
    }
}

TEST_F(JobTargetTest, AMissingMediaConfigurationFailsOnlyWhenTheJobAsksForIt) {
    Serve(ProtocolGeneration::Protocol17);
    const CProoferMonitorRef monitor = CProoferMonitor::CreateProoferMonitor(
        LoopbackAddress(u"Ctrl", u"Prf", false, 0, 30209, Port()), &ChangeRecorder::Callback,
        &m_changes);
    const JobTarget target = monitor->GetJobTarget(G(kOtherGuid));
    EXPECT_FALSE(target.mediaResolution.resolution);

    // As the monitor's own look-up reports it.
    const std::string text = std::string("Media configuration not found. ") + kOtherGuid;
    for (const bool fromMonitor : {false, true}) {
        tavrin_test::ScopedLogCapture log;
        try {
            if (fromMonitor) {
                double width = 0;
                double height = 0;
                monitor->GetResolution(G(kOtherGuid), width, height);
            } else {
                (void)target.mediaResolution.Get();
            }
            ADD_FAILURE() << "no error";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_INVALID_ARGUMENT);
            EXPECT_EQ(plat::Utf16ToUtf8(e.Params().at(0)), text);
        }
        EXPECT_TRUE(log.Contains(text));
    }
}

}  // namespace
}  // namespace monitor_test
