// Protocol-16 proofs end to end against the in-process simulator: 1-bit data as it comes,
// 8-bit data colour-converted and screened by the job with the proofer's colour table and
// screen tiles, the UI requests before the proof request, their failures, and the edges of
// the band hand-over.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceLinkGenerator.h"
#include "ScreenTileGenerator.h"
#include "Simulator.h"
#include "common/NetNamespace.h"
#include "common/TempDir.h"
#include "common/TiffPixels.h"
#include "components/ComponentCatalog.h"
#include "frame/ErrorCodes.h"
#include "jobs/JobQueuing.h"
#include "jobs/JobTestSupport.h"
#include "jobs/ScreenSetCache.h"
#include "jobs/SimJobSupport.h"
#include "monitors/ProoferMonitor.h"
#include "monitors/ProoferMonitor16.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace jobs_test {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::ProofOutcome;

// P8 has 8-bit tiles, a colour table with a GUID, and two media, of which Gloss allows calibrated
// work and Plain does not. P16 has 16-bit tiles and a colour table without a GUID. The tests rely
// on each of these differences, and the reference image is computed from the same settings.
constexpr const char* kLab = R"(<?xml version="1.0" encoding="UTF-8"?>
<Simulator>
  <Controller name="Lab" mac="02-00-00-00-00-16" address="127.0.0.1" csdPort="auto" announce="false">
    <Proofer name="P8" protocol="16" dfePort="auto" uiPort="auto">
      <MediaConfigurations>
        <MediaConfiguration media="Gloss" ink="Inks" screening="Cluster" resolution="720X360"
            dcpType="Certified"/>
        <MediaConfiguration media="Plain" ink="Inks" screening="Cluster" resolution="360X360"
            dcpType="Baseline"/>
      </MediaConfigurations>
      <ScreenTiles set="cluster" depth="8" size="8"/>
      <ColorTable link="gcr" gcr="0.5" guid="{0A1B2C3D-0000-4000-8000-000000000016}"/>
    </Proofer>
    <Proofer name="P16" protocol="16" dfePort="auto" uiPort="auto">
      <MediaConfigurations>
        <MediaConfiguration media="Gloss" ink="Inks" screening="Fine" resolution="720X720"
            dcpType="Certified"/>
      </MediaConfigurations>
      <ScreenTiles set="bayer" depth="16" size="16"/>
      <ColorTable link="curves" gamma="1.2 0.9 1 1.1"/>
    </Proofer>
  </Controller>
</Simulator>
)";

// The media in the lab above carry no GUID. It is derived from the media name, so these names must
// match the XML exactly.
const plat::GUID kGloss = CProoferMonitor16::MediaNameGuid(u"Gloss");
const plat::GUID kPlain = CProoferMonitor16::MediaNameGuid(u"Plain");

