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
#include "wire/MessageHeader.h"

namespace jobs_test {
namespace {

// The GUID that the fake proofer hands out. Tests compare it as text with GuidToString of the
// job's GUID, so its braces and upper-case digits must stay in the form that function writes.
constexpr const char* kGuid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
// Image bytes that fit in one packet of the default size. The expected packet lengths below are
// written in terms of it, so they follow a change of packet or header size.
constexpr uint32_t kPayload = wire::kDefaultPacketSize - wire::kPacketHeaderSize;

// A job whose image data is its bytes as they are: one ImageData record of n bytes (nWidth)
// counts nRows rows. Its request names nFiles files "file0", "file1", ...
class CTestJob final : public CJobQueuing {
  public:
    // The constructor is protected, so tests get a job from here, already held by a counted
    // reference. Releasing the last reference runs the destructor, which stops the job.
    static plat::CCountedRef<CTestJob> Make(JobTarget in_target, const CProofRequest& in_request,
                                            uint32_t in_nFiles) {
        return plat::CCountedRef<CTestJob>::Adopt(
            new CTestJob(std::move(in_target), in_request, in_nFiles));
    }

    // Bytes and rows are independent: a test can send megabytes that count as 0 rows to keep a
    // proof incomplete, or a few bytes that count as all its rows. The record points into
    // in_bytes, so the string must stay alive and unchanged until the call returns.
    void Data(const std::string& in_bytes, uint32_t in_nRows) {
        const ImageData data{reinterpret_cast<const uint8_t*>(in_bytes.data()),
                             static_cast<uint32_t>(in_bytes.size()), in_nRows, 0, 0};
        SendImageData(data);
    }
    // Stands in for the names FormatRequest would set, for a test that parses a response without
    // starting the job.
    void Files(std::vector<std::u16string> in_names) { SetFileNames(std::move(in_names)); }

    // Returns a copy taken under the lock, since StartQueuing, and with it FormatRequest, may run
    // on another thread than the one asking.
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
        // A halftone job starts before its first file. The first StartSeparation then moves from
        // -1 to file 0 without ending anything, whereas a job of one file can take data at once.
        if (IsHalftone())
            SetCurrentFile(-1);
    }
    // Stopping belongs here and not in the base destructor: while this body runs, virtual calls
    // still reach the overrides of this class, and the mutex and strings they use still exist.
    ~CTestJob() override { StopQueuing(); }

    // Ends the current file before moving on, because the end packet has to carry the number of
    // the file it closes. With two files the first call goes from -1 to 0 and sends nothing, the
    // second ends file 0 and goes to 1. The row count starts again at 0 for the new file.
    void ProcessStartSeparation() override {
        if (GetCurrentFile() >= 0)
            SendData(nullptr, 0, true);
        SetCurrentFile(GetCurrentFile() + 1);
        SetRowsSent(0);
    }
    // Rows are added after the bytes were handed over. If SendData throws, they stay uncounted, so
    // a failed hand-over cannot make the proof look complete.
    void ProcessImageData(const ImageData& in_data) override {
        SendData(in_data.pData, in_data.nWidth, false);
        SetRowsSent(GetRowsSent() + in_data.nRows);
    }
    // The separation list plays no part here; whether the proof is complete is left to the base
    // class and the rows counted so far.
    void ProcessEnd(const SeparationInfoList&) override { MarkCompleteWhenAllSent(); }
    void FormatRequest(plat::XmlDocument& io_document, bool in_bPrebuilt,
                       uint32_t in_nAttempts) override {
        {
            // The attempt number is recorded before the pre-built case returns, so both kinds of
            // request are logged. The inner block releases the lock before the document is built.
            std::lock_guard<std::mutex> lock(m_lock);
            m_attempts.push_back(in_nAttempts);
        }
        // A pre-built document is left as it is and no file names are set. That is why the
        // proofer's answer to such a request must list no files.
        if (in_bPrebuilt)
            return;
        // The document is made anew for each attempt, as numberAdditionalAttempts changes from one
        // to the next.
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
        // The response is checked against these names, so they must be the same ones just written
        // into the File elements.
        SetFileNames(std::move(names));
    }
    void SendProofComplete(CJobConnection& io_connection) override {
        plat::XmlDocument request = plat::XmlDocument::Create(u"ProofCompletedRequest");
        // Blocks until the proofer answers or the long time-out has passed. The lock is taken only
        // afterwards, so CompletionAnswer does not have to wait for the network.
        const plat::XmlDocument answer =
            io_connection.SendAndWait(msg::kTypePRFC, &request, LongTimeoutMs());
        std::lock_guard<std::mutex> lock(m_lock);
        // An empty document means that no answer came. It is stored as "none", which differs from
        // the empty string of a job that never sent a completion.
        m_sCompletionAnswer = answer ? answer.Serialize() : "none";
    }

