// The job core against a fake proofer: the request loop with its busy retries, the proof
// response, the data channel and its packets, abandoning, abort by the proofer, overlapping
// calls and stopping.
#include "jobs/JobQueuing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ScopedLogCapture.h"
#include "jobs/FakeProofer.h"
#include "jobs/JobConnection.h"
#include "jobs/JobTestSupport.h"
#include "platform/Guid.h"
#include "transport/MessageHeader.h"

namespace jobs_test {
namespace {

constexpr const char* kGuid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
constexpr uint32_t kPayload = wire::kDefaultPacketSize - wire::kPacketHeaderSize;

// A job whose image data is its bytes as they are: one ImageData record of n bytes (nWidth)
// counts nRows rows. Its request names nFiles files "file0", "file1", ...
class CTestJob final : public CJobQueuing {
  public:
    static plat::CCountedRef<CTestJob> Make(JobTarget in_target, const CProofRequest& in_request,
                                            uint32_t in_nFiles) {
        return plat::CCountedRef<CTestJob>::Adopt(
            new CTestJob(std::move(in_target), in_request, in_nFiles));
    }

    void Data(const std::string& in_bytes, uint32_t in_nRows) {
        const ImageData data{reinterpret_cast<const uint8_t*>(in_bytes.data()),
                             static_cast<uint32_t>(in_bytes.size()), in_nRows, 0, 0};
        SendImageData(data);
    }
    void Files(std::vector<std::u16string> in_names) { SetFileNames(std::move(in_names)); }

    std::vector<uint32_t> Attempts() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_attempts;
    }
    std::string CompletionAnswer() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sCompletionAnswer;
    }

  protected:
    CTestJob(JobTarget in_target, const CProofRequest& in_request, uint32_t in_nFiles)
        : CJobQueuing(std::move(in_target), in_request), m_nFiles(in_nFiles) {
        if (IsHalftone())
            SetCurrentFile(-1);
    }
    ~CTestJob() override { StopQueuing(); }

    void ProcessStartSeparation() override {
        if (GetCurrentFile() >= 0)
            SendData(nullptr, 0, true);
        SetCurrentFile(GetCurrentFile() + 1);
        SetRowsSent(0);
    }
    void ProcessImageData(const ImageData& in_data) override {
        SendData(in_data.pData, in_data.nWidth, false);
        SetRowsSent(GetRowsSent() + in_data.nRows);
    }
    void ProcessEnd(const SeparationInfoList&) override { MarkCompleteWhenAllSent(); }
    void FormatRequest(plat::XmlDocument& io_document, bool in_bPrebuilt,
                       uint32_t in_nAttempts) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_attempts.push_back(in_nAttempts);
        }
        if (in_bPrebuilt)
            return;
        io_document = plat::XmlDocument::Create(u"ProofRequest");
        plat::XmlElement root = io_document.Root();
        root.SetAttribute(u"numberAdditionalAttempts", in_nAttempts);
        plat::XmlElement proof = root.AppendChild(u"Proof");
        proof.SetAttribute(u"packetSize", GetPacketSize());
        std::vector<std::u16string> names;
        for (uint32_t i = 0; i < m_nFiles; ++i) {
            names.push_back(u"file" + plat::ToU16(i));
            proof.AppendChild(u"File").SetAttribute(u"name", names.back());
        }
        SetFileNames(std::move(names));
    }
    void SendProofComplete(CJobConnection& io_connection) override {
        plat::XmlDocument request = plat::XmlDocument::Create(u"ProofCompletedRequest");
        const plat::XmlDocument answer =
            io_connection.SendAndWait(msg::kTypePRFC, &request, LongTimeoutMs());
        std::lock_guard<std::mutex> lock(m_lock);
        m_sCompletionAnswer = answer ? answer.Serialize() : "none";
    }

  private:
    const uint32_t m_nFiles;
    mutable std::mutex m_lock;
    std::vector<uint32_t> m_attempts;
    std::string m_sCompletionAnswer;
};

std::string Bytes(size_t n, uint8_t seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return bytes;
}

wire::PacketHeader HeaderOf(const std::string& packet) {
    return wire::ReadPacketHeader(reinterpret_cast<const uint8_t*>(packet.data()));
}

class JobQueuingTest : public JobTest {
  protected:
    void SetUp() override {
        JobTest::SetUp();
        NewProofer();
    }

    void NewProofer() {
        m_pProofer.reset();
        m_pProofer = std::make_unique<FakeProofer>();
        m_pProofer->OnProofComplete([](const std::string&, int) {
            return std::optional<std::string>("<ProofCompletedResponse/>");
        });
    }
    FakeProofer& Proofer() { return *m_pProofer; }

