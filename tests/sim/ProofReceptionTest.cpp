// Protocol-17 proofers receive proofs: requests, data on the data port or the protocol port,
// pre-built requests in raw blocks, completion, the status timeline, the store, the fault
// switches of the three proof exchanges, and the violations a client's mistakes leave.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "ControlChannel.h"
#include "PacketReassembler.h"
#include "ProofClient.h"
#include "ProofStore.h"
#include "RequestChecks.h"
#include "StatusTimeline.h"
#include "common/TiffPixels.h"
#include "platform/Text.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::ProofOutcome;

// The simulator's own calls, its store and the test output take UTF-8 text, while the protocol
// documents give UTF-16, so guids and statuses pass through here on their way from one to the
// other.
std::string U8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

// Builds the string from the iterator range, so zero bytes inside an image file are kept and the
// result can be compared with what StoreFile returns.
std::string Bytes(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The default "(none)" keeps a missing attribute apart from one that is present with another
// value; the completionNoSuccess case depends on that difference.
std::u16string Attribute(const Reply& reply, std::u16string_view name) {
    return reply.Document().Root().AttributeOr(name, u"(none)");
}

// The refusal tests compare this text directly: "34" for a busy proofer, "2" for a request that
// breaks a rule, "1" for the plain error fault. An Error element without the attribute reads as
// "(none)".
std::u16string ErrorNumber(const Reply& reply) {
    return reply.Document().Root().Find(u"Error").AttributeOr(u"errorNumber", u"(none)");
}

// A contone file of the proof lab's size and resolution.
std::vector<uint8_t> ContoneFile(uint32_t seed = 1) {
    // Uses the default geometry, which the default proof request is expected to match. Some tests
    // call the function a second time to get the expected size instead of keeping the first
    // result, so the same seed has to give a file of the same size.
    const ImageGeometry geometry;
    return EncodeIprf(geometry, NoiseImage(geometry, seed));
}

// Fixture of the reception tests. The fault and violation cases are lambdas outside the class that
// get the fixture by reference, so what they need of the inherited state is offered here through
// public methods.
class ProofReceptionTest : public ProofTest {
  public:
    sim::Simulator& Sim() { return *m_sim; }
    LogWatcher& Log() { return m_log; }
    // Sets a rule for one proofer of "Alpha" and one exchange: "proofRequest", "data" or
    // "proofComplete". The count limits how often the rule strikes: kBusy with 2 refuses two
    // requests and lets the third through. For data faults, packets is the number of packets taken
    // before the fault begins, so 0 means before the first one. Set the rule before the session
    // makes the exchange it should hit.
    void AddFault(const std::string& proofer, const std::string& exchange, FaultKind kind,
                  int count = -1, int packets = 1, int delayMs = 300, std::string text = "") {
        sim::FaultRule rule;
        rule.exchange = exchange;
        rule.fault.kind = kind;
        rule.fault.packets = packets;
        rule.fault.delayMs = delayMs;
        rule.fault.text = std::move(text);
        rule.count = count;
        m_sim->AddFault({"Alpha", proofer}, rule);
    }
    // Blocks until the simulator gives the proof this outcome, or returns false after ten seconds.
    // Tests wait here before reading the store or the summary, because an outcome need not be
    // reached by the time a client call returns.
    bool Wait(const std::u16string& guid, ProofOutcome outcome) {
        return m_sim->WaitForProof(U8(guid), outcome, 10s);
    }
    // Sends a whole contone proof on the data port and returns the completion's answer.
    std::optional<Reply> SendContone(ProofSession& session, const std::vector<uint8_t>& file) {
        // Needs a session whose request was already accepted; with no file number in the answer,
        // at(0) throws. Only the first number is used, so this fits one-file proofs on a data
        // port. The data connection is closed before the completion goes out on the protocol
        // connection.
        session.OpenData();
        session.SendPackets(Packets(file, session.Accepted().numbers.at(0)));
        session.CloseData();
        return session.Complete(CompletionDocument(session.Accepted().guid));
    }
    // Polls the proof's status until it reads `wanted` (the timeline runs on the clock);
    // returns every status seen on the way.
    std::vector<std::u16string> StatusesUntil(ProofSession& session, std::u16string_view guid,
                                              std::u16string_view wanted) {
        // On a timeout the list is returned as far as it got, so a caller has to check its last
        // entry. A state shorter than the polling interval of 10 ms can be missed; callers may
        // test the order of what was seen but not that each state turned up.
        std::vector<std::u16string> seen;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::u16string status = session.Status(guid);
            // Only changes are recorded. Polls that read downloaded/100, downloaded/100,
            // processing/0 leave two entries. The progress is part of the text, so printing/10 and
            // printing/20 count as different.
            if (seen.empty() || seen.back() != status)
                seen.push_back(status);
            if (status == wanted)
                break;
            std::this_thread::sleep_for(10ms);
        }
        return seen;
    }
};