  private:
    const uint32_t m_nFiles;
    // Guards the two members below; mutable so that the const getters can lock it.
    mutable std::mutex m_lock;
    std::vector<uint32_t> m_attempts;
    std::string m_sCompletionAnswer;
};

// A repeatable pattern in which neighbouring bytes differ and the seed shifts the start, so lost
// or swapped pieces show up in a comparison. Seed 1 gives 1, 132, 7: the third is 2 * 131 + 1 =
// 263, cut to its low 8 bits.
std::string Bytes(size_t n, uint8_t seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return bytes;
}

// The packet must hold at least a whole header; tests check the number or the size of the packets
// before they call this.
wire::PacketHeader HeaderOf(const std::string& packet) {
    return wire::ReadPacketHeader(reinterpret_cast<const uint8_t*>(packet.data()));
}

class JobQueuingTest : public JobTest {
  protected:
    void SetUp() override {
        // The base goes first: it initialises XML and stores the short time-outs in the test's own
        // settings.
        JobTest::SetUp();
        NewProofer();
    }

    // Replaces the proofer, dropping the old one before the new one is made. Handlers, recorded
    // packets and ports go with it, so a test that loops over cases must call Accept or
    // OnProofRequest again, and must make its job afterwards.
    void NewProofer() {
        m_pProofer.reset();
        m_pProofer = std::make_unique<FakeProofer>();
        // Without this answer, a job that completes would wait in SendProofComplete for the long
        // time-out.
        m_pProofer->OnProofComplete([](const std::string&, int) {
            return std::optional<std::string>("<ProofCompletedResponse/>");
        });
    }
    FakeProofer& Proofer() { return *m_pProofer; }

    // A proof of `rows` rows of `files` files (halftone when more than one).
    plat::CCountedRef<CTestJob> NewJob(uint32_t in_nFiles, uint32_t in_nRows = 10,
                                       std::u16string in_sPrebuilt = {}) {
        // The image height decides when a proof is complete: the rows reported through Data must
        // reach it before CheckComplete, or stopping the job abandons the proof.
        CProofRequest request;
        request.ProoferName = u"Ctrl/Prf";
        request.ProofSettings.ImageHeightPixels = in_nRows;
        request.JDFXml = std::move(in_sPrebuilt);
        // The port is read here, so a job belongs to the proofer that exists at this moment.
        return CTestJob::Make(LoopbackTarget(Proofer().Port(), in_nFiles > 1), request, in_nFiles);
    }

    // Accepts every request with a data port (or, with in_bProtocolPort, on the protocol port).
    void Accept(bool in_bProtocolPort = false) {
        // Port 0 tells AcceptResponse to offer the protocol port. Otherwise the data port is
        // opened before any request can be answered, so the job finds it listening.
        const int port = in_bProtocolPort ? 0 : Proofer().OpenDataPort();
        Proofer().OnProofRequest([port](const std::string& body, int) {
            // The files are taken from the request itself, so the same handler suits jobs with one
            // file or several. The port is captured by value because the handler runs after Accept
            // has returned.
            return std::optional<std::string>(AcceptResponse(kGuid, port, RequestedFiles(body)));
        });
    }

