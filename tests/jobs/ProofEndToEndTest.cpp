// Protocol-17 proofs end to end: a monitor of the in-process simulator creates the job, the
// job sends the proof, and the simulator checks every byte, decodes the image and keeps it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Simulator.h"
#include "common/NetNamespace.h"
#include "common/TempDir.h"
#include "common/TiffPixels.h"
#include "frame/ErrorCodes.h"
#include "jobs/JobQueuing.h"
#include "jobs/JobTestSupport.h"
#include "jobs/SimJobSupport.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Guid.h"
#include "platform/Text.h"
#include "wire/IprfDecoder.h"

namespace jobs_test {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::ProofOutcome;

// The lab has one controller and four proofers in two pairs. Within a pair the settings are alike
// except for acceptsDataOnProtocolPort, so a test can run the same proof over a separate data port
// and over the protocol port. All ports are "auto", which is why Monitor asks the running
// simulator for the real numbers.
constexpr const char* kLab = R"(<?xml version="1.0" encoding="UTF-8"?>
<Simulator>
  <Controller name="Alpha" mac="02-00-00-00-00-0B" address="127.0.0.1" csdPort="auto" announce="false">
    <Proofer name="Contone" dfePort="auto" uiPort="auto" family="Tollmere" product="T24" printMs="200">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" friendlyName="Gloss" ink="Inks"
            media="Gloss" screening="Contone" isCalibrated="true" isCertified="false" resWidth="720"
            resHeight="720" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
    </Proofer>
    <Proofer name="Direct" dfePort="auto" uiPort="auto" family="Tollmere" product="T24" printMs="200"
        acceptsDataOnProtocolPort="true">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" friendlyName="Gloss" ink="Inks"
            media="Gloss" screening="Contone" isCalibrated="true" isCertified="false" resWidth="720"
            resHeight="720" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
    </Proofer>
    <Proofer name="Halftone" dfePort="auto" uiPort="auto" family="Corvane" product="C8" printMs="200">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000002}" friendlyName="Dots" ink="Inks"
            media="Gloss" screening="AM" isCalibrated="true" isCertified="false" resWidth="2400"
            resHeight="2400" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
    </Proofer>
    <Proofer name="HalftoneDirect" dfePort="auto" uiPort="auto" family="Corvane" product="C8"
        printMs="200" acceptsDataOnProtocolPort="true">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000002}" friendlyName="Dots" ink="Inks"
            media="Gloss" screening="AM" isCalibrated="true" isCertified="false" resWidth="2400"
            resHeight="2400" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
    </Proofer>
  </Controller>
</Simulator>
)";
// These two must equal the guid attributes in the XML above, the first for the contone pair and
// the second for the halftone pair. A request names its media by this value alone, so change both
// places together.
constexpr plat::GUID kContoneMedia = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr plat::GUID kHalftoneMedia = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// Creating a monitor takes a change callback. These tests poll the monitor or ask the simulator
// instead, so nothing needs to happen here.
void Changed(void*, const std::u16string&) {}