// The 1-bit planes a proofer prints for planar 8-bit rows (row r, plane k at (r x 4 + k) x
// width): the device link through LittleCMS, then each sample against its plane's threshold
// tile. Plane k of row r at (r x 4 + k) x ((width + 7) / 8).
std::vector<uint8_t> ReferencePlanes(const std::vector<uint8_t>& in_image, uint32_t in_nWidth,
                                     const sim::ScreenTileConfig& in_tiles,
                                     const sim::DeviceLinkConfig& in_link) {
    // The reference takes the same link and tile settings that the simulator is configured with,
    // but converts and screens one pixel at a time without the job's own code. The job's output
    // must then agree bit for bit.
    const std::vector<uint8_t> link = sim::GenerateDeviceLink(in_link);
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(link.data(), static_cast<cmsUInt32Number>(link.size()));
    const bool deep = in_tiles.depth == 16;
    // A device link already holds both ends of the conversion, so no output profile is given. The
    // output depth follows the tiles, because samples and thresholds are compared directly and
    // must be on the same scale.
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_CMYK_8_PLANAR, nullptr,
                           deep ? TYPE_CMYK_16_PLANAR : TYPE_CMYK_8_PLANAR, INTENT_PERCEPTUAL, 0);
    EXPECT_NE(transform, nullptr);
    const std::vector<uint16_t> thresholds = sim::TileThresholds(in_tiles);
    const uint32_t size = static_cast<uint32_t>(in_tiles.size);
    const size_t b = deep ? 2 : 1;
    // Plane rows are padded to whole bytes: a width of 333 takes 42 bytes, of which the last 3
    // bits are unused.
    const size_t planeBytes = (in_nWidth + 7) / 8;
    const size_t height = in_image.size() / (size_t{4} * in_nWidth);
    std::vector<uint8_t> converted(4 * in_nWidth * b);
    // Bits are only ever switched on below, so the zero fill is what makes white pixels and
    // padding bits 0.
    std::vector<uint8_t> planes(height * 4 * planeBytes, 0);
    for (size_t y = 0; y < height; ++y) {
        // One row is converted per call. The last four numbers are the row and plane distances of
        // input and output in bytes; with 16-bit samples the output distances double while the
        // input stays at one byte per sample.
        cmsDoTransformLineStride(transform, in_image.data() + y * 4 * in_nWidth, converted.data(),
                                 in_nWidth, 1, 4 * in_nWidth, 4 * in_nWidth * b, in_nWidth,
                                 in_nWidth * b);
        for (size_t k = 0; k < 4; ++k) {
            // All inks share one threshold tile. The phase moves it for each ink, so the same
            // pixel can meet different thresholds in different planes.
            const auto [ox, oy] = in_tiles.phases[k];
            for (size_t x = 0; x < in_nWidth; ++x) {
                uint32_t s = 0;
                if (deep) {
                    // Copied rather than read through a cast pointer, since the byte buffer is not
                    // typed as 16-bit words. The word is in the machine's own byte order, as
                    // LittleCMS wrote it.
                    uint16_t word = 0;
                    std::memcpy(&word, converted.data() + (k * in_nWidth + x) * 2, 2);
                    s = word;
                } else {
                    s = converted[k * in_nWidth + x];
                }
                // The tile repeats in both directions. With size 8 and no phase, the pixel at x =
                // 10, y = 9 uses column 2 of tile row 1, which is index 10.
                const uint32_t t = thresholds[((y + oy) % size) * size + (x + ox) % size];
                // The comparison is strict: a sample equal to its threshold stays white, and a
                // sample of 0 never prints. The leftmost pixel is the highest bit, so x = 10 sets
                // 0x20 in byte 1 of the plane row.
                if (s > t)
                    planes[(y * 4 + k) * planeBytes + x / 8] |=
                        static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    // The transform goes first and the profile it was made from after it.
    cmsDeleteTransform(transform);
    cmsCloseProfile(profile);
    return planes;
}

// The planes of a stored proof: its four 1-bit TIFFs, row by row, laid out as above.
std::vector<uint8_t> StoredPlanes(const std::string& in_sFolder, uint32_t in_nWidth) {
    // The simulator stores one TIFF for each ink. They are merged row by row in the order C, M, Y,
    // K, so the result can be compared directly with a sent 1-bit image or with ReferencePlanes.
    std::vector<std::vector<uint8_t>> inks;
    for (const char* ink : {"C", "M", "Y", "K"})
        inks.push_back(tavrin_test::TiffPixels(in_sFolder + "/image." + ink + ".tif"));
    const size_t planeBytes = (in_nWidth + 7) / 8;
    // The cyan file sets the height for all four inks.
    const size_t height = inks[0].size() / planeBytes;
    std::vector<uint8_t> planes;
    for (size_t y = 0; y < height; ++y) {
        for (const auto& ink : inks) {
            // If an ink has fewer rows than cyan, the planes gathered so far are returned. The
            // caller's comparison then fails on the size, and nothing is read past the end of the
            // short file.
            if (ink.size() < (y + 1) * planeBytes)
                return planes;
            planes.insert(planes.end(), ink.begin() + static_cast<std::ptrdiff_t>(y * planeBytes),
                          ink.begin() + static_cast<std::ptrdiff_t>((y + 1) * planeBytes));
        }
    }
    return planes;
}

// A loopback port nobody listens on (it was free a moment ago).
int ClosedPort() {
    // The socket is bound but never listens, and it is closed before the number is used. A later
    // connect to that port then finds no listener.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The address was bound with port 0, which lets the system choose a free one. Only getsockname
    // tells which port that was.
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);
    return ntohs(address.sin_port);
}

// The monitor wants a callback, but these tests have no use for change notices.
void Changed(void*, const std::u16string&) {}

// Besides the simulator, the fixture keeps its configuration, for computing reference images, and
// records the traffic, for checking which requests a job made and in what order.
class ProofJob16Test : public JobTest {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        JobTest::SetUp();
        SetSetting(u"TAVRINTimeoutShort", 3000);
        SetSetting(u"RetryDelay", 50);
        // Kept as a member because ReferencePlanes needs the tiles and the colour link that the
        // simulator was started with.
        m_config = sim::ParseConfigText(kLab);
        m_config.store = m_store.path();
        m_pSim = std::make_unique<sim::Simulator>(m_config);
        m_pSim->Start();
        // Requests reads this recording; without it, it would return an empty list.
        m_pSim->RecordTraffic(true);
    }
    void TearDown() override {
        // Also done here because a test that unregisters a component may leave through an ASSERT
        // before its own restore, and the catalog is not part of the fixture object.
        CComponentCatalog::RestoreDefaults();
        if (m_pSim)
            m_pSim->Stop();
    }

    // The reference points into m_config and stays valid as long as the fixture. An unknown name
    // throws, so a misspelt proofer cannot pass as a default configuration.
    const sim::ProoferConfig& Config(const std::string& in_sProofer) const {
        for (const auto& proofer : m_config.controllers[0].proofers) {
            if (proofer.name == in_sProofer)
                return proofer;
        }
        throw std::runtime_error("no proofer " + in_sProofer);
    }

    // A negative UI port means the simulator's own. Passing another number breaks only the UI
    // connection, while the proof port still leads to the real proofer.
    CProoferMonitorRef Monitor(const std::string& in_sProofer, int in_nUiPort = -1) {
        const sim::ProoferPorts ports = m_pSim->Ports("Lab", in_sProofer);
        ProoferAddress address;
        address.sController = u"Lab";
        address.sProoferPart = plat::Utf8ToUtf16(in_sProofer);
        address.sHost = u"127.0.0.1";
        address.nDfePort = ports.dfe;
        address.nUiPort = in_nUiPort >= 0 ? in_nUiPort : ports.ui;
        CProoferMonitorRef monitor = CProoferMonitor::CreateProoferMonitor(address, &Changed, this);
        // The lab sets the protocol by attribute. This check makes sure that the monitor
        // recognised it, as the tests below would otherwise exercise another job type.
        EXPECT_EQ(monitor->GetProtocolGeneration(), ProtocolGeneration::Protocol16);
        return monitor;
    }

    // The defaults ask for calibrated work on Gloss, which both proofers offer. Plain exists on P8
    // only, and there it serves as the media that refuses such a workflow.
    static CProofRequest Request(const CProoferMonitorRef& in_monitor, uint32_t in_nWidth,
                                 uint32_t in_nHeight, uint32_t in_nBits,
                                 TavrinWorkflow in_eWorkflow = TavrinWorkflow::Calibrated,
                                 const plat::GUID& in_media = kGloss) {
        CProofRequest r;
        r.ProoferName = in_monitor->GetName();
        r.DFEVersion = u"1";
        r.DFEName = u"Station";
        r.ProofName = u"Older protocol";
        r.ProofSettings.Copies = 1;
        r.ProofSettings.ScaleFactorWidth = r.ProofSettings.ScaleFactorHeight = 1.0;
        r.ProofSettings.ImageWidthPixels = in_nWidth;
        r.ProofSettings.ImageHeightPixels = in_nHeight;
        r.ProofSettings.BitsPerSample = in_nBits;
        r.ColorSettings.MediaConfigGuid = in_media;
        r.ColorSettings.Workflow = in_eWorkflow;
        return r;
    }

    // Planar 8-bit rows in bands of `rows`, or 1-bit rows (four planes of (width + 7) / 8).
    static void Send(CJobQueuing& io_job, const std::vector<uint8_t>& in_image, uint32_t in_nWidth,
                     uint32_t in_nBits, uint32_t in_nRows) {
        // The bit depth decides the plane distance. For a width of 641, a 1-bit plane row has 81
        // bytes and an image row 324; for a width of 333 at 8 bits they are 333 and 1332.
        const uint32_t nPlane = in_nBits == 1 ? (in_nWidth + 7) / 8 : in_nWidth;
        const uint32_t nStride = 4 * nPlane;
        const uint32_t nHeight = static_cast<uint32_t>(in_image.size() / nStride);
        for (uint32_t r = 0; r < nHeight; r += in_nRows) {
            // Keeps the last band inside the image: 97 rows in bands of 40 go out as 40, 40 and
            // 17.
            const uint32_t n = std::min(in_nRows, nHeight - r);
            io_job.SendImageData(
                ImageData{in_image.data() + size_t{nStride} * r, in_nWidth, n, nStride, nPlane});
        }
    }

    // Gives the key under which the simulator files the proof. It has to be taken before the job
    // is released.
    static std::string Guid(const CJobQueuing& in_job) {
        return plat::Utf16ToUtf8(plat::GuidToString(in_job.GetJobGuid()));
    }
    sim::ReceivedProof Proof(const std::string& in_sGuid) const {
        return ReceivedProofOf(*m_pSim, in_sGuid);
    }
    std::string ViolationText() const { return jobs_test::ViolationText(*m_pSim); }
    // Only the exchange, the kind and the count are set; the other values of the rule keep their
    // defaults.
    void AddFault(const std::string& in_sProofer, const std::string& in_sExchange,
                  FaultKind in_eKind, int in_nCount = -1) {
        sim::FaultRule rule;
        rule.exchange = in_sExchange;
        rule.fault.kind = in_eKind;
        rule.count = in_nCount;
        m_pSim->AddFault({"Lab", in_sProofer}, rule);
    }

    // The requests a proofer's ports received since the last call, in order: "tiles",
    // "color PCT" / "color Calibration", "PRF ", "connect UI".
    std::vector<std::string> Requests(const std::string& in_sProofer) {
        // The simulator's recording covers all its ports, so events are picked by the names of
        // this proofer's UI and DFE ports. Traffic of other proofers is skipped, but the clearing
        // at the end discards it too.
        std::vector<std::string> seen;
        const std::string ui = "Lab/" + in_sProofer + " UI";
        const std::string dfe = "Lab/" + in_sProofer + " DFE";
        for (const sim::TrafficEvent& e : m_pSim->Traffic()) {
            if (e.where == ui && e.kind == sim::TrafficEvent::Kind::kConnected)
                seen.push_back("connect UI");
            // From here on the message text and header are examined, so connections and other
            // events are passed over.
            if (e.kind != sim::TrafficEvent::Kind::kMessage)
                continue;
            if (e.where == ui && e.bytes.find("requestScreenTiles") != std::string::npos)
                seen.push_back("tiles");
            // The two colour requests share an element name and differ in a quoted PCT value.
            // Every colour request without it is listed as a calibration request.
            if (e.where == ui && e.bytes.find("requestColorTable") != std::string::npos)
                seen.push_back(e.bytes.find("\"PCT\"") != std::string::npos ? "color PCT"
                                                                            : "color Calibration");
            if (e.where == dfe && e.header.type == msg::kTypePRF)
                seen.push_back("PRF ");
        }
        // Clearing makes each call cover only what happened since the one before. A test can
        // therefore call this once, ignoring the result, to start from an empty list.
        m_pSim->ClearTraffic();
        return seen;
    }

    // The request document the proofer kept for a proof.
    std::string RequestDocument(const sim::ReceivedProof& in_proof) {
        return tavrin_test::ReadTextFile(in_proof.directory + "/request1.xml");
    }

    // Declared ahead of the simulator so that the folder is removed only after the simulator is
    // gone.
    tavrin_test::TempDir m_store;
    sim::SimConfig m_config;
    std::unique_ptr<sim::Simulator> m_pSim;
};