    // Lives in the fixture, so it outlasts the jobs, which are local to the tests and talk to it
    // until they are released.
    std::unique_ptr<FakeProofer> m_pProofer;
};

// ---- Packets ----

struct Step {
    enum Kind { Data, NextFile } kind;
    // Used by Data steps; NextFile leaves it 0.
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
    // In the packet rows, flag 2 marks the last packet of a file and 0 one with more to follow;
    // files are numbered from 100. In the first case 1000 + kPayload + 50000 bytes fill one packet
    // and leave 51000 for the last. A full packet is held until more data or the end arrives, so 2
    // * kPayload bytes make two packets, not two and an empty one.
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
        // In the fourth case the first NextFile only enters file 0, the second closes it with an
        // empty packet numbered 100, and the 10 bytes then travel as file 101.
        for (const Step& step : c.steps) {
            if (step.kind == Step::NextFile) {
                job->StartSeparation();
            } else {
                // A new seed for each hand-over, so bytes delivered in the wrong order do not
                // match.
                const std::string bytes = Bytes(step.nBytes, ++seed);
                sent += bytes;
                // 10 rows is NewJob's default height, so one call fills a file. More rows do no
                // harm: the first case reports 30 and still completes.
                job->Data(bytes, 10);
            }
        }
        // Must follow the last data and precede the stop, which otherwise abandons the proof.
        job->CheckComplete();
        EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
        EXPECT_EQ(job->CompletionAnswer().find("ProofCompletedResponse") != std::string::npos,
                  true);
        // Releasing the job comes before the waits for closed connections. The packet list is read
        // after them, when nothing more can be added to it.
        job.reset();

        ASSERT_TRUE(Proofer().WaitForProtocolClosed());
        ASSERT_TRUE(c.bProtocolPort || Proofer().WaitForDataClosed());
        const std::vector<std::string> packets = Proofer().Packets();
        ASSERT_EQ(packets.size(), c.packets.size());
        std::string received;
        for (size_t i = 0; i < packets.size(); ++i) {
            // Short packets are filled up to the full size, so the length in the header, not the
            // size of the packet, tells how much of it is image data.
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
        // On the protocol port each packet travels as a message of its own; with a data port there
        // are none.
        EXPECT_EQ(Proofer().PrfdMessages(), c.bProtocolPort ? static_cast<int>(packets.size()) : 0);
    }
}

// ---- The request loop ----

TEST_F(JobQueuingTest, BusyProoferIsAskedAgainAfterRetryDelay) {
    const int port = Proofer().OpenDataPort();
    std::vector<std::chrono::steady_clock::time_point> times;
    std::mutex lock;
    // The handler is called on the proofer's side while the test thread is inside StartQueuing,
    // hence the lock around the times.
    Proofer().OnProofRequest([&](const std::string& body, int n) {
        {
            std::lock_guard<std::mutex> guard(lock);
            times.push_back(std::chrono::steady_clock::now());
        }
        // n counts from 0, so requests 0 to 3 are told error 34, the number taken as busy, and the
        // fifth is accepted.
        if (n < 4)
            return std::optional<std::string>(ErrorResponse(34, "Proofer busy"));
        return std::optional<std::string>(AcceptResponse(kGuid, port, RequestedFiles(body)));
    });
    plat::CCountedRef<CTestJob> job = NewJob(1);
    job->StartQueuing();
    // A job can be started once. The second call is refused before it sends anything, as the count
    // of five requests below confirms.
    EXPECT_EQ(FailureOf([&] { job->StartQueuing(); }).nCode, ERR_INVALID_ARGUMENT);

    const std::vector<std::string> requests = Proofer().Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 0; i < requests.size(); ++i) {
        const plat::XmlDocument doc = plat::XmlDocument::Parse(requests[i]);
        // The first request announces 4 further attempts and the fifth announces 0.
        EXPECT_EQ(doc.Root().Attribute(u"numberAdditionalAttempts"), plat::ToU16(4 - i));
    }
    EXPECT_EQ(job->Attempts(), (std::vector<uint32_t>{4, 3, 2, 1, 0}));
    // Only a lower bound is checked, since a loaded machine may make the pauses longer.
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(kRetryDelayMs));
}