// Each test gets its own simulator, store folder and settings. The usual path is Monitor, Request,
// CreateJobQueuing, StartQueuing, the data calls and an ending call. Then the test looks at what
// the simulator kept under the job's GUID.
class ProofEndToEndTest : public JobTest {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        JobTest::SetUp();
        SetSetting(u"TAVRINTimeoutShort", 3000);
        // BusyProoferTakesTheFifthRequest derives its shortest allowed wait from this value, so a
        // change here has to be carried over there.
        SetSetting(u"RetryDelay", 50);
        sim::SimConfig config = sim::ParseConfigText(kLab);
        // The store has to be set before the simulator is built, since the configuration is handed
        // over in the constructor.
        config.store = m_store.path();
        m_pSim = std::make_unique<sim::Simulator>(config);
        m_pSim->Start();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp ended early, and then there may be no simulator
        // to stop.
        if (m_pSim)
            m_pSim->Stop();
    }

    // The simulator must already be started, as SetUp does, for its "auto" ports to have numbers.
    // The proofer name has to be one from the lab XML.
    CProoferMonitorRef Monitor(const std::string& in_sProofer) {
        const sim::ProoferPorts ports = m_pSim->Ports("Alpha", in_sProofer);
        ProoferAddress address;
        address.sController = u"Alpha";
        address.sProoferPart = plat::Utf8ToUtf16(in_sProofer);
        address.sHost = u"127.0.0.1";
        address.nDfePort = ports.dfe;
        address.nUiPort = ports.ui;
        return CProoferMonitor::CreateProoferMonitor(address, &Changed, this);
    }

    // The contone tests ask for 8 bits and the halftone test for 1 bit, each with 4 separations.
    // The media GUID must belong to the proofer behind the monitor. The proofer name is taken from
    // the monitor, so the two cannot differ.
    static CProofRequest Request(const CProoferMonitorRef& in_monitor, uint32_t in_nWidth,
                                 uint32_t in_nHeight, uint32_t in_nBits, uint32_t in_nSeparations,
                                 const plat::GUID& in_media) {
        CProofRequest r;
        r.ProoferName = in_monitor->GetName();
        r.DFEClass = u"Test";
        r.DFEVersion = u"1";
        r.DFEName = u"Station";
        r.ProofName = u"End to end";
        r.ProofSettings.Copies = 1;
        r.ProofSettings.ScaleFactorWidth = r.ProofSettings.ScaleFactorHeight = 1.0;
        r.ProofSettings.ImageWidthPixels = in_nWidth;
        r.ProofSettings.ImageHeightPixels = in_nHeight;
        r.ProofSettings.BitsPerSample = in_nBits;
        r.ProofSettings.Separations = in_nSeparations;
        r.ColorSettings.MediaConfigGuid = in_media;
        r.ImpositionSettings.Workstyle = TavrinWorkstyle::None;
        return r;
    }

    // Sends a contone image in bands of `rows`.
    static void SendContone(CJobQueuing& io_job, const std::vector<uint8_t>& in_image,
                            uint32_t in_nWidth, uint32_t in_nRows) {
        // A contone row is four planes of one byte per pixel, one after the other. For a width of
        // 2400 the stride is 9600 bytes, and the last field of ImageData gives the distance of
        // 2400 between planes.
        const uint32_t nStride = 4 * in_nWidth;
        // The height follows from the buffer size, so the buffer must hold whole rows; a remainder
        // would be dropped by the division. 15,360,000 bytes at 9600 per row give 1600 rows.
        const uint32_t nHeight = static_cast<uint32_t>(in_image.size() / nStride);
        for (uint32_t r = 0; r < nHeight; r += in_nRows) {
            // The last band may be shorter. 1600 rows in bands of 64 make 25 full bands, but other
            // sizes leave a rest that must not be read past the end of the image.
            const uint32_t n = std::min(in_nRows, nHeight - r);
            io_job.SendImageData(
                ImageData{in_image.data() + size_t{nStride} * r, in_nWidth, n, nStride, in_nWidth});
        }
    }

    // The simulator keeps proofs under this text form of the job's GUID. The tests fetch it while
    // the job still exists, because they release the job before they look at the proof.
    std::string Guid(const CJobQueuing& in_job) const {
        return plat::Utf16ToUtf8(plat::GuidToString(in_job.GetJobGuid()));
    }
    sim::ReceivedProof Proof(const std::string& in_sGuid) const {
        return ReceivedProofOf(*m_pSim, in_sGuid);
    }
    std::string ViolationText() const { return jobs_test::ViolationText(*m_pSim); }
    // A positive count limits how often the fault strikes: the busy test gives 4 and sees the
    // fifth request accepted. The packets, delay and text values are passed on for every kind,
    // whether or not that kind has a use for them.
    void AddFault(const std::string& in_sProofer, const std::string& in_sExchange,
                  FaultKind in_eKind, int in_nCount = -1, int in_nPackets = 1,
                  int in_nDelayMs = 300, std::string in_sText = "") {
        sim::FaultRule rule;
        rule.exchange = in_sExchange;
        rule.fault.kind = in_eKind;
        rule.fault.packets = in_nPackets;
        rule.fault.delayMs = in_nDelayMs;
        rule.fault.text = std::move(in_sText);
        rule.count = in_nCount;
        m_pSim->AddFault({"Alpha", in_sProofer}, rule);
    }

    // Declared before the simulator, so it is destroyed after it and the folder outlives the
    // object that writes there.
    tavrin_test::TempDir m_store;
    std::unique_ptr<sim::Simulator> m_pSim;
};