TEST_F(ProofJob16Test, ProofsArriveAsThePlanesTheProoferPrints) {
    // The requests field is compared as a whole and in order, so a row fails on an additional
    // request as well as on a missing one.
    struct Case {
        const char* name;
        const char* proofer;
        uint32_t bits;
        TavrinWorkflow workflow;
        uint32_t width;
        uint32_t height;
        uint32_t bandRows;
        std::vector<std::string> requests;  // what the proofer's ports see, in order
        const char* calibrationGuid;        // in the request; nullptr: none
        uint32_t threads = 0;               // "EncoderThreads"
    };
    // The order of the rows matters. The second finds no cached screen set and must ask for tiles,
    // while the third and fourth depend on the set it left behind. The widths 641 and 333 are not
    // multiples of 8, and the band heights include one larger than the image.
    const std::vector<Case> cases = {
        // 1-bit: no UI connection, no component; the calibration GUID stays nil.
        {"1-bit",
         "P8",
         1,
         TavrinWorkflow::Calibrated,
         641,
         97,
         40,
         {"PRF "},
         "{00000000-0000-0000-0000-000000000000}"},
        // The first 8-bit job of the process asks for the tiles, then the colour table.
        {"8-bit first",
         "P8",
         8,
         TavrinWorkflow::Calibrated,
         333,
         75,
         16,
         {"connect UI", "tiles", "color Calibration", "PRF "},
         "{0A1B2C3D-0000-4000-8000-000000000016}"},
        // Later jobs (of any proofer) take the cached screen set: the colour table only.
        {"8-bit cached",
         "P8",
         8,
         TavrinWorkflow::Certified,
         64,
         40,
         64,
         {"connect UI", "color Calibration", "PRF "},
         "{0A1B2C3D-0000-4000-8000-000000000016}"},
        {"8-bit not calibrated",
         "P8",
         8,
         TavrinWorkflow::NotCalibrated,
         200,
         30,
         7,
         {"connect UI", "color PCT", "PRF "},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSetting(u"EncoderThreads", c.threads);
        CProoferMonitorRef monitor = Monitor(c.proofer);
        // Must match the plane size that Send computes from the same width and bit depth;
        // otherwise Send would derive a wrong number of rows from the buffer.
        const uint32_t nPlane = c.bits == 1 ? (c.width + 7) / 8 : c.width;
        const std::vector<uint8_t> image = Noise(size_t{4} * nPlane * c.height, c.width);
        CJobQueuingRef job =
            monitor->CreateJobQueuing(Request(monitor, c.width, c.height, c.bits, c.workflow));
        job->StartQueuing();
        const std::string guid = Guid(*job);
        Send(*job, image, c.width, c.bits, c.bandRows);
        job->CheckComplete();
        EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
        job.reset();
        // Read after the job has ended, so the list holds everything the job asked for. It also
        // empties the recording for the next row.
        EXPECT_EQ(Requests(c.proofer), c.requests);

        ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kComplete, 20s)) << ViolationText();
        const sim::ReceivedProof proof = Proof(guid);
        ASSERT_EQ(proof.files.size(), 1u);
        EXPECT_EQ(proof.files[0].name, "image.iprf");
        EXPECT_EQ(proof.files[0].rows, c.height);
        // Holds for the 8-bit rows too: the job screens the samples before sending, so the proofer
        // receives single bits in every case.
        EXPECT_EQ(proof.files[0].bitsPerSample, 1);
        EXPECT_TRUE(std::filesystem::exists(proof.directory + "/preview.png"));
        // 1-bit data must arrive unchanged, so the sent image is its own reference. Whole bytes
        // are compared, which for a width of 641 includes the 7 padding bits of every plane row.
        const std::vector<uint8_t> expected =
            c.bits == 1 ? image
                        : ReferencePlanes(image, c.width, Config(c.proofer).screenTiles,
                                          Config(c.proofer).colorTable);
        EXPECT_TRUE(StoredPlanes(proof.directory, c.width) == expected);
        const std::string document = RequestDocument(proof);
        // A nil GUID and a missing attribute are different results. The 1-bit job sends the
        // attribute with a nil GUID, while the uncalibrated job must leave it out altogether.
        if (c.calibrationGuid) {
            EXPECT_NE(document.find(std::string("calibrationGuid=\"") + c.calibrationGuid + "\""),
                      std::string::npos)
                << document;
        } else {
            EXPECT_EQ(document.find("calibrationGuid"), std::string::npos) << document;
        }
    }
    // The jobs are all released by now, so the screen set is held by the cache and not by a job.
    EXPECT_TRUE(CScreenSetCache::Get());
    EXPECT_TRUE(m_pSim->Violations().empty()) << ViolationText();
}