    // A proof of `rows` rows of `files` files (halftone when more than one).
    plat::CCountedRef<CTestJob> NewJob(uint32_t in_nFiles, uint32_t in_nRows = 10,
                                       std::u16string in_sPrebuilt = {}) {
        CProofRequest request;
        request.ProoferName = u"Ctrl/Prf";
        request.ProofSettings.ImageHeightPixels = in_nRows;
        request.JDFXml = std::move(in_sPrebuilt);
        return CTestJob::Make(LoopbackTarget(Proofer().Port(), in_nFiles > 1), request,
                              in_nFiles);
    }

    // Accepts every request with a data port (or, with in_bProtocolPort, on the protocol port).
    void Accept(bool in_bProtocolPort = false) {
        const int port = in_bProtocolPort ? 0 : Proofer().OpenDataPort();
        Proofer().OnProofRequest([port](const std::string& body, int) {
            return std::optional<std::string>(AcceptResponse(kGuid, port, RequestedFiles(body)));
        });
    }

    std::unique_ptr<FakeProofer> m_pProofer;
};

// ---- Packets ----

struct Step {
    enum Kind { Data, NextFile } kind;
    size_t nBytes = 0;
};
struct PacketCase {
    const char* name;
    uint32_t nFiles;
    bool bProtocolPort;
    std::vector<Step> steps;
    // payload length, flags, file number of each packet (the final one included)
    std::vector<std::array<uint32_t, 3>> packets;
};

TEST_F(JobQueuingTest, DataIsCutIntoFullSizePacketsOfItsFiles) {
    const std::vector<PacketCase> cases = {
        {"one file in uneven hand-overs",
         1,
         false,
         {{Step::Data, 1000}, {Step::Data, kPayload}, {Step::Data, 50000}},
         {{kPayload, 0, 100}, {51000, 2, 100}}},
        {"a full packet goes out when more data comes",
         1,
         false,
         {{Step::Data, kPayload + 5}},
         {{kPayload, 0, 100}, {5, 2, 100}}},
        {"an exact multiple of the payload: the full last packet carries the end",
         1,
         false,
         {{Step::Data, kPayload}, {Step::Data, kPayload}},
         {{kPayload, 0, 100}, {kPayload, 2, 100}}},
        {"a file ended with nothing pending: an empty end packet",
         2,
         false,
         {{Step::NextFile}, {Step::NextFile}, {Step::Data, 10}},
         {{0, 2, 100}, {10, 2, 101}}},
        {"separations end their files; the final packet carries the last file's number",
         2,
         false,
         {{Step::NextFile}, {Step::Data, kPayload + 1}, {Step::NextFile}, {Step::Data, 7}},
         {{kPayload, 0, 100}, {1, 2, 100}, {7, 2, 101}}},
        {"data on the protocol port",
         1,
         true,
         {{Step::Data, kPayload + 3}},
         {{kPayload, 0, 100}, {3, 2, 100}}},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.name);
        NewProofer();
        Accept(c.bProtocolPort);
        plat::CCountedRef<CTestJob> job = NewJob(c.nFiles);
        job->StartQueuing();
        EXPECT_EQ(plat::GuidToString(job->GetJobGuid()), plat::Utf8ToUtf16(kGuid));
        std::string sent;
        uint8_t seed = 0;
        for (const Step& step : c.steps) {
            if (step.kind == Step::NextFile) {
                job->StartSeparation();
            } else {
                const std::string bytes = Bytes(step.nBytes, ++seed);
                sent += bytes;
                job->Data(bytes, 10);
            }
        }
        job->CheckComplete();
        EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
        EXPECT_EQ(job->CompletionAnswer().find("ProofCompletedResponse") != std::string::npos,
                  true);
        job.reset();

        ASSERT_TRUE(Proofer().WaitForProtocolClosed());
        ASSERT_TRUE(c.bProtocolPort || Proofer().WaitForDataClosed());
        const std::vector<std::string> packets = Proofer().Packets();
        ASSERT_EQ(packets.size(), c.packets.size());
        std::string received;
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_EQ(packets[i].size(), wire::kDefaultPacketSize);
            const wire::PacketHeader h = HeaderOf(packets[i]);
            EXPECT_EQ(h.magic, wire::kPacketMagicData) << i;
            EXPECT_EQ(h.payloadLength, c.packets[i][0]) << i;
            EXPECT_EQ(h.flags, c.packets[i][1]) << i;
            EXPECT_EQ(h.fileNumber, c.packets[i][2]) << i;
            received += packets[i].substr(wire::kPacketHeaderSize, h.payloadLength);
        }
        EXPECT_EQ(received, sent);
        EXPECT_EQ(Proofer().Completions().size(), 1u);
        EXPECT_EQ(Proofer().DataClosed(), !c.bProtocolPort);
        EXPECT_EQ(Proofer().PrfdMessages(), c.bProtocolPort ? static_cast<int>(packets.size()) : 0);
    }
}

}  // namespace
}  // namespace jobs_test