// The plain good case from request to print: one contone file over the data port, then the status
// timeline, the record of the proof, the files in the store, the summary and the control channel's
// list. The image is kept beside its encoded file because both are compared at the end.
TEST_F(ProofReceptionTest, ContoneProofIsCheckedStoredAndPrinted) {
    const ImageGeometry geometry;
    const std::vector<uint8_t> image = NoiseImage(geometry, 1);
    const std::vector<uint8_t> file = EncodeIprf(geometry, image);
    ProofSession session(*m_sim, "Contone");
    const Acceptance accepted = session.Accept(ProofRequestDocument({}));
    ASSERT_EQ(accepted.names, std::vector<std::u16string>{u"image0.iprf"});
    EXPECT_NE(accepted.numbers.at(0), 0) << "file numbers are not file indexes";
    EXPECT_FALSE(accepted.protocolPort);
    const std::string guid = U8(accepted.guid);
    EXPECT_TRUE(sim::checks::IsRegistryGuid(accepted.guid)) << guid;
    // The proof is known to the status query as soon as it is accepted, with progress 0 while no
    // data has come.
    EXPECT_EQ(session.Status(accepted.guid), u"downloading/0");

    // Guards the test's own input: with a file that fits one packet, putting the packets together
    // again would not be tested. The file number 1 is arbitrary here, since only the count of
    // packets matters.
    ASSERT_GT(Packets(file, 1).size(), 2u) << "the file takes several packets";
    const auto answer = SendContone(session, file);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.type, msg::kTypePRFC);
    EXPECT_EQ(Attribute(*answer, u"guid"), accepted.guid);
    EXPECT_EQ(Attribute(*answer, u"success"), u"true") << answer->body;
    // The completion's answer alone does not prove that the outcome is recorded, so the test waits
    // for it before it looks at the record and the store.
    ASSERT_TRUE(Wait(accepted.guid, ProofOutcome::kComplete));

    const auto statuses = StatusesUntil(session, accepted.guid, u"printed/100");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), u"printed/100") << U8(statuses.back());
    // The states in the order a proof may pass through them. A status name outside this list, such
    // as notFound, fails the test.
    const std::vector<std::u16string> order = {u"downloaded", u"processing", u"placedOnSheet",
                                               u"printing", u"printed"};
    // Holds the position of the last state seen. A position may stay the same, as when printing/0
    // is followed by printing/50 (both 3), or skip ahead when polling missed a state, but it may
    // not go back.
    size_t rank = 0;
    for (const auto& status : statuses) {
        // Cuts the progress off: "printing/50" becomes "printing".
        const auto name = status.substr(0, status.find(u'/'));
        const auto at = std::find(order.begin(), order.end(), name);
        ASSERT_NE(at, order.end()) << U8(status);
        EXPECT_GE(static_cast<size_t>(at - order.begin()), rank) << U8(status);
        rank = static_cast<size_t>(at - order.begin());
    }

    // Taken only after the wait above, so that the record describes the finished proof. The width
    // 240 and the 160 rows expected below are those of the default geometry.
    const sim::ReceivedProof proof = Proof(guid);
    EXPECT_EQ(proof.files.size(), 1u);
    EXPECT_EQ(proof.files[0].bytes, file.size());
    EXPECT_EQ(proof.files[0].width, 240u);
    EXPECT_EQ(proof.bytes, file.size());
    // The store must hold the file byte for byte as it was encoded, not a version written anew
    // after decoding.
    EXPECT_EQ(StoreFile(guid, "image0.iprf"), Bytes(file));
    EXPECT_EQ(proof.files[0].rows, 160u);
    // This checks the decoder and not just the transport: the pixels of the decoded TIFF are
    // compared with the image from before encoding, after Interleaved has brought that image into
    // the order of the TIFF's samples.
    EXPECT_TRUE(tavrin_test::TiffPixels(proof.directory + "/image0.tif") ==
                tavrin_test::Interleaved(image, geometry.width, geometry.planes))
        << "the decoded image differs from the one sent";
    // The documents of the exchange are kept beside the images. The request's name carries a
    // number, since a proofer that was busy can get several requests for one proof.
    for (const char* name : {"request1.xml", "response.xml", "preview.png", "completion.xml",
                             "completion-response.xml"})
        EXPECT_TRUE(StoreHas(guid, name)) << name;
    const std::string summary = Summary(guid);
    EXPECT_NE(summary.find("outcome: complete"), std::string::npos) << summary;
    EXPECT_NE(summary.find("violations: 0"), std::string::npos) << summary;
    // The path in the store is built from the system, the proofer and the guid, which keeps proofs
    // of different proofers in different directories.
    EXPECT_EQ(proof.directory,
              (std::filesystem::path(m_store.path()) / "Alpha" / "Contone" / guid).string());
    EXPECT_TRUE(m_sim->Violations().empty()) << ViolationText();

    // Runs the command directly on a channel object, without a connection, and looks for one line
    // in the text that comes back.
    const std::string listed = sim::ControlChannel(*m_sim).Execute("<Proofs/>").text;
    EXPECT_NE(listed.find("proof " + guid + " [Alpha/Contone] complete, 1 files"),
              std::string::npos)
        << listed;
}

// The proofer "Direct" names no data port. The same framed packets travel inside messages on the
// protocol connection, so there is no OpenData or CloseData, and no closing connection marks the
// end of the data before the completion is sent.
TEST_F(ProofReceptionTest, DataOnTheProtocolPortComesAsProofDataMessages) {
    const std::vector<uint8_t> file = ContoneFile(2);
    ProofSession session(*m_sim, "Direct");
    const Acceptance accepted = session.Accept(ProofRequestDocument({}));
    EXPECT_TRUE(accepted.protocolPort);
    for (const std::string& packet : Packets(file, accepted.numbers.at(0)))
        session.SendProofData(packet);
    const auto answer = session.Complete(CompletionDocument(accepted.guid));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Attribute(*answer, u"success"), u"true") << answer->body;
    ASSERT_TRUE(Wait(accepted.guid, ProofOutcome::kComplete));
    EXPECT_EQ(StoreFile(U8(accepted.guid), "image0.iprf"), Bytes(file));
    EXPECT_NE(Summary(U8(accepted.guid)).find("data: protocol port"), std::string::npos);
    EXPECT_TRUE(m_sim->Violations().empty()) << ViolationText();
}