// Tiles of depth 16 give 16-bit samples; a width that is no multiple of 8 pads every plane row.
TEST_F(ProofJob16Test, DeepTilesScreenSixteenBitSamples) {
    // 1001 pixels need 126 bytes for each plane row, with 7 bits of padding. The 24 rows go out in
    // bands of 10, 10 and 4, so the tile pattern has to continue across band edges that do not
    // fall on its 16 rows.
    constexpr uint32_t kWidth = 1001;
    constexpr uint32_t kHeight = 24;
    CProoferMonitorRef monitor = Monitor("P16");
    const std::vector<uint8_t> image = Noise(size_t{4} * kWidth * kHeight, 5);
    CJobQueuingRef job = monitor->CreateJobQueuing(Request(monitor, kWidth, kHeight, 8));
    job->StartQueuing();
    const std::string guid = Guid(*job);
    Send(*job, image, kWidth, 8, 10);
    job->CheckComplete();
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    job.reset();
    ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kComplete, 20s)) << ViolationText();
    const sim::ReceivedProof proof = Proof(guid);
    // The reference uses P16's own settings, which switch it to 16-bit samples and thresholds.
    // Converting to 8 bits on the way would lose levels and could change pixels close to a
    // threshold.
    EXPECT_TRUE(StoredPlanes(proof.directory, kWidth) == ReferencePlanes(image, kWidth,
                                                                         Config("P16").screenTiles,
                                                                         Config("P16").colorTable));
    // No GUID in the colour table answer: the nil GUID in the request.
    EXPECT_NE(
        RequestDocument(proof).find("calibrationGuid=\"{00000000-0000-0000-0000-000000000000}\""),
        std::string::npos);
}

