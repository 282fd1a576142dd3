// Protocol-17 jobs against the fake proofer: the IPRF data of contone and halftone proofs,
// separations, the completion request and its failures, the calls each kind of proof refuses,
// and the debug copy.
#include "jobs/JobQueuing17.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "frame/ErrorCodes.h"
#include "jobs/FakeProofer.h"
#include "jobs/JobTestSupport.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace jobs_test {
namespace {

constexpr const char* kGuid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
// Four planes of 64 bytes make a row of 256 bytes, and 16 rows make an image of 4096.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 16;

// kHeight rows of four planes, each row C, M, Y, K planes of kWidth bytes one after the other.
std::vector<uint8_t> Image(uint8_t in_nSeed) {
    std::vector<uint8_t> pixels(4 * kWidth * kHeight);
    // The pattern varies along the row and shifts by 31 per seed, so swapped rows, planes or
    // images show up in a comparison. With seed 1, byte 0 is 31 and byte 8 is 1 + 31 + 9 = 41.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i / 7 + in_nSeed * 31 + (i % 5) * 3) & 0xFF);
    return pixels;
}

// Rows [first, first + count) of an image as a band (planar: plane stride kWidth), or of one
// plane of kWidth bytes per row for a separation.
ImageData Band(const std::vector<uint8_t>& in_pixels, uint32_t in_nFirst, uint32_t in_nCount,
               uint32_t in_nPlanes) {
    // With four planes the stride is 256, so row 5 starts at byte 1280; with one plane it is 64
    // and the same row starts at 320. The band only points into in_pixels, which must outlive its
    // use.
    const uint32_t nRowStride = in_nPlanes * kWidth;
    return ImageData{in_pixels.data() + static_cast<size_t>(nRowStride) * in_nFirst, kWidth,
                     in_nCount, nRowStride, kWidth};
}

// The payloads of every data packet of file number `file`, in order.
std::string FileBytes(const std::vector<std::string>& in_packets, uint32_t in_nFile) {
    std::string bytes;
    for (const std::string& packet : in_packets) {
        const wire::PacketHeader h =
            wire::ReadPacketHeader(reinterpret_cast<const uint8_t*>(packet.data()));
        // Packets of other files and other kinds are skipped. Cutting at payloadLength leaves out
        // whatever fills the rest of a packet.
        if (h.magic == wire::kPacketMagicData && h.fileNumber == in_nFile)
            bytes += packet.substr(wire::kPacketHeaderSize, h.payloadLength);
    }
    return bytes;
}

// What a fresh encoder makes of the same bands.
std::string Encoded(const std::vector<ImageData>& in_bands, uint32_t in_nPlanes) {
    // One encoder takes all bands in order, cut exactly as the job received them, so the expected
    // bytes do not depend on whether band limits influence the encoding. The bands should add up
    // to kHeight rows.
    CIprf encoder(kWidth, kHeight, 8, in_nPlanes, 1200.0, 1200.0);
    std::string bytes;
    for (const ImageData& band : in_bands) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        EXPECT_TRUE(encoder.Encode(band, p, n));
        bytes.append(reinterpret_cast<const char*>(p), n);
    }
    return bytes;
}

// Gives each test a fake proofer with a data port that accepts proofs and confirms their
// completion. Tests change the outcome through m_nBusy and Complete.
class JobQueuing17Test : public JobTest {
  protected:
    void SetUp() override {
        JobTest::SetUp();
        m_port = m_proofer.OpenDataPort();
        // Runs on the fake's serving thread, which is why m_nBusy is atomic. With m_nBusy at 1,
        // request 0 on a connection is answered busy and request 1 is accepted; the answer numbers
        // as many files as the request names.
        m_proofer.OnProofRequest(
            [this](const std::string& body, int n) -> std::optional<std::string> {
                if (n < m_nBusy)
                    return ErrorResponse(34, "busy");
                return AcceptResponse(kGuid, m_port, RequestedFiles(body));
            });
        Complete("<ProofCompletedResponse guid=\"" + std::string(kGuid) + "\" success=\"true\"/>");
    }