TEST_F(ProofEndToEndTest, ContoneProofArrivesByteForByteAndPrints) {
    constexpr uint32_t kWidth = 2400;
    constexpr uint32_t kHeight = 1600;
    // Both proofers get the same 15,360,000 bytes, so a difference between the two runs comes from
    // the way the data travelled and not from the image.
    const std::vector<uint8_t> image = Noise(size_t{4} * kWidth * kHeight, 1);
    for (const char* proofer : {"Contone", "Direct"}) {
        SCOPED_TRACE(proofer);
        CProoferMonitorRef monitor = Monitor(proofer);
        CJobQueuingRef job =
            monitor->CreateJobQueuing(Request(monitor, kWidth, kHeight, 8, 4, kContoneMedia));
        job->StartQueuing();
        const std::string guid = Guid(*job);
        SendContone(*job, image, kWidth, 64);
        job->CheckComplete();
        EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
        // Copied out as a value because the status loop below still needs it after the job is
        // gone.
        const plat::GUID proofGuid = job->GetJobGuid();
        job.reset();

        ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kComplete, 20s)) << ViolationText();
        const sim::ReceivedProof proof = Proof(guid);
        // Without this check the test could pass with both runs on the same path, and one of the
        // two would go untested.
        EXPECT_EQ(proof.mode, std::string(proofer) == "Direct" ? "protocol port" : "data port");
        ASSERT_EQ(proof.files.size(), 1u);
        EXPECT_TRUE(proof.files[0].complete);
        EXPECT_EQ(proof.files[0].rows, kHeight);
        EXPECT_TRUE(proof.violations.empty()) << ViolationText();
        // The job was given planar rows while the TIFF is compared in interleaved form, so the
        // source is rearranged first. EXPECT_TRUE around the comparison keeps a mismatch from
        // printing millions of bytes, as EXPECT_EQ would try to do.
        EXPECT_TRUE(tavrin_test::TiffPixels(proof.directory + "/image0.tif") ==
                    tavrin_test::Interleaved(image, kWidth, 4));
        for (const char* name : {"image0.iprf", "preview.png", "summary.txt"})
            EXPECT_TRUE(std::filesystem::exists(proof.directory + "/" + name)) << name;
        EXPECT_NE(
            tavrin_test::ReadTextFile(proof.directory + "/summary.txt").find("outcome: complete"),
            std::string::npos);
        // The stored file as the IPRF tool reads it.
        const std::string stored = tavrin_test::ReadTextFile(proof.directory + "/image0.iprf");
        EXPECT_TRUE(iprf::CIprfDecoder()
                        .Decode(reinterpret_cast<const uint8_t*>(stored.data()), stored.size())
                        .ok());

        // The status runs to "printed" on the simulator's clock.
        int status = 0;
        int percent = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The loop ends on status 6 or after ten seconds, whichever is first, and the checks after
        // it tell the two apart. The steady clock keeps a change of the system time from cutting
        // the wait short.
        while (status != 6 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            status = monitor->GetProofStatus(proofGuid, percent);
        }
        EXPECT_EQ(status, 6);
        EXPECT_EQ(percent, 100);
    }
    EXPECT_TRUE(m_pSim->Violations().empty()) << ViolationText();
}