TEST_F(JobQueuingTest, AnswersThatEndTheRequestLoop) {
    struct Case {
        const char* name;
        // Gets the request body, the request's index from 0 and the open data port; nullopt leaves
        // the request unanswered.
        std::function<std::optional<std::string>(const std::string& body, int n, int port)> answer;
        uint32_t nCode;
        std::string sParam;
        std::string sMessage;  // empty: not checked
        // Tells repeated answers from final ones: 5 where the job keeps asking until its attempts
        // are used up, 1 where the first answer ends the loop.
        size_t nRequests;
    };
    const std::vector<Case> cases = {
        {"busy five times: the last busy answer is the proofer's error",
         [](auto&, int, int) { return ErrorResponse(34, "Too busy, come back later"); }, 34, "",
         "Too busy, come back later", 5},
        {"another error at once", [](auto&, int, int) { return ErrorResponse(77, "No paper"); }, 77,
         "", "No paper", 1},
        {"no answer", [](auto&, int, int) { return std::nullopt; }, ERR_TIMEOUT, "Ctrl/Prf", "", 1},
        {"another root while attempts remain is busy, after the last one 1021",
         [](auto&, int, int) { return "<Other/>"; }, ERR_INVALID_PROOFER_RESPONSE, "Ctrl/Prf", "",
         5},
        {"neither Proof nor Error", [](auto&, int, int) { return "<ProofResponse/>"; },
         ERR_INVALID_PROOFER_RESPONSE, "Ctrl/Prf", "", 1},
        {"data port 0",
         [](auto& body, int, int) { return AcceptResponse(kGuid, 1, RequestedFiles(body)); },
         ERR_INVALID_PROOFER_RESPONSE, "Ctrl/Prf", "", 1},
        {"data port above 65535",
         [](auto& body, int, int) {
             // The 12 characters replaced are dataPort="1" with its quotes. 65536 is one more than
             // the highest port number.
             std::string text = AcceptResponse(kGuid, 1, RequestedFiles(body));
             return text.replace(text.find("dataPort=\"1\""), 12, "dataPort=\"65536\"");
         },
         ERR_INVALID_PROOFER_RESPONSE, "Ctrl/Prf", "", 1},
        {"a file the request did not name",
         [](auto&, int, int port) {
             // The job asked for file0 alone, so the second name has nothing to match.
             return AcceptResponse(kGuid, port, {"file0", "other"});
         },
         ERR_INVALID_FORMAT, "Ctrl", "", 1},
        {"a file missing", [](auto&, int, int port) { return AcceptResponse(kGuid, port, {}); },
         ERR_INVALID_FORMAT, "Ctrl", "", 1},
        {"no guid",
         [](auto&, int, int port) {
             // Written by hand because the guid attribute has to be left out; the port is a real
             // one, so the missing GUID is the sole defect.
             return "<ProofResponse><Proof dataPort=\"" + std::to_string(port) +
                    "\"><File fileNumber=\"1\" name=\"file0\"/></Proof></ProofResponse>";
         },
         ERR_COM_ERROR, "", "", 1},
        {"a file number that is not a number",
         [](auto&, int, int port) {
             return "<ProofResponse><Proof guid=\"" + std::string(kGuid) + "\" dataPort=\"" +
                    std::to_string(port) +
                    "\"><File fileNumber=\"x\" name=\"file0\"/></Proof></ProofResponse>";
         },
         ERR_COM_ERROR, "", "", 1},
        {"data port not listening",
         [](auto& body, int, int) {
             std::string text = AcceptResponse(kGuid, 1, RequestedFiles(body));
             return text.replace(text.find("dataPort=\"1\""), 12, "dataPort=\"9\"");
         },
         ERR_CONNECT, "", "", 1},
    };
    // The unanswered case waits out the long time-out, and two cases go through four retry pauses;
    // short values keep the whole table quick.
    SetSetting(u"TAVRINTimeoutLong", 300);
    SetSetting(u"RetryDelay", 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewProofer();
        const int port = Proofer().OpenDataPort();
        Proofer().OnProofRequest([&c, port](const std::string& body, int n) {
            // The data port 0 case needs the detour below because AcceptResponse takes port 0 as
            // the wish for the protocol port.
            std::optional<std::string> answer = c.answer(body, n, port);
            // "data port 0" is written as port 1 above and made 0 here.
            if (answer && std::string(c.name) == "data port 0")
                answer->replace(answer->find("dataPort=\"1\""), 12, "dataPort=\"0\"");
            return answer;
        });
        plat::CCountedRef<CTestJob> job = NewJob(1);
        const Failure failure = FailureOf([&] { job->StartQueuing(); });
        EXPECT_EQ(failure.nCode, c.nCode);
        // For these two codes the table leaves the parameter empty and it is not compared.
        if (c.nCode != ERR_CONNECT && c.nCode != ERR_COM_ERROR) {
            EXPECT_EQ(failure.sParam, c.sParam);
        }
        if (!c.sMessage.empty()) {
            EXPECT_EQ(failure.sMessage, c.sMessage);
        }
        EXPECT_EQ(Proofer().Requests().size(), c.nRequests);
        // The failed job is released as usual.
        EXPECT_EQ(job->StopQueuingAndGetError().Code(), c.nCode);
    }
}