    // Replaces the answer to later completion requests. An empty string means no reply at all, not
    // an empty reply.
    void Complete(std::string in_sAnswer) {
        m_proofer.OnProofComplete([answer = std::move(in_sAnswer)](
                                      const std::string&, int) -> std::optional<std::string> {
            if (answer.empty())
                return std::nullopt;
            return answer;
        });
    }

    // The kind of proof travels in the target, the other choices in the request. A non-empty
    // in_sPrebuilt goes into JDFXml as the ready-made request.
    CJobQueuingRef NewJob(bool in_bHalftone, uint32_t in_nSeparations = 4,
                          std::u16string in_sPrebuilt = {}, uint32_t in_nBits = 8) {
        CProofRequest request;
        request.ProoferName = u"Ctrl/Prf";
        request.DFEName = u"Station";
        request.ProofSettings.ImageWidthPixels = kWidth;
        request.ProofSettings.ImageHeightPixels = kHeight;
        request.ProofSettings.BitsPerSample = in_nBits;
        request.ProofSettings.Separations = in_nSeparations;
        request.ImpositionSettings.Workstyle = TavrinWorkstyle::None;
        request.JDFXml = std::move(in_sPrebuilt);
        return CJobQueuing17::Create(LoopbackTarget(m_proofer.Port(), in_bHalftone), request);
    }

    std::vector<std::string> PacketsAfterEnd(CJobQueuingRef& io_job) {
        // Destroying the job closes its connections, and io_job is null afterwards, so errors must
        // be fetched before this call. The fake reports the data connection closed only after
        // storing its last packet, so the list returned is complete.
        io_job.reset();
        EXPECT_TRUE(m_proofer.WaitForDataClosed());
        EXPECT_TRUE(m_proofer.WaitForProtocolClosed());
        return m_proofer.Packets();
    }

    FakeProofer m_proofer;
    int m_port = 0;
    std::atomic<int> m_nBusy{0};
};

TEST_F(JobQueuing17Test, ContoneProofIsOneIprfFileThenCompleted) {
    CJobQueuingRef job = NewJob(false);
    job->StartQueuing();
    const std::vector<uint8_t> image = Image(1);
    // 5 + 5 + 6 rows fill the 16 of the proof, with uneven bands so that a fixed band height
    // cannot be assumed.
    const std::vector<ImageData> bands = {Band(image, 0, 5, 4), Band(image, 5, 5, 4),
                                          Band(image, 10, 6, 4)};
    for (const ImageData& band : bands)
        job->SendImageData(band);
    job->CheckComplete();
    // Code 0 stands for no error; a failure on the queuing thread would surface here.
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    const std::vector<std::string> packets = PacketsAfterEnd(job);

    EXPECT_EQ(FileBytes(packets, 100), Encoded(bands, 4));
    // The very last packet must close the file and carry no other flag, so nothing follows a
    // contone file on the data port.
    const wire::PacketHeader last =
        wire::ReadPacketHeader(reinterpret_cast<const uint8_t*>(packets.back().data()));
    EXPECT_EQ(last.flags, wire::kPacketFlagLastOfFile);
    const std::vector<std::string> completions = m_proofer.Completions();
    ASSERT_EQ(completions.size(), 1u);
    const plat::XmlDocument completion = plat::XmlDocument::Parse(completions[0]);
    EXPECT_EQ(completion.Root().Name(), u"ProofCompletedRequest");
    EXPECT_EQ(completion.Root().Attribute(u"guid"), plat::Utf8ToUtf16(kGuid));
    // A contone completion carries no SeparationInfo.
    EXPECT_TRUE(completion.Root().Children().empty());
}