// What fails before the proof request is sent: nothing of the proof reaches the proofer.
TEST_F(ProofJob16Test, UiFailuresFailTheRequestBeforeAnythingIsSent) {
    SetSetting(u"TAVRINTimeoutLong", 1500);
    // The exchange field has two uses: with unregister set it is the name of a component to
    // remove, otherwise the exchange the fault applies to. In the rows that use no fault, the kind
    // is only a filler.
    struct Case {
        const char* name;
        const char* exchange;  // the fault, or a component to unregister
        FaultKind kind;
        uint32_t code;
        bool cached = false;  // with the screen set cached first
        bool unregister = false;
        bool closedPort = false;
    };
    // Rows that need an empty cache come first, because the screen set stays cached once a job has
    // fetched it. The colour table rows need it filled: the tiles are then not requested, and the
    // failure can only come from the table.
    const std::vector<Case> cases = {
        {"no UI listener", "", FaultKind::kNoAnswer, ERR_CONNECT, false, false, true},
        {"tiles: no answer", "screenTiles", FaultKind::kNoAnswer, ERR_SCREEN_TILES},
        {"tiles: error", "screenTiles", FaultKind::kError, ERR_SCREEN_TILES},
        {"tiles: a screen missing", "screenTiles", FaultKind::kBadTiles, ERR_SCREEN_TILES},
        {"tiles: no screening component", "HalftoneEngine.FactoryBuilder", FaultKind::kNoAnswer,
         ERR_SCREEN_TILES, false, true},
        {"table: no answer", "colorTable", FaultKind::kNoAnswer, ERR_COLOR_TABLE, true},
        {"table: error", "colorTable", FaultKind::kError, ERR_COLOR_TABLE, true},
        {"table: status not OK", "colorTable", FaultKind::kStatusNotOk, ERR_COLOR_TABLE, true},
        {"table: size beyond the data", "colorTable", FaultKind::kBadSize, ERR_COLOR_TABLE, true},
        {"table: no Base64", "colorTable", FaultKind::kBadBase64, ERR_COLOR_TABLE, true},
        {"table: no colour component", "ColorEngine.ColorFactory", FaultKind::kNoAnswer,
         ERR_COLOR_TABLE, true, true},
    };
    bool cached = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs once, before the first row that wants a cached set. The row before it used no fault
        // and put its component back at the end of the loop, so this job meets neither a fault nor
        // a missing component.
        if (c.cached && !cached) {
            // One good job fills the cache.
            CProoferMonitorRef monitor = Monitor("P8");
            CJobQueuingRef job = monitor->CreateJobQueuing(Request(monitor, 8, 1, 8));
            // Starting is enough to fill the cache, since the tiles are fetched here and not with
            // the first band. The job is dropped without sending an image.
            job->StartQueuing();
            job.reset();
            cached = true;
        }
        // Guards the row order: a set cached too early would let the tile cases skip the very
        // exchange they test.
        ASSERT_EQ(static_cast<bool>(CScreenSetCache::Get()), c.cached);
        m_pSim->ClearFaults();
        // The row without a UI listener has an empty exchange and takes neither branch; its
        // failure comes from the closed port alone.
        if (c.unregister)
            CComponentCatalog::Unregister(plat::Utf8ToUtf16(c.exchange));
        else if (*c.exchange)
            AddFault("P8", c.exchange, c.kind);
        (void)Requests("P8");
        CProoferMonitorRef monitor = Monitor("P8", c.closedPort ? ClosedPort() : -1);
        CJobQueuingRef job = monitor->CreateJobQueuing(Request(monitor, 16, 2, 8));
        // The requests to the UI port are made inside StartQueuing, so that is where each of these
        // failures must appear.
        const Failure failure = FailureOf([&] { job->StartQueuing(); });
        EXPECT_EQ(failure.nCode, c.code) << failure.sMessage;
        // The tile and table errors carry the proofer's name as parameter. The connection error is
        // left out of this check.
        if (c.code != ERR_CONNECT) {
            EXPECT_EQ(failure.sParam, plat::Utf16ToUtf8(monitor->GetName()));
        }
        // Released before the traffic is read, so that anything sent on release would be seen as
        // well.
        job.reset();
        const std::vector<std::string> seen = Requests("P8");
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "PRF "), 0);
        // Puts a removed component back before the next row, which may need it.
        CComponentCatalog::RestoreDefaults();
    }
    EXPECT_TRUE(CScreenSetCache::KeeperRunning());
}