TEST_F(ProofReceptionTest, HalftoneProofHasOneFilePerSeparation) {
    // Each separation is a file of its own with one plane at one bit per pixel. The resolution is
    // set here and again in the request, and the two must agree: a file whose resolution differs
    // from the one requested is refused, as the iprfResolution case shows.
    ImageGeometry geometry;
    geometry.planes = 1;
    geometry.bits = 1;
    geometry.xResolution = geometry.yResolution = 2400;
    RequestSpec request;
    request.halftone = true;
    request.files = 4;
    request.media = kHalftoneMedia;
    request.xResolution = request.yResolution = 2400;

    // Four separations and the completion with four separation records.
    ProofSession session(*m_sim, "Halftone");
    const Acceptance accepted = session.Accept(ProofRequestDocument(request));
    // Names count from image0, so the fourth file is image3.iprf. The loop below uses numbers[i],
    // so an answer with fewer files has to stop the test here.
    ASSERT_EQ(accepted.names.size(), 4u);
    EXPECT_EQ(accepted.names[3], u"image3.iprf");
    // One data connection carries the four files one after the other; the file number in the
    // packet headers tells them apart.
    session.OpenData();
    std::vector<std::vector<uint8_t>> files;
    for (size_t i = 0; i < 4; ++i) {
        // The seeds 10 to 13 give the separations different contents, so files stored under each
        // other's names would fail the comparison below.
        files.push_back(EncodeIprf(geometry, NoiseImage(geometry, static_cast<uint32_t>(10 + i))));
        session.SendPackets(Packets(files.back(), accepted.numbers[i]));
    }
    session.CloseData();
    // The completion has to describe as many separations as were sent, hence the 4.
    const auto answer = session.Complete(CompletionDocument(accepted.guid, 4));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Attribute(*answer, u"success"), u"true") << answer->body;
    ASSERT_TRUE(Wait(accepted.guid, ProofOutcome::kComplete));
    const sim::ReceivedProof proof = Proof(U8(accepted.guid));
    ASSERT_EQ(proof.files.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(proof.files[i].complete);
        EXPECT_EQ(proof.files[i].rows, 160u);
        EXPECT_EQ(StoreFile(proof.guid, "image" + std::to_string(i) + ".iprf"), Bytes(files[i]));
        EXPECT_TRUE(StoreHas(proof.guid, "image" + std::to_string(i) + ".tif"));
    }
    EXPECT_TRUE(StoreHas(proof.guid, "preview.png"));
    EXPECT_EQ(proof.separations, 4u);

    // The same ended after three separations: the abandon packet, no completion.
    ProofSession shorter(*m_sim, "Halftone");
    // The proof gets new file numbers, so the encoded files can be used again but have to be
    // packed anew with the numbers of this answer.
    const Acceptance second = shorter.Accept(ProofRequestDocument(request));
    shorter.OpenData();
    for (size_t i = 0; i < 3; ++i)
        shorter.SendPackets(Packets(files[i], second.numbers[i]));
    // The abandon packet carries the number of the file sent last, the third, and stands where the
    // fourth file would have begun.
    shorter.SendPackets({QuitPacket(static_cast<uint32_t>(second.numbers[2]))});
    shorter.CloseData();
    ASSERT_TRUE(Wait(second.guid, ProofOutcome::kAbandoned));
    // Once abandoned, a proof is no longer known to the status query, although its summary can
    // still be read from the store.
    EXPECT_EQ(shorter.Status(second.guid), u"notFound/0");
    EXPECT_NE(Summary(U8(second.guid)).find("outcome: abandoned"), std::string::npos);
    // Giving up a proof in the proper way is no mistake of the client: neither proof may leave a
    // violation.
    EXPECT_TRUE(m_sim->Violations().empty()) << ViolationText();
}

// A pre-built request names its own packet size; its data comes in raw blocks without a
// header and ends with the close of the data connection, or with a "QUIT" block.
TEST_F(ProofReceptionTest, PrebuiltRequestTakesRawBlocksOfItsPacketSize) {
    const std::vector<uint8_t> file = ContoneFile(3);
    // Makes a new document on each call, one for each of the two sessions. The packetSize
    // attribute is what turns an ordinary request into a pre-built one.
    const auto prebuilt = [] {
        plat::XmlDocument request = ProofRequestDocument({});
        request.Root().Find(u"Proof").SetAttribute(u"packetSize", uint32_t{4096});
        return request;
    };
    ProofSession session(*m_sim, "Contone");
    const Acceptance accepted = session.Accept(prebuilt());
    session.OpenData();
    std::string raw = Bytes(file);
    // Fills the data up with zeros to whole blocks, as only complete blocks are sent. A file of
    // 10000 bytes gives (10000 + 4095) / 4096 = 3 blocks, so 12288 bytes; one of 8192 bytes stays
    // as it is.
    raw.resize((raw.size() + 4095) / 4096 * 4096, '\0');
    ASSERT_TRUE(session.SendData(raw));
    session.CloseData();
    const auto answer = session.Complete(CompletionDocument(accepted.guid));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Attribute(*answer, u"success"), u"true") << answer->body;
    ASSERT_TRUE(Wait(accepted.guid, ProofOutcome::kComplete));
    // The comparison is with the padded data and not with the file: raw blocks have no header to
    // say where the payload ends, so the padding is stored too.
    EXPECT_EQ(StoreFile(U8(accepted.guid), "image0.iprf"), raw);
    EXPECT_NE(Summary(U8(accepted.guid)).find("data: raw blocks, packet size 4096"),
              std::string::npos);

    ProofSession abandoned(*m_sim, "Contone");
    const Acceptance second = abandoned.Accept(prebuilt());
    abandoned.OpenData();
    // Exactly two blocks of 4096 bytes, so that the "QUIT" block that follows begins on a block
    // boundary, and it has the same size as the others.
    ASSERT_TRUE(abandoned.SendData(raw.substr(0, 8192)));
    ASSERT_TRUE(abandoned.SendData(QuitPacket(0, 4096)));
    abandoned.CloseData();
    // The data stops before the end of the file, yet the outcome is abandoned and not broken,
    // because the "QUIT" block came before the close.
    ASSERT_TRUE(Wait(second.guid, ProofOutcome::kAbandoned));
    EXPECT_TRUE(m_sim->Violations().empty()) << ViolationText();
}

TEST_F(ProofReceptionTest, ProoferTakesAtMostItsNumberOfProofs) {
    // The proofer "Single" holds one proof at a time. The first session's accepted proof takes the
    // place even though no data has been sent for it.
    ProofSession first(*m_sim, "Single");
    const Acceptance accepted = first.Accept(ProofRequestDocument({}));
    ProofSession second(*m_sim, "Single");
    // Uses Request and not Accept, because a refusal is the expected answer.
    const auto busy = second.Request(ProofRequestDocument({}));
    ASSERT_TRUE(busy);
    EXPECT_EQ(ErrorNumber(*busy), u"34") << busy->body;
    ASSERT_TRUE(SendContone(first, ContoneFile()));
    // The place becomes free when the first proof is complete. Without this wait the third request
    // could arrive too early and be refused like the second.
    ASSERT_TRUE(Wait(accepted.guid, ProofOutcome::kComplete));
    ProofSession third(*m_sim, "Single");
    third.Accept(ProofRequestDocument({}));
}

// --- The fault switches -----------------------------------------------------------------

struct FaultCase {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // Does the whole client side of the case with its own session. The fixture comes in as a
    // parameter, since a lambda in the list has no test object to refer to.
    std::function<void(ProofReceptionTest& test)> run;
};

// GoogleTest finds this overload through the namespace of the type. Without it a failing test
// would print the bytes of the struct in place of the case's name.
void PrintTo(const FaultCase& value, std::ostream* out) {
    *out << value.name;
}

class ProofFaultTest : public ProofReceptionTest,
                       public ::testing::WithParamInterface<FaultCase> {};

// Runs one fault case. A fault is the proofer's misbehaviour, so whatever it does to the exchange,
// the client must not be charged with a violation.
TEST_P(ProofFaultTest, ProducesItsFault) {
    // A failed ASSERT inside the case returns only from the lambda, so the check for violations
    // still runs after it.
    GetParam().run(*this);
    EXPECT_TRUE(Sim().Violations().empty()) << ViolationText();
}