TEST_F(JobQueuingTest, RetryPauseEndsWhenTheJobIsStopped) {
    // Ten minutes: the start can return within the limits below only if stopping the job wakes it
    // from its pause.
    SetSetting(u"RetryDelay", 600000);
    Proofer().OnProofRequest([](const std::string&, int) {
        return std::optional<std::string>(ErrorResponse(34, "busy"));
    });
    plat::CCountedRef<CTestJob> job = NewJob(1);
    // StartQueuing blocks, so it runs on its own thread. The future is declared after the job and
    // waits for its task when destroyed, so the job outlives the call even if an assertion ends
    // the test early.
    std::future<Failure> start =
        std::async(std::launch::async, [&] { return FailureOf([&] { job->StartQueuing(); }); });
    ASSERT_TRUE(Proofer().WaitForRequests(1));
    const auto before = std::chrono::steady_clock::now();
    (void)job->AbandonNow();
    ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(start.get().nCode, ERR_TIMEOUT);
    // After the stop no second request goes out, although attempts remained.
    EXPECT_EQ(Proofer().Requests().size(), 1u);
}

// ---- The proof response on its own ----

TEST_F(JobQueuingTest, ParseResponseReadsPortsFilesAndBusy) {
    plat::CCountedRef<CTestJob> job = NewJob(2);
    job->Files({u"a", u"b"});
    const auto parse = [&](const std::string& text, bool busyAllowed) {
        // A value no response contains, so a port that ParseResponse left alone can be told from
        // one it set.
        uint32_t port = 12345;
        job->ParseResponse(plat::XmlDocument::Parse(text), busyAllowed, port);
        return port;
    };
    // The files come in the reverse order of the job's names and one has a negative number: they
    // are matched by name, and the number may be any integer.
    const std::string proof = std::string("<ProofResponse><Proof guid=\"") + kGuid +
                              "\" dataPort=\"4711\"><File fileNumber=\"-2\" name=\"b\"/>"
                              "<File fileNumber=\"7\" name=\"a\"/></Proof></ProofResponse>";
    EXPECT_EQ(parse(proof, false), 4711u);
    EXPECT_EQ(plat::GuidToString(job->GetJobGuid()), plat::Utf8ToUtf16(kGuid));
    std::string onProtocol = proof;
    onProtocol.insert(onProtocol.find(" dataPort"), " acceptsDataOnProtocolPort=\"TRUE\"");
    // The protocol port is reported as 0xFFFFFFFF and takes precedence over the dataPort that is
    // still present.
    EXPECT_EQ(parse(onProtocol, false), 0xFFFFFFFFu);
    std::string notOnProtocol = proof;
    notOnProtocol.insert(notOnProtocol.find(" dataPort"), " acceptsDataOnProtocolPort=\"0\"");
    EXPECT_EQ(parse(notOnProtocol, false), 4711u);
    // A prefixed root is still a proof response.
    EXPECT_EQ(parse("<p:ProofResponse xmlns:p=\"urn:x\"><Error errorNumber=\"34\">busy</Error>"
                    "</p:ProofResponse>",
                    true),
              0u);
    // Another root is busy (the port stays) while attempts remain.
    EXPECT_EQ(parse("<Nothing/>", true), 12345u);
    EXPECT_EQ(FailureOf([&] { parse("<Nothing/>", false); }).nCode, ERR_INVALID_PROOFER_RESPONSE);
    // With no attempts left, busy is an error like others: the proofer's number becomes the code
    // and its text the message.
    const Failure busy = FailureOf([&] { parse(ErrorResponse(34, "Queue full"), false); });
    EXPECT_EQ(busy.nCode, 34u);
    EXPECT_EQ(busy.sMessage, "Queue full");
}