// The band hand-over: a band of the wrong width is refused on the host's thread and the proof
// goes on; a band of 0 rows is sent as it is; a pre-built request takes only such bands; a busy
// proofer is asked again.
TEST_F(ProofJob16Test, BandsOfTheWrongFormAndPrebuiltRequests) {
    CProoferMonitorRef monitor = Monitor("P8");
    {
        // Two busy answers mean that the third request is accepted, and the count of 3 at the end
        // of this block confirms it.
        AddFault("P8", "proofRequest", FaultKind::kBusy, 2);
        CJobQueuingRef job = monitor->CreateJobQueuing(Request(monitor, 64, 4, 8));
        job->StartQueuing();
        const std::string guid = Guid(*job);
        const std::vector<uint8_t> image = Noise(4 * 64 * 4, 3);
        // Only the width is wrong here; the distances still fit 64 pixels. The error must come
        // straight from this call and name both widths.
        const Failure wrong = FailureOf([&] {
            job->SendImageData(ImageData{image.data(), 63, 4, 4 * 64, 64});
        });
        EXPECT_EQ(wrong.nCode, ERR_INVALID_ARGUMENT);
        EXPECT_EQ(wrong.sParam, "Invalid buffer width (63) does not match proof image width (64)");
        // Not the protocol of separations.
        EXPECT_EQ(FailureOf([&] { job->StartSeparation(); }).nCode, ERR_NOT_SUPPORTED);
        EXPECT_EQ(FailureOf([&] { job->End({}); }).nCode, ERR_NOT_SUPPORTED);
        // The four rows go out as 3 and 1. The proof completes with them, so the refused band
        // above must not have counted towards the height.
        Send(*job, image, 64, 8, 3);
        job->CheckComplete();
        EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
        job.reset();
        ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kComplete, 20s)) << ViolationText();
        EXPECT_EQ(Proof(guid).requests, 3u);
    }
    // The encoded bytes of a whole proof in one record of 0 rows.
    std::string encoded;
    {
        // This small 1-bit proof exists to obtain encoded bytes that the simulator has already
        // accepted. The block below sends them again as finished data.
        CJobQueuingRef job = monitor->CreateJobQueuing(Request(monitor, 16, 2, 1));
        job->StartQueuing();
        const std::string guid = Guid(*job);
        // Two rows of four planes with two bytes each make 16 bytes.
        const std::vector<uint8_t> bits = Noise(2 * 4 * 2, 9);
        Send(*job, bits, 16, 1, 2);
        job->CheckComplete();
        EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
        job.reset();
        ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kComplete, 20s));
        encoded = tavrin_test::ReadTextFile(Proof(guid).directory + "/image.iprf");
    }
    // The same encoded record is sent once with a request the job builds itself and once with a
    // request supplied as text.
    for (const bool prebuilt : {false, true}) {
        SCOPED_TRACE(prebuilt);
        CProofRequest r = Request(monitor, 16, 2, 1);
        // The supplied text states 2 rasters and 16 pixels, the size of the proof the encoded
        // bytes came from. Changing one without the other would make request and data disagree.
        if (prebuilt)
            r.JDFXml =
                u"<ProofRequest><Proof packetSize=\"4096\" rasters=\"2\" pixels=\"16\"/>"
                u"</ProofRequest>";
        CJobQueuingRef job = monitor->CreateJobQueuing(r);
        job->StartQueuing();
        const std::string guid = Guid(*job);
        const std::vector<uint8_t> bits(16, 0xA5);
        if (prebuilt) {
            // With a supplied request, a band of ordinary rows is refused. The refusal does not
            // end the job, because the record sent next still completes the proof.
            EXPECT_EQ(FailureOf([&] { Send(*job, bits, 16, 1, 2); }).nCode, ERR_RASTER_ENCODING);
        }
        // With 0 rows the width field carries the length of the record in bytes, and both
        // distances are 0. This also shows that the check of the width against the proof does not
        // apply to such a band.
        job->SendImageData(ImageData{reinterpret_cast<const uint8_t*>(encoded.data()),
                                     static_cast<uint32_t>(encoded.size()), 0, 0, 0});
        job->CheckComplete();
        (void)job->StopQueuingAndGetError();
        job.reset();
        ASSERT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kComplete, 20s))
            << ViolationText() << sim::OutcomeName(Proof(guid).outcome);
        // For the request built by the job, the stored file must be identical to the first one,
        // which proves that the record was not encoded a second time.
        if (!prebuilt) {
            EXPECT_EQ(tavrin_test::ReadTextFile(Proof(guid).directory + "/image.iprf"), encoded);
        }
    }
    // A workflow that needs calibration on a media configuration without it.
    EXPECT_EQ(FailureOf([&] {
                  (void)monitor->CreateJobQueuing(
                      Request(monitor, 8, 1, 1, TavrinWorkflow::Calibrated, kPlain));
              }).nCode,
              ERR_MEDIA_NOT_CALIBRATED);
    EXPECT_TRUE(m_pSim->Violations().empty()) << ViolationText();
}