// Abandoned proofs go to proofers that take the data on their protocol port: there the
// abandon packet comes before the goodbye on one connection, whereas a data connection is read
// on its own and may still be unread when the protocol connection ends.
TEST_F(ProofEndToEndTest, HalftoneProofOfFourSeparations) {
    constexpr uint32_t kWidth = 1024;
    constexpr uint32_t kHeight = 200;
    // With 4 planes the proof is whole. With 3 it is one short of what the request announced, and
    // the simulator has to record it as abandoned.
    for (const int nSent : {4, 3}) {
        SCOPED_TRACE(nSent);
        CProoferMonitorRef monitor = Monitor(nSent == 4 ? "Halftone" : "HalftoneDirect");
        CJobQueuingRef job =
            monitor->CreateJobQueuing(Request(monitor, kWidth, kHeight, 1, 4, kHalftoneMedia));
        job->StartQueuing();
        const std::string guid = Guid(*job);
        for (int s = 0; s < nSent; ++s) {
            job->StartSeparation();
            // One plane is 1024 / 8 x 200 = 25,600 bytes. The seed changes with the plane, so the
            // planes of a proof are not made from the same input.
            const std::vector<uint8_t> plane = Noise(kWidth / 8 * kHeight, 10 + s);
            // The step of 50 must divide the height, since every band is sent as 50 rows: 200 rows
            // give four bands, starting 6400 bytes apart. The plane distance is 0 because a band
            // holds a single separation here.
            for (uint32_t r = 0; r < kHeight; r += 50)
                job->SendImageData(
                    ImageData{plane.data() + kWidth / 8 * r, kWidth, 50, kWidth / 8, 0});
        }
        // The list names four colours in both runs. In the short run it therefore describes one
        // separation more than was sent.
        SeparationInfoList separations;
        for (const char16_t* colour : {u"Cyan", u"Magenta", u"Yellow", u"Black"})
            separations.push_back({colour, {{u"AM", 45.0, 150.0, u"Linear", true}}});
        job->End(separations);
        // The short proof also gives code 0 here. That it was abandoned shows on the simulator's
        // side, not as an error to the caller.
        EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
        job.reset();
        if (nSent == 4) {
            ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kComplete, 20s))
                << ViolationText();
            const sim::ReceivedProof proof = Proof(guid);
            // Each separation becomes a file of its own, numbered from image0.iprf to image3.iprf
            // in the order sent, and each has the full height.
            ASSERT_EQ(proof.files.size(), 4u);
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(proof.files[i].name, "image" + std::to_string(i) + ".iprf");
                EXPECT_TRUE(proof.files[i].complete);
                EXPECT_EQ(proof.files[i].rows, kHeight);
            }
            EXPECT_EQ(proof.separations, 4u);
        } else {
            ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kAbandoned, 20s))
                << ViolationText();
            // The three planes that did go out are not counted: an abandoned proof shows 0
            // separations, not a partial number.
            EXPECT_EQ(Proof(guid).separations, 0u);
        }
    }
    EXPECT_TRUE(m_pSim->Violations().empty()) << ViolationText();
}