// ---- Pre-built requests ----

TEST_F(JobQueuingTest, PrebuiltRequestSendsRawBlocksOfItsPacketSize) {
    const int port = Proofer().OpenDataPort();
    // Must equal the packetSize in the request below, as the fake proofer cuts the stream into
    // blocks of this size.
    Proofer().SetPacketSize(4096);
    Proofer().OnProofRequest([port](const std::string&, int) {
        return std::optional<std::string>(AcceptResponse(kGuid, port, {}));
    });
    plat::CCountedRef<CTestJob> job =
        NewJob(1, 10,
               u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><ProofRequest source=\"Host\">"
               u"<Proof packetSize=\"4096\"><File name=\"x.bin\"/></Proof></ProofRequest>");
    job->StartQueuing();
    // The job writes its attempt count into the host's document and keeps the attributes already
    // there.
    const plat::XmlDocument request = plat::XmlDocument::Parse(Proofer().Requests().at(0));
    EXPECT_EQ(request.Root().Attribute(u"numberAdditionalAttempts"), u"4");
    EXPECT_EQ(request.Root().Attribute(u"source"), u"Host");

    // 8292 bytes: two whole blocks and 100 bytes, which begin at offset 8192 and open the third
    // block.
    const std::string bytes = Bytes(4096 * 2 + 100, 9);
    job->Data(bytes, 10);
    job->CheckComplete();
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    job.reset();
    ASSERT_TRUE(Proofer().WaitForDataClosed());
    const std::vector<std::string> packets = Proofer().Packets();
    // Blocks as they are, the last one only partly new; the request named no files to the job,
    // so the host's end with all rows sent completes it.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], bytes.substr(0, 4096));
    EXPECT_EQ(packets[1], bytes.substr(4096, 4096));
    EXPECT_EQ(packets[2].substr(0, 100), bytes.substr(8192));
    EXPECT_EQ(Proofer().Completions().size(), 1u);
}

TEST_F(JobQueuingTest, AbortedPrebuiltRequestEndsWithTheAbandonBlock) {
    const int port = Proofer().OpenDataPort();
    Proofer().SetPacketSize(4096);
    Proofer().OnProofRequest([port](const std::string&, int) {
        return std::optional<std::string>(AcceptResponse(kGuid, port, {}));
    });
    plat::CCountedRef<CTestJob> job =
        NewJob(1, 10, u"<ProofRequest><Proof packetSize=\"4096\"/></ProofRequest>");
    job->StartQueuing();
    // 4096 of the 5000 bytes leave as the first block and 904 stay pending. The abort drops those,
    // so the second and last block is the abandon block, which has a packet header although the
    // data blocks have none.
    job->Data(Bytes(5000, 4), 0);
    job->Abort();
    job.reset();
    ASSERT_TRUE(Proofer().WaitForDataClosed());
    const std::vector<std::string> packets = Proofer().Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(HeaderOf(packets[1]).magic, wire::kPacketMagicQuit);
    EXPECT_EQ(HeaderOf(packets[1]).payloadLength, 0u);
    EXPECT_TRUE(Proofer().Completions().empty());
}