// Two 8-bit jobs that start together with an empty cache both build a screen set; one of them
// is cached.
TEST_F(ProofJob16Test, TwoJobsStartingTogetherWithAnEmptyCache) {
    CProoferMonitorRef monitor = Monitor("P8");
    // Sized before the threads start. Each thread writes its own element and the vector never
    // grows, so no lock is needed.
    std::vector<std::string> guids(2);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // monitor is shared on purpose: both jobs are created and started through the same one.
        threads.emplace_back([&, i] {
            const std::vector<uint8_t> image = Noise(4 * 40 * 20, static_cast<uint32_t>(i));
            CJobQueuingRef job = monitor->CreateJobQueuing(Request(monitor, 40, 20, 8));
            job->StartQueuing();
            guids[i] = Guid(*job);
            Send(*job, image, 40, 8, 5);
            job->CheckComplete();
            EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
        });
    }
    // Both threads must have ended before the GUIDs are read and before the cache is stopped
    // further down.
    for (std::thread& t : threads)
        t.join();
    for (const std::string& guid : guids)
        EXPECT_TRUE(m_pSim->WaitForProof(guid, ProofOutcome::kComplete, 20s)) << ViolationText();
    EXPECT_TRUE(CScreenSetCache::Get());
    EXPECT_TRUE(CScreenSetCache::KeeperRunning());
    // Stopping the keeper also drops the cached set, as the two checks after it show. It is called
    // only after both jobs have finished and been released.
    CScreenSetCache::StopKeeper();
    EXPECT_FALSE(CScreenSetCache::Get());
    EXPECT_FALSE(CScreenSetCache::KeeperRunning());
}

}  // namespace
}  // namespace jobs_test