TEST_F(ProofEndToEndTest, BusyProoferTakesTheFifthRequest) {
    CProoferMonitorRef monitor = Monitor("Direct");
    const CProofRequest request = Request(monitor, 64, 16, 8, 4, kContoneMedia);
    // Four busy answers use up the first request and three retries, so the fourth retry is the one
    // that gets through.
    AddFault("Direct", "proofRequest", FaultKind::kBusy, 4);
    const auto before = std::chrono::steady_clock::now();
    CJobQueuingRef job = monitor->CreateJobQueuing(request);
    job->StartQueuing();
    // Four waits of the RetryDelay from SetUp make at least 200 ms. Only a lower bound is checked,
    // as an upper one would depend on the load of the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 4 * 50ms);
    const std::string guid = Guid(*job);
    // No image data was sent, but the proof request had been accepted, so the simulator has a
    // proof to record as abandoned.
    job->Abort();
    job.reset();
    ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kAbandoned, 10s));
    // The simulator checks that each retry carries one attempt less, down to 0.
    EXPECT_EQ(Proof(guid).requests, 5u);
    EXPECT_TRUE(m_pSim->Violations().empty()) << ViolationText();

    m_pSim->ClearFaults();
    // One busy answer more than before leaves no attempt that could succeed. Together with the
    // first half this pins the limit at five requests.
    AddFault("Direct", "proofRequest", FaultKind::kBusy, 5);
    CJobQueuingRef refused = monitor->CreateJobQueuing(request);
    // The failure is expected from StartQueuing and not from CreateJobQueuing, which is why the
    // job is created outside the lambda.
    const Failure failure = FailureOf([&] { refused->StartQueuing(); });
    EXPECT_EQ(failure.nCode, 34u);
    EXPECT_NE(failure.sMessage.find("busy"), std::string::npos) << failure.sMessage;
    EXPECT_TRUE(m_pSim->Violations().empty()) << ViolationText();
}

TEST_F(ProofEndToEndTest, FaultSwitchesGiveTheirCodes) {
    // One row is one fault and the stage at which its code must surface. The loop below leaves a
    // case at that stage, so the later calls are made only for faults that let the job get that
    // far.
    struct Case {
        const char* name;
        const char* exchange;
        FaultKind kind;
        int packets;
        uint32_t nCode;
        // Where the code shows: at StartQueuing, at a data call, or in the ending call.
        enum { kStart, kData, kEnd } when;
    };
    // The pause in reading is the one case that expects 0: a proofer that goes on reading after a
    // while must not cost the proof. For the data faults the code may come with any band, for the
    // completion faults only with the last call.
    const std::vector<Case> cases = {
        {"error", "proofRequest", FaultKind::kError, 1, 1, Case::kStart},
        {"no answer", "proofRequest", FaultKind::kNoAnswer, 1, ERR_TIMEOUT, Case::kStart},
        {"wrong root", "proofRequest", FaultKind::kWrongRoot, 1, ERR_INVALID_PROOFER_RESPONSE,
         Case::kStart},
        {"no proof", "proofRequest", FaultKind::kNoProof, 1, ERR_INVALID_PROOFER_RESPONSE,
         Case::kStart},
        {"extra file", "proofRequest", FaultKind::kExtraFile, 1, ERR_INVALID_FORMAT, Case::kStart},
        {"missing file", "proofRequest", FaultKind::kMissingFile, 1, ERR_INVALID_FORMAT,
         Case::kStart},
        {"bad data port", "proofRequest", FaultKind::kBadDataPort, 1, ERR_INVALID_PROOFER_RESPONSE,
         Case::kStart},
        {"data port not listening", "proofRequest", FaultKind::kDataPortNotListening, 1,
         ERR_CONNECT, Case::kStart},
        {"abort by the proofer", "data", FaultKind::kAbort, 2, ERR_JOB_ABORTED, Case::kData},
        {"data connection closed", "data", FaultKind::kCloseData, 2, ERR_SEND, Case::kData},
        {"reading paused for a while", "data", FaultKind::kPauseReading, 2, 0, Case::kEnd},
        {"completion refused", "proofComplete", FaultKind::kFailure, 1, ERR_GENERAL, Case::kEnd},
        {"completion not answered", "proofComplete", FaultKind::kNoAnswer, 1, ERR_TIMEOUT,
         Case::kEnd},
        {"completion of another proof", "proofComplete", FaultKind::kWrongGuid, 1,
         ERR_INVALID_PROOFER_RESPONSE, Case::kEnd},
        {"completion without success", "proofComplete", FaultKind::kNoSuccess, 1, ERR_COM_ERROR,
         Case::kEnd},
    };
    // Lower limits keep the cases without an answer short and hold down repeated attempts. They
    // are set before the monitor and the jobs are created.
    SetSetting(u"TAVRINTimeoutLong", 1000);
    SetSetting(u"NumberRetries", 1);
    constexpr uint32_t kWidth = 512;
    constexpr uint32_t kHeight = 256;
    const std::vector<uint8_t> image = Noise(size_t{4} * kWidth * kHeight, 3);
    CProoferMonitorRef monitor = Monitor("Contone");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rules add up in the simulator, so the fault of the previous case would otherwise still
        // be in force beside the new one.
        m_pSim->ClearFaults();
        // Only the refused completion carries a text, which must come back as parameter 0 of the
        // error at the end of the loop.
        AddFault("Contone", c.exchange, c.kind, -1, c.packets, 300,
                 c.kind == FaultKind::kFailure ? "Out of ink" : "");
        CJobQueuingRef job =
            monitor->CreateJobQueuing(Request(monitor, kWidth, kHeight, 8, 4, kContoneMedia));
        const Failure start = FailureOf([&] { job->StartQueuing(); });
        if (c.when == Case::kStart) {
            EXPECT_EQ(start.nCode, c.nCode);
            continue;
        }
        ASSERT_EQ(start.nCode, 0u);
        Failure data;
        // A send can succeed before the fault is noticed, so the bands go on until one fails. The
        // 256 rows make 16 bands of 32,768 bytes, and the loop stops at the first code other than
        // 0.
        for (uint32_t r = 0; r < kHeight && data.nCode == 0; r += 16) {
            data = FailureOf([&] {
                job->SendImageData(ImageData{image.data() + size_t{4} * kWidth * r, kWidth, 16,
                                             4 * kWidth, kWidth});
            });
        }
        if (c.when == Case::kData) {
            EXPECT_EQ(data.nCode, c.nCode);
            (void)job->AbandonNow();
            continue;
        }
        ASSERT_EQ(data.nCode, 0u);
        job->CheckComplete();
        const CException end = job->StopQueuingAndGetError();
        EXPECT_EQ(end.Code(), c.nCode);
        if (c.kind == FaultKind::kFailure) {
            // The lookup with at(0) below would throw if the parameter were absent, so this has to
            // be an ASSERT.
            ASSERT_EQ(end.Params().count(0), 1u);
            EXPECT_EQ(plat::Utf16ToUtf8(end.Params().at(0)), "Out of ink");
        }
    }
}