TEST_F(JobQueuingTest, PrebuiltPacketSizeIsChecked) {
    struct Case {
        const char16_t* sSize;
        uint32_t nCode;
    };
    // 2147483648 is 2^31, one more than a signed 32-bit number can hold. Text that is no number at
    // all fails earlier, in the conversion, and so has another code.
    const std::vector<Case> cases = {{u"0", ERR_INVALID_ARGUMENT},
                                     {u"2147483648", ERR_INVALID_ARGUMENT},
                                     {u"-1", ERR_INVALID_ARGUMENT},
                                     {u"many", ERR_COM_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.sSize));
        plat::CCountedRef<CTestJob> job =
            NewJob(1, 10,
                   std::u16string(u"<ProofRequest><Proof packetSize=\"") + c.sSize +
                       u"\"/></ProofRequest>");
        const Failure failure = FailureOf([&] { job->StartQueuing(); });
        EXPECT_EQ(failure.nCode, c.nCode);
        if (c.nCode == ERR_INVALID_ARGUMENT) {
            EXPECT_EQ(failure.sParam, "Invalid packet size");
        }
    }
    // The size is checked before the proofer is asked, so none of the cases sends a request.
    EXPECT_TRUE(Proofer().Requests().empty());
}

// ---- Abandoning and abort by the proofer ----

TEST_F(JobQueuingTest, IncompleteProofIsAbandonedWithoutCompletion) {
    Accept();
    plat::CCountedRef<CTestJob> job = NewJob(1, 10);
    job->StartQueuing();
    job->Data(Bytes(100, 1), 9);  // one row short
    job->CheckComplete();
    // Abandoning an incomplete proof is not an error of the job, so the code stays 0.
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    job.reset();
    ASSERT_TRUE(Proofer().WaitForDataClosed());
    const std::vector<std::string> packets = Proofer().Packets();
    // The 100 bytes were still waiting for a full packet and are never sent; the quit packet is
    // all the proofer gets.
    ASSERT_EQ(packets.size(), 1u);
    const wire::PacketHeader h = HeaderOf(packets[0]);
    EXPECT_EQ(h.magic, wire::kPacketMagicQuit);
    EXPECT_EQ(h.payloadLength, 0u);
    EXPECT_EQ(h.fileNumber, 100u);
    EXPECT_TRUE(Proofer().Completions().empty());
}

TEST_F(JobQueuingTest, AbortedProofIsAbandoned) {
    Accept();
    plat::CCountedRef<CTestJob> job = NewJob(1, 10);
    job->StartQueuing();
    job->Data(Bytes(100, 1), 10);
    job->CheckComplete();
    // The proof already counts as complete here, with all 10 rows in; the abort still wins over
    // it.
    job->Abort();
    job.reset();
    ASSERT_TRUE(Proofer().WaitForDataClosed());
    ASSERT_EQ(Proofer().Packets().size(), 1u);
    EXPECT_EQ(HeaderOf(Proofer().Packets()[0]).magic, wire::kPacketMagicQuit);
    EXPECT_TRUE(Proofer().Completions().empty());
}

TEST_F(JobQueuingTest, ProoferAbandoningThisJobFailsTheNextDataCall) {
    // Outlives the job, whose receive thread logs.
    tavrin_test::ScopedLogCapture log;
    Accept();
    plat::CCountedRef<CTestJob> job = NewJob(1, 10);
    job->StartQueuing();
    // Another job's GUID changes nothing.
    Proofer().SendAsync("<ProofData jobGuid=\"{00000000-0000-0000-0000-000000000001}\"/>");
    Proofer().SendAsync(std::string("<ProofData jobGuid=\"") + kGuid + "\"/>");
    // The message arrives on the receive thread, so the test must see it handled before it calls
    // Data. One log entry for two messages shows that the foreign GUID was passed over.
    ASSERT_TRUE(log.WaitFor("abandoned proof"));
    EXPECT_EQ(log.Texts("abandoned proof").size(), 1u);
    EXPECT_EQ(FailureOf([&] { job->Data(Bytes(10, 1), 1); }).nCode, ERR_JOB_ABORTED);
}

// ---- Overlapping calls, stuck and slow proofers ----