TEST_F(JobQueuing17Test, HalftoneProofSendsOneFilePerSeparationAndItsSeparationInfo) {
    // Two separations make two files, which the fake numbers 100 and 101.
    CJobQueuingRef job = NewJob(true, 2);
    job->StartQueuing();
    const std::vector<uint8_t> planes[2] = {Image(2), Image(3)};
    std::vector<ImageData> bands[2];
    for (int s = 0; s < 2; ++s) {
        // Each call moves on to the next file, and the bands after it belong to that separation: 9
        // + 7 rows complete one plane.
        job->StartSeparation();
        bands[s] = {Band(planes[s], 0, 9, 1), Band(planes[s], 9, 7, 1)};
        for (const ImageData& band : bands[s])
            job->SendImageData(band);
    }
    // Beyond the files the request named: refused, and the proof goes on.
    const Failure tooMany = FailureOf([&] { job->StartSeparation(); });
    EXPECT_EQ(tooMany.nCode, ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tooMany.sParam, "Too many separations");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Failure badAngle = FailureOf([&] {
        // The refused End must leave the proof open, since the valid End below still has to
        // complete it.
        job->End({{u"Cyan", {{u"AM", nan, 150.0, u"", true}}}});
    });
    EXPECT_EQ(badAngle.nCode, ERR_INVALID_ARGUMENT);
    EXPECT_EQ(badAngle.sParam, "Invalid SeparationInfo.Screen.Angle");

    // Covers a separation with two screens and one with none, whose name has a non-ASCII character
    // that must survive the trip through the XML.
    job->End({{u"Cyan", {{u"AM", 15.0, 150.0, u"Linear", true}, {u"FM", 0.0, 0.0, u"", false}}},
              {u"Spot \u00e4", {}}});
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    const std::vector<std::string> packets = PacketsAfterEnd(job);
    // Also shows that the refused third separation left no trace in the two files.
    EXPECT_EQ(FileBytes(packets, 100), Encoded(bands[0], 1));
    EXPECT_EQ(FileBytes(packets, 101), Encoded(bands[1], 1));

    ASSERT_EQ(m_proofer.Completions().size(), 1u);
    const plat::XmlDocument completion = plat::XmlDocument::Parse(m_proofer.Completions()[0]);
    const auto infos = completion.Root().Children(u"SeparationInfo");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].Attribute(u"colorName"), u"Cyan");
    const auto screens = infos[0].Children(u"Screen");
    ASSERT_EQ(screens.size(), 2u);
    // Compares the order of the attributes as well as their values, and expects whole numbers
    // without decimals: 15.0 becomes "15".
    EXPECT_EQ(screens[0].Attributes(),
              (std::vector<std::pair<std::u16string, std::u16string>>{{u"screenSystem", u"AM"},
                                                                      {u"angle", u"15"},
                                                                      {u"ruling", u"150"},
                                                                      {u"curveName", u"Linear"},
                                                                      {u"isAm", u"true"}}));
    EXPECT_EQ(screens[1].Attribute(u"isAm"), u"false");
    EXPECT_EQ(infos[1].Attribute(u"colorName"), u"Spot \u00e4");
    EXPECT_TRUE(infos[1].Children().empty());
}

// Only one of the two announced separations is sent. Ending there is no error, but the data stream
// closes with a quit packet and no completion request goes out.
TEST_F(JobQueuing17Test, HalftoneProofEndedEarlyIsAbandoned) {
    CJobQueuingRef job = NewJob(true, 2);
    job->StartQueuing();
    const std::vector<uint8_t> plane = Image(4);
    job->StartSeparation();
    job->SendImageData(Band(plane, 0, kHeight, 1));
    job->End({});
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    const std::vector<std::string> packets = PacketsAfterEnd(job);
    EXPECT_EQ(wire::ReadPacketHeader(reinterpret_cast<const uint8_t*>(packets.back().data())).magic,
              wire::kPacketMagicQuit);
    EXPECT_TRUE(m_proofer.Completions().empty());
}