TEST_F(ProofEndToEndTest, ProoferThatStopsReadingIsAbandonedWithinTwoSeconds) {
    constexpr uint32_t kWidth = 2400;
    constexpr uint32_t kHeight = 1600;
    const std::vector<uint8_t> image = Noise(size_t{4} * kWidth * kHeight, 4);
    CProoferMonitorRef monitor = Monitor("Contone");
    AddFault("Contone", "data", FaultKind::kStopReading, -1, 2);
    CJobQueuingRef job =
        monitor->CreateJobQueuing(Request(monitor, kWidth, kHeight, 8, 4, kContoneMedia));
    job->StartQueuing();
    // Sending blocks when the proofer stops reading, so it needs a thread of its own. The future
    // is declared after the job and the image, and its destructor waits for the thread, so both
    // outlive the thread even when an ASSERT leaves the test early.
    std::future<Failure> sender = std::async(std::launch::async, [&] {
        return FailureOf([&] { SendContone(*job, image, kWidth, 64); });
    });
    // The sender stalls once the proofer's buffers are full.
    ASSERT_EQ(sender.wait_for(1s), std::future_status::timeout);
    const auto before = std::chrono::steady_clock::now();
    // Called while the other thread is still inside SendImageData. It has to end that call from
    // outside and return quickly itself.
    const CException error = job->AbandonNow();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(error.Code(), ERR_SEND);
    // Must be an ASSERT: get() on the next line would wait without limit for a sender that is
    // still stuck.
    ASSERT_EQ(sender.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(sender.get().nCode, ERR_SEND);
}

}  // namespace
}  // namespace jobs_test