// Hands the job data until a call blocks because the proofer stopped reading; returns the
// future of that blocked call.
std::future<Failure> FeedUntilBlocked(CTestJob& io_job, const std::string& in_block) {
    // The loop ends only when Data throws, so the future always holds a failure. Zero rows keep
    // the proof incomplete however much is sent. Job and block are captured by reference and must
    // outlive the future.
    return std::async(std::launch::async, [&io_job, &in_block] {
        return FailureOf([&] {
            for (;;)
                io_job.Data(in_block, 0);
        });
    });
}

TEST_F(JobQueuingTest, OverlappingDataCallsAreRefusedAndAbortIsNot) {
    Accept();
    Proofer().PauseData(true);
    plat::CCountedRef<CTestJob> job = NewJob(1, 10);
    job->StartQueuing();
    const std::string block = Bytes(1 << 20, 3);
    std::future<Failure> feeder = FeedUntilBlocked(*job, block);
    // The feeder blocks once the socket buffers are full.
    ASSERT_EQ(feeder.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    // These calls are made while the feeder is still inside Data; each is refused at once instead
    // of waiting for it.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { job->Data(block, 1); }, [&] { job->StartSeparation(); },
             [&] { job->CheckComplete(); }, [&] { job->End({}); }}) {
        const Failure failure = FailureOf(call);
        EXPECT_EQ(failure.nCode, ERR_INVALID_ARGUMENT);
        EXPECT_EQ(failure.sParam, "Calls for one proof must not overlap");
    }
    // Abort and AbandonNow are exempt from the overlap rule, since they are what frees a blocked
    // call. The feeder's exact code is not checked, just that it failed.
    job->Abort();
    Proofer().PauseData(false);
    (void)job->AbandonNow();
    EXPECT_NE(feeder.get().nCode, 0u);
}

TEST_F(JobQueuingTest, StuckProoferIsAbandonedWithinTwoSeconds) {
    Accept();
    Proofer().PauseData(true);
    plat::CCountedRef<CTestJob> job = NewJob(1, 10);
    job->StartQueuing();
    const std::string block = Bytes(1 << 20, 5);
    std::future<Failure> feeder = FeedUntilBlocked(*job, block);
    ASSERT_EQ(feeder.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);

    const auto before = std::chrono::steady_clock::now();
    const CException error = job->AbandonNow();
    // Far below the long time-out of 10 seconds, so the blocked send must have been broken off and
    // not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(error.Code(), ERR_SEND);
    ASSERT_EQ(feeder.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // The blocked call and the job report the same error.
    EXPECT_EQ(feeder.get().nCode, ERR_SEND);
    job.reset();
    EXPECT_TRUE(Proofer().Completions().empty());
}

TEST_F(JobQueuingTest, CompleteProofWaitsForASlowProoferThatKeepsReading) {
    Accept();
    plat::CCountedRef<CTestJob> job = NewJob(1, 10);
    job->StartQueuing();
    Proofer().PauseData(true);
    // 8 MiB in a single call, meant to exceed what the socket buffers take, so Data blocks until
    // the proofer reads again. It reports all 10 rows, so the proof is complete once the call
    // returns.
    const std::string block = Bytes(8 << 20, 7);
    std::future<Failure> feeder =
        std::async(std::launch::async, [&] { return FailureOf([&] { job->Data(block, 10); }); });
    ASSERT_EQ(feeder.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The proofer reads again after well over a second: nothing is abandoned.
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Proofer().PauseData(false);
    });
    // Waits for the whole hand-over; code 0 means that the pause was survived without an error.
    EXPECT_EQ(feeder.get().nCode, 0u);
    job->CheckComplete();
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    // The thread uses the proofer and must be joined before its object is destroyed.
    resume.join();
    job.reset();
    ASSERT_TRUE(Proofer().WaitForDataClosed());
    // Joins the payloads without headers and filler, to compare them with the block byte for byte.
    std::string received;
    for (const std::string& packet : Proofer().Packets())
        received += packet.substr(wire::kPacketHeaderSize, HeaderOf(packet).payloadLength);
    EXPECT_EQ(received, block);
    EXPECT_EQ(Proofer().Completions().size(), 1u);
}

}  // namespace
}  // namespace jobs_test