TEST_F(JobQueuing17Test, CallsTheProofDoesNotTake) {
    const std::vector<uint8_t> image = Image(5);
    // A call made on a freshly started job, and the error code it must throw.
    struct Case {
        const char* name;
        bool bHalftone;
        std::u16string sPrebuilt;
        std::function<void(CJobQueuing&)> call;
        uint32_t nCode;
    };
    const std::vector<Case> cases = {
        {"StartSeparation on a contone proof",
         false,
         {},
         [](auto& j) { j.StartSeparation(); },
         ERR_NOT_SUPPORTED},
        {"data before the first separation",
         true,
         {},
         [&](auto& j) { j.SendImageData(Band(image, 0, 1, 1)); },
         ERR_NOT_SUPPORTED},
        {"encoded data before the first separation",
         true,
         {},
         [&](auto& j) {
             // Zero rows and zero strides, unlike the row bands of the other cases; it must be
             // refused before a separation starts just as those are.
             j.SendImageData(ImageData{image.data(), 10, 0, 0, 0});
         },
         ERR_NOT_SUPPORTED},
        {"a band of another width",
         false,
         {},
         [&](auto& j) {
             ImageData band = Band(image, 0, 1, 4);
             // Only the width is off, 63 instead of 64; the row count and strides stay valid, so
             // the refusal can come from nothing else.
             band.nWidth = kWidth - 1;
             j.SendImageData(band);
         },
         ERR_INVALID_ARGUMENT},
        {"rows for a pre-built request", false, u"<ProofRequest/>",
         [&](auto& j) { j.SendImageData(Band(image, 0, 1, 4)); }, ERR_RASTER_ENCODING},
        {"an image file for a local proofer",
         false,
         {},
         [](auto& j) { j.SendImageFile(u"/tmp/x.tif"); },
         ERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own job, so one refusal cannot influence the next. Two separations
        // are requested throughout.
        CJobQueuingRef job = NewJob(c.bHalftone, 2, c.sPrebuilt);
        job->StartQueuing();
        EXPECT_EQ(FailureOf([&] { c.call(*job); }).nCode, c.nCode);
        // The proof is still incomplete, so it is ended without waiting for a completion.
        job->Abort();
    }
}

// CheckComplete itself must not throw for a bad answer: the failure is kept and handed out by
// StopQueuingAndGetError.
TEST_F(JobQueuing17Test, CompletionFailuresAreRecordedOnTheQueuingThread) {
    struct Case {
        const char* name;
        std::string sAnswer;  // empty: no answer
        uint32_t nCode;
        std::string sParam;
    };
    // Shared by the answers that name the right job, so each of them differs from a good answer in
    // one point only. The last case shows that the root name is ignored and "1" counts as true.
    const std::string guid = std::string("guid=\"") + kGuid + "\"";
    const std::vector<Case> cases = {
        {"no answer", "", ERR_TIMEOUT, "Ctrl/Prf"},
        {"another job GUID",
         "<R guid=\"{00000000-0000-0000-0000-000000000001}\" success=\"true\"/>",
         ERR_INVALID_PROOFER_RESPONSE, "Ctrl/Prf"},
        {"refused", "<R " + guid + " success=\"false\" failureReason=\"Out of ink\"/>", ERR_GENERAL,
         "Out of ink"},
        {"no success attribute", "<R " + guid + "/>", ERR_COM_ERROR, ""},
        {"no guid attribute", "<R success=\"true\"/>", ERR_COM_ERROR, ""},
        {"accepted under any root name", "<Whatever " + guid + " success=\"1\"/>", 0, ""},
    };
    // The case without an answer can only end by a timeout, so the setting is in place before any
    // job is created.
    SetSetting(u"TAVRINTimeoutLong", 300);
    const std::vector<uint8_t> image = Image(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the job starts, so the completion request of this round cannot meet the
        // previous answer.
        Complete(c.sAnswer);
        CJobQueuingRef job = NewJob(false);
        job->StartQueuing();
        job->SendImageData(Band(image, 0, kHeight, 4));
        job->CheckComplete();
        const CException error = job->StopQueuingAndGetError();
        EXPECT_EQ(error.Code(), c.nCode);
        // Parameter 0 is compared only for errors expected to have one: the proofer's name, or the
        // proofer's own reason when it refused. The count check comes first because at(0) throws
        // on a missing key.
        if (c.nCode != ERR_COM_ERROR && c.nCode != 0) {
            ASSERT_EQ(error.Params().count(0), 1u);
            EXPECT_EQ(plat::Utf16ToUtf8(error.Params().at(0)), c.sParam);
        }
    }
}

TEST_F(JobQueuing17Test, DebugCopyOfAnEightBitContoneProof) {
    tavrin_test::TempDir dir;
    const std::string path = dir / "copy.tif";
    SetText(u"TiffFileName", plat::Utf8ToUtf16(path));
    // bCopy tells whether this kind of proof is expected to write the debug copy.
    struct Case {
        const char* name;
        bool bHalftone;
        uint32_t nBits;
        bool bCopy;
    };
    for (const Case& c : std::vector<Case>{{"contone 8 bits, after a busy attempt", false, 8, true},
                                           {"halftone", true, 8, false},
                                           {"contone 16 bits", false, 16, false}}) {
        SCOPED_TRACE(c.name);
        // The first case leaves a finished copy behind, which would make the checks for no copy
        // fail; removing a file that is not there is no error.
        std::filesystem::remove(path);
        // The copying case is first turned away once, so its copy has to survive a second attempt;
        // the other cases are accepted at once.
        m_nBusy = c.bCopy ? 1 : 0;
        SetSetting(u"RetryDelay", 10);
        CJobQueuingRef job = NewJob(c.bHalftone, 1, {}, c.nBits);
        job->StartQueuing();
        if (!c.bCopy) {
            job->Abort();
            // Destroyed before looking, so a file written only at the end of the job would be
            // noticed too.
            job.reset();
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_FALSE(std::filesystem::exists(path + ".TMP"));
            continue;
        }
        // One attempt's copy at a time: the busy attempt's copy is gone.
        EXPECT_TRUE(std::filesystem::exists(path + ".TMP"));
        const std::vector<uint8_t> image = Image(7);
        // A band of another width is refused before the copy takes any of it.
        std::vector<uint8_t> wide(4 * (kWidth + 1) * 2, 0xEE);
        // Two rows of 4 * 65 = 260 bytes, all 0xEE. If the copy took any of them, the rows sent
        // next would land in the wrong place and the pixel comparison below would fail.
        EXPECT_EQ(FailureOf([&] {
                      job->SendImageData(
                          ImageData{wide.data(), kWidth + 1, 2, 4 * (kWidth + 1), kWidth + 1});
                  }).nCode,
                  ERR_INVALID_ARGUMENT);
        // 10 + 6 rows complete the proof after the refusal, which therefore must not have ended
        // the job.
        job->SendImageData(Band(image, 0, 10, 4));
        job->SendImageData(Band(image, 10, 6, 4));
        job->CheckComplete();
        // Once the job is gone, the copy must stand under its final name with no temporary file
        // beside it.
        job.reset();
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".TMP"));
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        std::vector<uint8_t> row(4 * kWidth);
        for (uint32_t y = 0; y < kHeight; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1);
            for (uint32_t x = 0; x < kWidth; ++x) {
                // The copy is interleaved by pixel while the source is planar by row. For y = 3, x
                // = 1, k = 2, byte 6 of the scanline must equal image byte (12 + 2) * 64 + 1 =
                // 897.
                for (uint32_t k = 0; k < 4; ++k)
                    ASSERT_EQ(row[4 * x + k], image[(4 * y + k) * kWidth + x]) << x << "," << y;
            }
        }
        TIFFClose(tiff);
    }
}

}  // namespace
}  // namespace jobs_test