// The answer to one proof request on "Contone" after the fault was set.
std::optional<Reply> RequestWithFault(ProofReceptionTest& test, FaultKind kind,
                                      std::string text = "") {
    // The rule strikes once. The session ends with this function and only the reply is handed
    // back, so this helper suits faults that can be judged from the answer alone.
    test.AddFault("Contone", "proofRequest", kind, 1, 1, 300, std::move(text));
    ProofSession session(test.Sim(), "Contone");
    return session.Request(ProofRequestDocument({}));
}

// The names are put together from the suite, the fixture, the test and the case, as in
// Switches/ProofFaultTest.ProducesItsFault/error, so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(
    Switches, ProofFaultTest,
    ::testing::Values(
        FaultCase{"busyTwiceThenAccepted",
                  [](ProofReceptionTest& test) {
                      test.AddFault("Contone", "proofRequest", FaultKind::kBusy, 2);
                      ProofSession session(test.Sim(), "Contone");
                      // A retry has to announce one attempt less than the request before it. The
                      // loop therefore counts down 2, 1, and the request that is accepted goes out
                      // with the default.
                      for (uint32_t left : {2u, 1u}) {
                          RequestSpec geometry;
                          geometry.additionalAttempts = left;
                          const auto reply = session.Request(ProofRequestDocument(geometry));
                          ASSERT_TRUE(reply);
                          EXPECT_EQ(ErrorNumber(*reply), u"34");
                      }
                      const auto accepted = session.Accept(ProofRequestDocument({}));
                      // The two refused requests and the accepted one are counted on the same
                      // proof, not recorded as three proofs.
                      EXPECT_EQ(test.Sim().ReceivedProofs().at(0).requests, 3u);
                      session.OpenData();
                      // Ends the proof with an abandon packet instead of data. The data connection
                      // stays open here, so the packet alone has to bring about the outcome.
                      session.SendPackets(
                          {QuitPacket(static_cast<uint32_t>(accepted.numbers.at(0)))});
                      EXPECT_TRUE(test.Wait(accepted.guid, ProofOutcome::kAbandoned));
                  }},
        FaultCase{"error",
                  [](ProofReceptionTest& test) {
                      const auto reply = RequestWithFault(test, FaultKind::kError);
                      ASSERT_TRUE(reply);
                      EXPECT_EQ(ErrorNumber(*reply), u"1");
                  }},
        FaultCase{"noAnswer",
                  [](ProofReceptionTest& test) {
                      test.AddFault("Contone", "proofRequest", FaultKind::kNoAnswer, 1);
                      ProofSession session(test.Sim(), "Contone");
                      // Sends the request by hand instead of through Request, so that the case can
                      // do its own short wait and treat silence as the expected result.
                      session.Protocol().Send(msg::kServiceBRSQ, 7, msg::kTypePRF,
                                              ProofRequestDocument({}));
                      EXPECT_FALSE(session.Protocol().Receive(300));
                  }},
        FaultCase{"wrongRoot",
                  [](ProofReceptionTest& test) {
                      const auto reply = RequestWithFault(test, FaultKind::kWrongRoot);
                      ASSERT_TRUE(reply);
                      EXPECT_EQ(reply->Document().Root().Name(), u"ProofAnswer");
                  }},
        FaultCase{"noProof",
                  [](ProofReceptionTest& test) {
                      const auto reply = RequestWithFault(test, FaultKind::kNoProof);
                      ASSERT_TRUE(reply);
                      const auto document = reply->Document();
                      // The root is the right one here; only its content is missing. That sets
                      // this case apart from wrongRoot, where the name of the root itself is
                      // changed.
                      EXPECT_EQ(document.Root().Name(), u"ProofResponse");
                      EXPECT_TRUE(document.Root().Children().empty());
                  }},
        FaultCase{"extraFile",
                  [](ProofReceptionTest& test) {
                      const auto reply = RequestWithFault(test, FaultKind::kExtraFile);
                      ASSERT_TRUE(reply);
                      // One file was requested, so a second name in the answer is the fault.
                      EXPECT_EQ(ReadAcceptance(*reply)->names.size(), 2u);
                  }},
        FaultCase{"missingFile",
                  [](ProofReceptionTest& test) {
                      const auto reply = RequestWithFault(test, FaultKind::kMissingFile);
                      ASSERT_TRUE(reply);
                      EXPECT_TRUE(ReadAcceptance(*reply)->names.empty());
                  }},
        FaultCase{"badDataPort",
                  [](ProofReceptionTest& test) {
                      // The fault's text is what the answer gives as the data port.
                      const auto reply = RequestWithFault(test, FaultKind::kBadDataPort, "0");
                      ASSERT_TRUE(reply);
                      EXPECT_EQ(ReadAcceptance(*reply)->dataPort, u"0");
                  }},
        FaultCase{"dataPortNotListening",
                  [](ProofReceptionTest& test) {
                      const auto reply = RequestWithFault(test, FaultKind::kDataPortNotListening);
                      ASSERT_TRUE(reply);
                      // The port in the answer is a proper number, unlike a fault that spoils the
                      // text, so it shows only when a client tries to connect: the constructor of
                      // TcpClient throws.
                      const auto port = plat::ParseUInt(ReadAcceptance(*reply)->dataPort);
                      ASSERT_TRUE(port);
                      EXPECT_THROW(TcpClient("127.0.0.1", static_cast<uint16_t>(*port)),
                                   std::runtime_error);
                  }},
        FaultCase{"abortAfterTwoPackets",
                  [](ProofReceptionTest& test) {
                      // Strikes after two packets, which is why exactly two are sent below: the
                      // file is left unfinished when the proofer gives up.
                      test.AddFault("Contone", "data", FaultKind::kAbort, 1, 2);
                      ProofSession session(test.Sim(), "Contone");
                      const auto accepted = session.Accept(ProofRequestDocument({}));
                      session.OpenData();
                      const auto packets = Packets(ContoneFile(), accepted.numbers.at(0));
                      session.SendPackets({packets[0], packets[1]});
                      // The abort comes unasked on the protocol connection while the client is
                      // sending on the data port. Its key is 0, as it answers no request, and the
                      // proof it belongs to is named only by jobGuid.
                      const auto push = session.Protocol().Receive();
                      ASSERT_TRUE(push);
                      EXPECT_EQ(push->header.key, 0u);
                      EXPECT_EQ(push->header.type, msg::kTypePRFD);
                      EXPECT_EQ(push->Document().Root().Name(), u"ProofData");
                      EXPECT_EQ(Attribute(*push, u"jobGuid"), accepted.guid);
                      ASSERT_TRUE(test.Wait(accepted.guid, ProofOutcome::kAborted));
                      // The client abandons it in turn.
                      session.SendPackets({QuitPacket(static_cast<uint32_t>(accepted.numbers[0]))});
                  }},
        FaultCase{"closeDataAfterOnePacket",
                  [](ProofReceptionTest& test) {
                      test.AddFault("Contone", "data", FaultKind::kCloseData, 1, 1);
                      ProofSession session(test.Sim(), "Contone");
                      const auto accepted = session.Accept(ProofRequestDocument({}));
                      const auto port = plat::ParseUInt(accepted.dataPort);
                      // Connects by hand instead of with OpenData, so that the case holds the
                      // socket itself and can wait for the proofer to close it.
                      TcpClient data("127.0.0.1", static_cast<uint16_t>(*port));
                      ASSERT_TRUE(data.SendRaw(Packets(ContoneFile(), accepted.numbers[0])[0]));
                      EXPECT_TRUE(data.WaitClosed());
                      // The proofer closed the connection itself, but the proof ends as broken all
                      // the same: its data never became complete.
                      ASSERT_TRUE(test.Wait(accepted.guid, ProofOutcome::kBroken));
                  }},
        FaultCase{"pauseReading",
                  [](ProofReceptionTest& test) {
                      test.AddFault("Contone", "data", FaultKind::kPauseReading, 1, 1, 300);
                      ProofSession session(test.Sim(), "Contone");
                      const auto accepted = session.Accept(ProofRequestDocument({}));
                      // The clock starts before the data is sent. The proofer stops reading after
                      // the first packet for 300 ms, and the completion can succeed only after the
                      // rest was read, so the answer cannot come sooner.
                      const auto start = std::chrono::steady_clock::now();
                      const auto answer = test.SendContone(session, ContoneFile());
                      EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
                      ASSERT_TRUE(answer);
                      EXPECT_EQ(Attribute(*answer, u"success"), u"true");
                  }},
        FaultCase{"stopReading",
                  [](ProofReceptionTest& test) {
                      // With 0 packets the proofer stops before it reads anything at all.
                      test.AddFault("Contone", "data", FaultKind::kStopReading, 1, 0);
                      // Held by pointer so that the client can go away in the middle of the case,
                      // before the last wait.
                      auto session = std::make_unique<ProofSession>(test.Sim(), "Contone");
                      const auto accepted = session->Accept(ProofRequestDocument({}));
                      const auto port = plat::ParseUInt(accepted.dataPort);
                      TcpClient data("127.0.0.1", static_cast<uint16_t>(*port));
                      // The connection fills up: a send that does not wait finds no room.
                      const std::string packet(65536, '\0');
                      size_t sent = 0;
                      // The system's socket buffers take some data even when nobody reads, so the
                      // first sends succeed. The limit of 64 MiB, or 1024 whole packets, ends the
                      // loop should the proofer go on reading.
                      while (sent < (size_t{64} << 20)) {
                          // MSG_DONTWAIT makes a full connection return an error instead of
                          // blocking the test for good. MSG_NOSIGNAL keeps a connection closed by
                          // the other side from ending the test process with SIGPIPE. A send may
                          // take only part of the packet, so the returned count is added up.
                          const ssize_t n = ::send(data.Fd(), packet.data(), packet.size(),
                                                   MSG_DONTWAIT | MSG_NOSIGNAL);
                          if (n <= 0)
                              break;
                          sent += static_cast<size_t>(n);
                      }
                      EXPECT_LT(sent, size_t{64} << 20) << "the proofer kept reading";
                      EXPECT_TRUE(test.Log().WaitFor("data fault stopReading after 0 packets"));
                      session.reset();  // the client gives up: the proof is broken
                      ASSERT_TRUE(test.Wait(accepted.guid, ProofOutcome::kBroken));
                  }},
        FaultCase{"completionFailure",
                  [](ProofReceptionTest& test) {
                      // The delay is 0, and the text given with the fault has to come back as the
                      // failureReason.
                      test.AddFault("Contone", "proofComplete", FaultKind::kFailure, 1, 1, 0,
                                    "Out of paper");
                      ProofSession session(test.Sim(), "Contone");
                      const auto accepted = session.Accept(ProofRequestDocument({}));
                      const auto answer = test.SendContone(session, ContoneFile());
                      ASSERT_TRUE(answer);
                      EXPECT_EQ(Attribute(*answer, u"success"), u"false");
                      EXPECT_EQ(Attribute(*answer, u"failureReason"), u"Out of paper");
                      EXPECT_TRUE(test.Wait(accepted.guid, ProofOutcome::kFailed));
                  }},
        FaultCase{"completionNoAnswer",
                  [](ProofReceptionTest& test) {
                      test.AddFault("Contone", "proofComplete", FaultKind::kNoAnswer, 1);
                      ProofSession session(test.Sim(), "Contone");
                      const auto accepted = session.Accept(ProofRequestDocument({}));
                      session.OpenData();
                      session.SendPackets(Packets(ContoneFile(), accepted.numbers.at(0)));
                      session.CloseData();
                      // Gives up waiting after 500, since no answer is to come. The case spells
                      // out the steps of SendContone because that helper has no way to shorten the
                      // wait.
                      EXPECT_FALSE(session.Complete(CompletionDocument(accepted.guid), 500));
                      // Only the answer is held back; the completion itself is carried out, so the
                      // proof still counts as complete.
                      EXPECT_TRUE(test.Wait(accepted.guid, ProofOutcome::kComplete));
                  }},
        FaultCase{"completionWrongGuid",
                  [](ProofReceptionTest& test) {
                      test.AddFault("Contone", "proofComplete", FaultKind::kWrongGuid, 1);
                      ProofSession session(test.Sim(), "Contone");
                      const auto accepted = session.Accept(ProofRequestDocument({}));
                      const auto answer = test.SendContone(session, ContoneFile());
                      ASSERT_TRUE(answer);
                      EXPECT_NE(Attribute(*answer, u"guid"), accepted.guid);
                      // The guid is wrong but well formed, so a client notices it only by
                      // comparing it with the guid of its own proof.
                      EXPECT_TRUE(sim::checks::IsRegistryGuid(Attribute(*answer, u"guid")));
                  }},
        FaultCase{"completionNoSuccess",
                  [](ProofReceptionTest& test) {
                      test.AddFault("Contone", "proofComplete", FaultKind::kNoSuccess, 1);
                      ProofSession session(test.Sim(), "Contone");
                      session.Accept(ProofRequestDocument({}));
                      const auto answer = test.SendContone(session, ContoneFile());
                      ASSERT_TRUE(answer);
                      // "(none)" means that the attribute is absent, which is different from
                      // success being "false".
                      EXPECT_EQ(Attribute(*answer, u"success"), u"(none)");
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// --- Violations -------------------------------------------------------------------------

struct ViolationCase {
    const char* name;
    const char* expected;  // a part of the violation's text
    // Gets a session on "Contone" on which nothing has been requested yet. A case that needs
    // another proofer ignores it and opens its own, as fileName does.
    std::function<void(ProofReceptionTest& test, ProofSession& session)> run;
};

void PrintTo(const ViolationCase& value, std::ostream* out) {
    *out << value.name;
}

class ProofViolationTest : public ProofReceptionTest,
                           public ::testing::WithParamInterface<ViolationCase> {};

// Runs one mistake of a client and looks for its text among the recorded violations. One or more
// is enough, since a single mistake may be noted more than once.
TEST_P(ProofViolationTest, IsRecorded) {
    ProofSession session(*m_sim, "Contone");
    // Nothing waits between the case and the count, so a case must not return until the violation
    // is recorded. Most do so by waiting for the answer to their request or completion.
    GetParam().run(*this, session);
    EXPECT_GE(CountViolations(GetParam().expected), 1u) << ViolationText();
}

// A request that differs from a client's in one place: refused with error number 2.
void RefusedRequest(ProofSession& session, const std::function<void(plat::XmlElement root)>& change,
                    RequestSpec geometry = {}) {
    // Starts from a request that would be accepted and lets the caller spoil one thing, so the
    // refusal can only come from that change. The geometry lets a case start from a halftone
    // request, or put the mistake into the specification itself.
    plat::XmlDocument request = ProofRequestDocument(geometry);
    change(request.Root());
    const auto reply = session.Request(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ErrorNumber(*reply), u"2") << reply->body;
}

// A contone proof whose packets are changed before they leave: its completion is refused.
void RefusedData(
    ProofSession& session,
    const std::function<void(std::vector<std::string>& packets, uint32_t number)>& change) {
    // The request is a good one and is accepted; only the data is spoiled. The change gets the
    // packets after they were built, along with the file number they carry, and may alter headers,
    // payload or length.
    const Acceptance accepted = session.Accept(ProofRequestDocument({}));
    std::vector<std::string> packets = Packets(ContoneFile(), accepted.numbers.at(0));
    change(packets, static_cast<uint32_t>(accepted.numbers[0]));
    session.OpenData();
    // The result of a send is left unchecked, because the proofer may react to the bad packet
    // before the remaining ones are sent. What counts is the answer to the completion.
    for (const std::string& packet : packets)
        session.SendData(packet);
    session.CloseData();
    const auto answer = session.Complete(CompletionDocument(accepted.guid));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Attribute(*answer, u"success"), u"false") << answer->body;
}

// Writes over the header at the front of the packet and leaves the payload alone. The packet must
// already be at least as long as a header.
void SetHeader(std::string& packet, const wire::PacketHeader& header) {
    wire::WritePacketHeader(reinterpret_cast<uint8_t*>(packet.data()), header);
}

// Returns a copy: a changed header has no effect on the packet until SetHeader writes it back.
wire::PacketHeader HeaderOf(const std::string& packet) {
    return wire::ReadPacketHeader(reinterpret_cast<const uint8_t*>(packet.data()));
}

// Faults of the IPRF file itself (checked again below with the store off).
const ViolationCase kIprfResolutionCase = {
    "iprfResolution", "the IPRF resolution is 600.000000",
    [](ProofReceptionTest&, ProofSession& session) {
        // The packets are in order and only the file inside is wrong, so the mistake is found when
        // the IPRF data is read and not in the packet headers. The request keeps its default
        // resolution while the file states 600 in one direction.
        const Acceptance accepted = session.Accept(ProofRequestDocument({}));
        ImageGeometry geometry;
        geometry.xResolution = 600;
        session.OpenData();
        session.SendPackets(
            Packets(EncodeIprf(geometry, NoiseImage(geometry, 1)), accepted.numbers.at(0)));
        session.CloseData();
        const auto answer = session.Complete(CompletionDocument(accepted.guid));
        ASSERT_TRUE(answer);
        EXPECT_EQ(Attribute(*answer, u"success"), u"false");
    }};
const ViolationCase kIprfStreamCase = {
    "iprfStream", "IPRF offset", [](ProofReceptionTest&, ProofSession& session) {
        // The file is shortened before it is split, so its packets are again well formed and only
        // reading the IPRF data shows that the end is missing.
        const Acceptance accepted = session.Accept(ProofRequestDocument({}));
        std::vector<uint8_t> file = ContoneFile();
        file.erase(file.end() - 4, file.end());  // without its end mark
        session.OpenData();
        session.SendPackets(Packets(file, accepted.numbers.at(0)));
        session.CloseData();
        const auto answer = session.Complete(CompletionDocument(accepted.guid));
        ASSERT_TRUE(answer);
        EXPECT_EQ(Attribute(*answer, u"success"), u"false");
    }};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProofViolationTest,
    ::testing::Values(
        ViolationCase{"badMagic", "neither \"IPRF\" nor \"QUIT\"",
                      [](ProofReceptionTest&, ProofSession& session) {
                          // The first packet is left correct, so the proofer already takes the
                          // connection for framed data when the odd magic arrives in the second.
                          RefusedData(session, [](auto& packets, uint32_t) {
                              auto header = HeaderOf(packets[1]);
                              header.magic = 0x46525049;  // "FRPI": the words turned round
                              SetHeader(packets[1], header);
                          });
                      }},
        ViolationCase{"shortPacket", "bytes instead of the packet size 65536",
                      [](ProofReceptionTest&, ProofSession& session) {
                          // The last packet is the one cut short. On a byte stream, a short packet
                          // in the middle would be filled up with the start of the next one and
                          // would show up as a different mistake.
                          RefusedData(session,
                                      [](auto& packets, uint32_t) { packets.back().resize(1000); });
                      }},
        ViolationCase{"wrongFileNumber", "carries file number",
                      [](ProofReceptionTest&, ProofSession& session) {
                          RefusedData(session, [](auto& packets, uint32_t number) {
                              auto header = HeaderOf(packets[0]);
                              // The proof has a single file, so one more than its number belongs
                              // to no file of this proof.
                              header.fileNumber = number + 1;
                              SetHeader(packets[0], header);
                          });
                      }},
        ViolationCase{"payloadNotFull", "is not the last of its file",
                      [](ProofReceptionTest&, ProofSession& session) {
                          RefusedData(session, [](auto& packets, uint32_t) {
                              auto header = HeaderOf(packets[0]);
                              // Only the last packet of a file may carry less than a full payload.
                              // With the 16-byte header the first packet holds 65520 bytes; it now
                              // claims 65519 without being marked as the last.
                              header.payloadLength -= 1;
                              SetHeader(packets[0], header);
                          });
                      }},
        ViolationCase{"dataAfterQuit", "after \"QUIT\"",
                      [](ProofReceptionTest& test, ProofSession& session) {
                          const Acceptance accepted = session.Accept(ProofRequestDocument({}));
                          const auto packets = Packets(ContoneFile(), accepted.numbers.at(0));
                          session.OpenData();
                          session.SendPackets(
                              {packets[0], QuitPacket(static_cast<uint32_t>(accepted.numbers[0])),
                               packets[1]});
                          session.CloseData();
                          ASSERT_TRUE(test.Wait(accepted.guid, ProofOutcome::kAbandoned));
                          // The proof is already abandoned when "QUIT" is read, which may be
                          // before the packet behind it is looked at. The wait for the log line
                          // makes sure that the violation exists before the caller counts.
                          EXPECT_TRUE(test.Log().WaitFor("after \"QUIT\""));
                      }},
        ViolationCase{"guidNotInRegistryForm", "is not a GUID in registry form",
                      [](ProofReceptionTest&, ProofSession& session) {
                          // Braces, hyphens and the lengths of the groups are as they should be;
                          // what is left to object to is the lower-case letter in the last group.
                          RefusedRequest(session, [](plat::XmlElement root) {
                              root.Find(u"ProofSettings")
                                  .SetAttribute(u"layoutGuid",
                                                u"{00000000-0000-0000-0000-00000000002a}");
                          });
                      }},
        ViolationCase{"booleanWord", "is not true or false",
                      [](ProofReceptionTest&, ProofSession& session) {
                          RefusedRequest(session, [](plat::XmlElement root) {
                              root.Find(u"ProofSettings/Caption").SetAttribute(u"dfeInfo", u"yes");
                          });
                      }},
        ViolationCase{"enumeration", "is not one of none, raster, vector",
                      [](ProofReceptionTest&, ProofSession& session) {
                          RefusedRequest(session, [](plat::XmlElement root) {
                              root.Find(u"ProofSettings/ColorSetup")
                                  .SetAttribute(u"overprintHandling", u"sometimes");
                          });
                      }},
        ViolationCase{"sequence", "has sequence 5 instead of 1",
                      [](ProofReceptionTest&, ProofSession& session) {
                          // Sequence numbers count from 0 in the order of the profiles, so the
                          // second profile should carry 1.
                          RefusedRequest(session, [](plat::XmlElement root) {
                              root.Find(u"ProofSettings/ColorSetup/ICCProfiles")
                                  .Children()[1]
                                  .SetAttribute(u"sequence", uint32_t{5});
                          });
                      }},
        ViolationCase{"fileName", "name 'image5.iprf' is not 'image1.iprf'",
                      [](ProofReceptionTest& test, ProofSession&) {
                          // A second file is needed to give a name that is well formed but has the
                          // wrong index. Two files make a halftone request, which is why the case
                          // leaves the given session and goes to the proofer "Halftone".
                          RequestSpec geometry;
                          geometry.halftone = true;
                          geometry.files = 2;
                          geometry.media = kHalftoneMedia;
                          geometry.xResolution = geometry.yResolution = 2400;
                          ProofSession halftone(test.Sim(), "Halftone");
                          RefusedRequest(
                              halftone,
                              [](plat::XmlElement root) {
                                  root.Find(u"Proof").Children(u"File")[1].SetAttribute(
                                      u"name", u"image5.iprf");
                              },
                              geometry);
                      }},
        ViolationCase{"clipRectangle", "bottom is",
                      [](ProofReceptionTest&, ProofSession& session) {
                          RefusedRequest(session, [](plat::XmlElement root) {
                              root.Find(u"Proof/File/ClipRect").SetAttribute(u"bottom", 1.0);
                          });
                      }},
        ViolationCase{
            "packetSize", "framed packets (\"IPRF\") although the request was pre-built",
            [](ProofReceptionTest&, ProofSession& session) {
                // The packetSize attribute announces raw blocks, and the request itself is
                // accepted; the mistake comes only with the data, which is sent as a framed packet
                // of that same size.
                plat::XmlDocument request = ProofRequestDocument({});
                request.Root().Find(u"Proof").SetAttribute(u"packetSize", uint32_t{65535});
                const Acceptance accepted = session.Accept(request);
                session.OpenData();
                session.SendData(Packets(ContoneFile(), accepted.numbers.at(0), 65535)[0]);
                session.CloseData();
                // The answer is not looked at. The call is there so that the proofer has dealt
                // with the data before the violations are counted.
                session.Complete(CompletionDocument(accepted.guid));
            }},
        kIprfResolutionCase, kIprfStreamCase,
        ViolationCase{"retrySequence", "each retry carries one less",
                      [](ProofReceptionTest& test, ProofSession& session) {
                          // The first request is turned away as busy so that the second counts as
                          // its retry. Both announce 3 further attempts, where the retry should
                          // say 2.
                          test.AddFault("Contone", "proofRequest", FaultKind::kBusy, 1);
                          RequestSpec geometry;
                          geometry.additionalAttempts = 3;
                          ASSERT_TRUE(session.Request(ProofRequestDocument(geometry)));
                          // The change does nothing, because the mistake is already in the
                          // geometry: the same number of attempts as before.
                          RefusedRequest(
                              session, [](plat::XmlElement) {}, geometry);
                      }}),
    [](const ::testing::TestParamInfo<ViolationCase>& info) {
        return std::string(info.param.name);
    });

// Without a store the files are decoded as their packets come: the same violations.
class ProofViolationNoStoreTest : public ProofViolationTest {
  public:
    // Set in the constructor because GoogleTest runs it before SetUp and the test body.
    ProofViolationNoStoreTest() { m_storeOff = true; }
};

// A derived fixture does not inherit the TEST_P of its base, so the check is written out again for
// this one.
TEST_P(ProofViolationNoStoreTest, IsRecordedAsThePacketsCome) {
    ProofSession session(*m_sim, "Contone");
    GetParam().run(*this, session);
    EXPECT_GE(CountViolations(GetParam().expected), 1u) << ViolationText();
}

// The counterpart of the two faulty files: a good proof must pass without a store as well. It is a
// TEST_F on a fixture with a parameter, which works as long as GetParam is not called.
TEST_F(ProofViolationNoStoreTest, WholeProofIsCheckedAsItComes) {
    ProofSession session(*m_sim, "Contone");
    const Acceptance accepted = session.Accept(ProofRequestDocument({}));
    const auto answer = SendContone(session, ContoneFile());
    ASSERT_TRUE(answer);
    EXPECT_EQ(Attribute(*answer, u"success"), u"true") << answer->body;
    ASSERT_TRUE(Wait(accepted.guid, ProofOutcome::kComplete));
    // With no stored file to compare, the record is the evidence: its byte count and rows show
    // that the whole file was received and decoded on the way.
    const sim::ReceivedProof proof = Proof(U8(accepted.guid));
    ASSERT_EQ(proof.files.size(), 1u);
    EXPECT_TRUE(proof.files[0].complete);
    EXPECT_EQ(proof.files[0].bytes, ContoneFile().size());
    EXPECT_EQ(proof.files[0].rows, ImageGeometry().height);
    EXPECT_TRUE(proof.violations.empty()) << ViolationText();
}

// Only the two mistakes inside the IPRF data are repeated here, as they are the ones that depend
// on how the file is decoded.
INSTANTIATE_TEST_SUITE_P(Cases, ProofViolationNoStoreTest,
                         ::testing::Values(kIprfResolutionCase, kIprfStreamCase),
                         [](const ::testing::TestParamInfo<ViolationCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Pieces -----------------------------------------------------------------------------

TEST(ProofPiecesTest, ReassemblerTakesFilesEndedInEveryWayAClientEndsThem) {
    std::vector<std::pair<size_t, size_t>> files;  // index, bytes
    // Packets of 256 bytes, with the file numbers 7 and 8 for the files at index 0 and 1. The
    // callback gets the index and not the number, and it is called once for each finished file.
    sim::PacketReassembler reassembler({256, {7, 8}, false, ""},
                                       [&](size_t index, std::vector<uint8_t>&& bytes) {
                                           files.emplace_back(index, bytes.size());
                                       });
    // A full payload: 256 bytes less the 16 of the header. In the packets below, the second
    // argument is 2 where a packet ends its file and 0 where more is to follow.
    const std::string full(240, 'x');
    // File 0 of exactly one full payload, ended by a packet without payload (the way a
    // separation is ended); file 1 ended by a full last packet.
    for (const std::string& packet : {Packet(wire::kPacketMagicData, 0, 7, full, 256),
                                      Packet(wire::kPacketMagicData, 2, 7, "", 256),
                                      Packet(wire::kPacketMagicData, 2, 8, full, 256)})
        reassembler.Feed(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    reassembler.End();
    EXPECT_TRUE(reassembler.TakeViolations().empty());
    EXPECT_EQ(reassembler.GetState(), sim::PacketReassembler::State::kComplete);
    // The empty packet ended file 0 without adding to it, so both files have 240 bytes, and no
    // third, empty file was reported.
    EXPECT_EQ(files, (std::vector<std::pair<size_t, size_t>>{{0, 240}, {1, 240}}));
}

// A client that abandons a proof before its first data still has file number 0 in its header.
TEST(ProofPiecesTest, QuitBeforeAnyDataMayCarryFileNumberZero) {
    // Runs the same "QUIT" twice, as the first packet and after a data packet. The proof's only
    // file has number 7, so the 0 is excused only in the first run.
    for (const bool dataFirst : {false, true}) {
        // No callback is given; neither run sends a packet that ends the file, so there is no file
        // to deliver.
        sim::PacketReassembler reassembler({256, {7}, false, ""}, nullptr);
        const std::string data = Packet(wire::kPacketMagicData, 0, 7, std::string(240, 'x'), 256);
        const std::string quit = QuitPacket(0, 256);
        if (dataFirst)
            reassembler.Feed(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        reassembler.Feed(reinterpret_cast<const uint8_t*>(quit.data()), quit.size());
        // The wrong number does not keep the proof from being abandoned: "QUIT" takes effect in
        // both runs, and after data a violation is recorded in addition.
        EXPECT_EQ(reassembler.GetState(), sim::PacketReassembler::State::kQuit);
        EXPECT_EQ(reassembler.TakeViolations().size(), dataFirst ? 1u : 0u) << dataFirst;
    }
}

TEST(ProofPiecesTest, PathPartsFromOutsideStayInsideTheStore) {
    // Names that are empty or consist of one or two dots become "_" as a whole. Elsewhere each
    // slash, backslash or zero byte is replaced alone, so "..\\x" keeps its dots as ".._x", which
    // no longer names a parent directory. The length 3 is given for the text with the zero byte,
    // since without it the string would end after "n".
    const std::vector<std::pair<std::string, std::string>> cases = {{"Contone", "Contone"},
                                                                    {"..", "_"},
                                                                    {".", "_"},
                                                                    {"", "_"},
                                                                    {"a/b", "a_b"},
                                                                    {"..\\x", ".._x"},
                                                                    {std::string("n\0l", 3), "n_l"},
                                                                    {"{ABC}", "{ABC}"}};
    for (const auto& [text, part] : cases)
        EXPECT_EQ(sim::SafePathPart(text), part) << text;
}

TEST(ProofPiecesTest, TimelineRunsThroughTheStatesWithinThePrintTime) {
    // Elapsed time, expected state and progress for a print time of 1000. Printing covers 300 to
    // 1000, so 650 gives 350 / 700 = 50 percent, and 999 gives 699 / 700, cut down to 99. The
    // value 100 is therefore reached only together with "printed", which then stays.
    const std::vector<std::tuple<int64_t, std::u16string, int>> cases = {
        {0, u"downloaded", 100}, {150, u"processing", 0}, {250, u"placedOnSheet", 0},
        {300, u"printing", 0},   {650, u"printing", 50},  {999, u"printing", 99},
        {1000, u"printed", 100}, {5000, u"printed", 100}};
    for (const auto& [elapsed, status, progress] : cases) {
        const auto now = sim::StatusAfterCompletion(elapsed, 1000);
        EXPECT_EQ(now.status, status) << elapsed;
        EXPECT_EQ(now.progress, progress) << elapsed;
    }
    // With a print time of 0 the proof is printed at once; the earlier states have no length, and
    // no progress may be worked out by dividing by that time.
    EXPECT_EQ(sim::StatusAfterCompletion(0, 0).status, u"printed");
}

}  // namespace
}  // namespace simtest
