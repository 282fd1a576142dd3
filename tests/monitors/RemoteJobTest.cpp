// Remote proofs of a phantom proofer against the simulated controller's CSD service: the
// request, the image files in call order with the proof's GUID, the completion, and the
// answers and faults that end a proof.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/ScopedLogCapture.h"
#include "common/TempDir.h"
#include "frame/Exception.h"
#include "frame/Settings.h"
#include "jobs/JobQueuingRemote.h"
#include "monitors/MonitorTestSupport.h"
#include "monitors/ProoferMonitorRemote.h"
#include "platform/Registry.h"
#include "wire/MessageHeader.h"

namespace monitor_test {
namespace {

// Code the cases expect for a path that cannot go out as an image file: a missing file, a folder,
// a fifo or a file over 4 GiB. In those cases nothing is stored at the controller, so the refusal
// has to come before an add-file request is sent.
constexpr uint32_t kInternalError = 1031;
// Has to be the same in the capabilities the phantom reports and in the request's MediaConfigGuid,
// so both are built from this one text.
constexpr const char16_t* kMediaText = u"{00000000-0000-0000-0000-0000000000A1}";

// The order of a directory iteration is unspecified, so callers check only the count or the single
// entry. A folder that does not exist throws.
std::vector<std::string> FilesIn(const std::string& in_sFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(in_sFolder))
        names.push_back(entry.path().string());
    return names;
}

// The default value, code 0 with no text, stands for a call that threw nothing.
struct Outcome {
    uint32_t nCode = 0;
    std::string sText;  // the message, or parameter 0 when there is no message
};

// Turns a CException into a comparable value so that a table row can describe it. Other exception
// types pass through and fail the test.
template <class Call>
Outcome OutcomeOf(Call&& in_call) {
    try {
        in_call();
    } catch (const CException& e) {
        std::string text = plat::Utf16ToUtf8(e.GetMessage());
        // Code 1000 carries its text in parameter 0, not in the message, so a refused completion
        // would otherwise lose "Out of ink".
        if (const auto it = e.Params().find(0); it != e.Params().end() && e.Code() == 1000)
            text = plat::Utf16ToUtf8(it->second);
        return {e.Code(), text};
    }
    return {};
}

// Image files live in m_dir, while m_data is the data folder the job writes to. They are kept
// apart so that an empty m_data proves the job removed its request file.
class RemoteJobTest : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ::setenv("TAVRIN_DATA_DIR", m_data.path().c_str(), 1);
        // The explicit length keeps the zero byte inside the literal: 3 + 1 + 5 = 9 bytes. Without
        // it the string would end after "II*".
        std::ofstream(m_dir / "a.tif", std::ios::binary) << std::string("II*\0first", 9);
        // Larger than one piece of the file loop, with every byte value.
        std::string second;
        // 7 and 256 share no factor, so any 256 steps in a row give every byte value once; i = 37
        // gives 259, stored as 3. The length 8193 is 8192 + 1.
        for (int i = 0; i < 8193; ++i)
            second.push_back(static_cast<char>(i * 7));
        std::ofstream(m_dir / "b.tif", std::ios::binary) << second;
        std::ofstream(m_dir / "empty.tif", std::ios::binary);
        std::filesystem::create_directory(m_dir / "folder");
        // A plain blocking open of a fifo for reading waits for a writer, and there is none here.
        // The job has to refuse the path by its file type or the test would hang.
        ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
        SetPhantomFamily(u"Tollmere");
        // A protocol-17 job would keep a copy of its rows here; a remote job has none, so
        // the data folder holds nothing but the request file.
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        key.SetString(u"TiffFileName", plat::Utf8ToUtf16(m_data / "copy.tif"));
        // Sparse: one byte more than the 32-bit size field can carry.
        std::ofstream(m_dir / "huge.tif").put('x');
        // 0x100000001 cut to 32 bits is 1, a believable size, so a missing range check would not
        // show up as an odd value. Growing the file by resizing writes no data blocks.
        std::filesystem::resize_file(m_dir / "huge.tif", 0x100000001ull);
    }
    // The phantom proofer's family ("Corvane": halftone) and its one media configuration,
    // which the proof requests name.
    void SetPhantomFamily(const std::u16string& in_sFamily) {
        // Each call hands over a complete capability set, so a test can call this again to change
        // the family SetUp chose.
        sim::Capabilities capabilities;
        capabilities.family = in_sFamily;
        sim::CapabilityEntry media;
        media.attributes = {
            {u"guid", kMediaText},      {u"friendlyName", u"Gloss"},     {u"ink", u"Inks"},
            {u"media", u"Gloss"},       {u"screening", u"Dots"},         {u"isCalibrated", u"true"},
            {u"isCertified", u"false"}, {u"resWidth", u"720"},           {u"resHeight", u"720"},
            {u"resUnits", u"dpi"},      {u"resFastScanIsWidth", u"true"}};
        capabilities.mediaConfigurations = std::vector<sim::CapabilityEntry>{media};
        // The name has to agree with the address parts and the ProoferName that NewJob uses.
        m_sim->SetPhantomCapabilities(kController, "Ctrl/Remote1", capabilities);
    }
    void TearDown() override {
        ::unsetenv("TAVRIN_DATA_DIR");
        // The variable is removed first, as it belongs to the whole process and would otherwise
        // still name this test's folder when a later test runs.
        MonitorTest::TearDown();
    }

    // Builds a job for the phantom but does not start it. The flag changes only the target; a
    // halftone test also has to switch the phantom's family with SetPhantomFamily.
    CJobQueuingRef NewJob(bool in_bHalftone = false) {
        JobTarget target;
        target.address = LoopbackAddress(u"Ctrl", u"Remote1", true, -1, 0, CsdPort());
        target.generation = ProtocolGeneration::Remote;
        target.bHalftone = in_bHalftone;
        // Same 720 by 720 as resWidth and resHeight in the media entry of SetPhantomFamily.
        target.mediaResolution.resolution = MediaResolution{720.0, 720.0};
        CProofRequest request;
        request.ProoferName = u"Ctrl/Remote1";
        request.DFEName = u"Station";
        request.ProofSettings.ImageWidthPixels = 100;
        request.ProofSettings.ImageHeightPixels = 100;
        request.ProofSettings.BitsPerSample = 8;
        request.ProofSettings.Separations = 4;
        request.ImpositionSettings.Workstyle = TavrinWorkstyle::None;
        request.ColorSettings.MediaConfigGuid = plat::GuidFromText(kMediaText);
        return CJobQueuingRemote::Create(target, request, &CProoferMonitorRemote::CheckVersion);
    }
    // Reads in binary so that zero bytes and line ends compare exactly. A file that cannot be
    // opened gives an empty string, not an error.
    std::string Content(const std::string& in_sName) {
        std::ifstream in(m_dir / in_sName, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The "XFIL" messages and "proofComplete" requests the CSD service received.
    std::vector<std::string> Requests() {
        std::vector<std::string> requests;
        for (const sim::TrafficEvent& event : m_sim->Traffic()) {
            if (event.kind != sim::TrafficEvent::Kind::kMessage)
                continue;
            // Version checks and other traffic drop out here, which is why the remote proof
            // request can be expected at index 0.
            if (event.header.type == msg::kTypeXFIL ||
                event.bytes.find("proofComplete") != std::string::npos)
                requests.push_back(event.bytes);
        }
        return requests;
    }

    tavrin_test::TempDir m_dir;
    tavrin_test::TempDir m_data;
};

// One row of the table test. A row with a nonzero nStartCode ends after the start checks, so its
// later fields are not compared.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, sim::Fault>> faults;  // of the controller, first use only
    uint32_t nStartCode;
    std::vector<std::string> files;  // in m_dir
    // Needs one entry for each entry of files, since both are read with the same index.
    std::vector<Outcome> fileOutcomes;
    bool bAbort;
    // What AbandonNow or StopQueuingAndGetError reports. This can be success although a file
    // failed, as when the controller aborts.
    Outcome end;
    // Counts files that arrived, not files that were accepted: a refused or unanswered
    // addProofFile still counts as 1.
    size_t nStored;  // files the controller stored
    bool bComplete;  // the controller received proofComplete and accepted it
};

// A fault that replaces the controller's normal reply with the given XML element, put behind an
// XML declaration.
sim::Fault Answer(const char* in_sBody) {
    sim::Fault fault{sim::FaultKind::kReply};
    fault.body = std::string("<?xml version=\"1.0\"?>") + in_sBody;
    return fault;
}

TEST_F(RemoteJobTest, FilesGoToTheControllerInOrderAndAreCompletedOnce) {
    const Outcome ok{};
    // Expected when a refusal has no errorText, and also when the status is neither true nor
    // false, as with "perhaps".
    const Outcome unknown{ERR_REMOTE_PROOF_FAILED, "Unknown error"};
    const Outcome internal{kInternalError, ""};
    // Two rows are easy to misread. With no file at all the job ends without error, yet no
    // completion is sent. When the controller aborts, a.tif still succeeds, the abort shows on
    // b.tif as ERR_JOB_ABORTED, b.tif is never stored and the final error is 0.
    const std::vector<Case> cases = {
        {"two files then end", {}, 0, {"a.tif", "b.tif"}, {ok, ok}, false, ok, 2, true},
        {"an empty file", {}, 0, {"empty.tif"}, {ok}, false, ok, 1, true},
        {"no file then end", {}, 0, {}, {}, false, ok, 0, false},
        {"abort after one file", {}, 0, {"a.tif"}, {ok}, true, ok, 1, false},
        {"version check refused",
         {{"versionCheck", Answer("<Response status=\"false\"/>")}},
         1033,
         {},
         {},
         false,
         ok,
         0,
         false},
        {"version check not answered",
         {{"versionCheck", sim::Fault{sim::FaultKind::kNoAnswer}}},
         1033,
         {},
         {},
         false,
         ok,
         0,
         false},
        {"request refused with a text",
         {{"remoteProofRequest", Answer("<Response status=\"false\" errorText=\"No paper\"/>")}},
         ERR_REMOTE_PROOF_FAILED,
         {},
         {},
         false,
         ok,
         0,
         false},
        {"file refused without a text",
         {{"addProofFile", Answer("<Response status=\"false\"/>")}},
         0,
         {"a.tif"},
         {unknown},
         false,
         unknown,
         1,
         false},
        {"file status no truth value",
         {{"addProofFile", Answer("<Response status=\"perhaps\"/>")}},
         0,
         {"a.tif"},
         {unknown},
         false,
         unknown,
         1,
         false},
        {"file not answered",
         {{"addProofFile", sim::Fault{sim::FaultKind::kNoAnswer}}},
         0,
         {"a.tif"},
         {{ERR_TIMEOUT, ""}},
         false,
         {ERR_TIMEOUT, ""},
         1,
         false},
        {"controller aborts after one file",
         {{"addProofFile", sim::Fault{sim::FaultKind::kAbort}}},
         0,
         {"a.tif", "b.tif"},
         {ok, {ERR_JOB_ABORTED, ""}},
         false,
         ok,
         1,
         false},
        {"completion refused",
         {{"proofComplete", Answer("<Response status=\"false\" errorText=\"Out of ink\"/>")}},
         0,
         {"a.tif"},
         {ok},
         false,
         {1000, "Out of ink"},
         1,
         false},
        {"missing file", {}, 0, {"missing.tif"}, {internal}, false, internal, 0, false},
        {"folder", {}, 0, {"folder"}, {internal}, false, internal, 0, false},
        {"fifo", {}, 0, {"fifo"}, {internal}, false, internal, 0, false},
        {"over 4 GiB", {}, 0, {"huge.tif"}, {internal}, false, internal, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one simulator. Leftover faults, traffic or proofs from the row before
        // would spoil the exact counts below.
        m_sim->ClearFaults();
        m_sim->ClearTraffic();
        m_sim->Remote().Clear();
        for (const auto& [exchange, fault] : c.faults)
            AddFault(nullptr, exchange, fault, 1);

        CJobQueuingRef job = NewJob();
        const Outcome started = OutcomeOf([&] { job->StartQueuing(); });
        // ASSERT leaves the whole test, so a wrong start code also skips the remaining rows.
        ASSERT_EQ(started.nCode, c.nStartCode) << started.sText;
        if (c.nStartCode != 0) {
            if (c.nStartCode == ERR_REMOTE_PROOF_FAILED) {
                EXPECT_EQ(started.sText, "No paper");
            }
            // The error thrown by StartQueuing is kept in the job and has to come back unchanged
            // when it is stopped.
            EXPECT_EQ(job->StopQueuingAndGetError().Code(), c.nStartCode);
            // Zero or one, because a failed version check ends the job before a proof is
            // requested, while a refused request may already have been recorded.
            EXPECT_TRUE(m_sim->Remote().Proofs().size() <= 1u);
            // A failed start has to clean up its request file too.
            EXPECT_TRUE(FilesIn(m_data.path()).empty());
            continue;
        }
        // The request file lives while the job does, for this user alone.
        const std::vector<std::string> temps = FilesIn(m_data.path());
        ASSERT_EQ(temps.size(), 1u);
        // rfind with position 0 matches only at the start, so this is a prefix test; the rest of
        // the name is left open.
        EXPECT_EQ(std::filesystem::path(temps[0]).filename().string().rfind("XFIL", 0), 0u);
        struct stat info {};
        ASSERT_EQ(::stat(temps[0].c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // The loop does not stop at a failure. In the table a failing file is the last of its row,
        // so no row says what a send after a failure does.
        for (size_t i = 0; i < c.files.size(); ++i) {
            const Outcome sent =
                OutcomeOf([&] { job->SendImageFile(plat::Utf8ToUtf16(m_dir / c.files[i])); });
            EXPECT_EQ(sent.nCode, c.fileOutcomes[i].nCode) << c.files[i] << ": " << sent.sText;
            if (!c.fileOutcomes[i].sText.empty()) {
                EXPECT_EQ(sent.sText, c.fileOutcomes[i].sText);
            }
        }
        CException ended;
        // AbandonNow ends the job and returns its error in one call. The normal end needs
        // CheckComplete first, and what that throws is dropped because StopQueuingAndGetError has
        // to report it anyway.
        if (c.bAbort) {
            ended = job->AbandonNow();
        } else {
            (void)OutcomeOf([&] { job->CheckComplete(); });
            ended = job->StopQueuingAndGetError();
        }
        EXPECT_EQ(ended.Code(), c.end.nCode) << plat::Utf16ToUtf8(ended.GetMessage());
        // For code 1000 the text is looked up in parameter 0; at() throws if it is missing, which
        // also fails the test. Rows without a text compare the code alone.
        if (c.end.nCode == 1000) {
            EXPECT_EQ(plat::Utf16ToUtf8(ended.Params().at(0)), c.end.sText);
        } else if (!c.end.sText.empty()) {
            EXPECT_EQ(plat::Utf16ToUtf8(ended.GetMessage()), c.end.sText);
        }
        EXPECT_TRUE(FilesIn(m_data.path()).empty());

        const std::vector<sim::RemoteProof> proofs = m_sim->Remote().Proofs();
        // Exactly one proof per job; a request sent twice would show up here.
        ASSERT_EQ(proofs.size(), 1u);
        const sim::RemoteProof& proof = proofs[0];
        EXPECT_EQ(proof.phantom, "Ctrl/Remote1");
        EXPECT_NE(proof.request.find("<ProofRequest"), std::string::npos);
        // Has to stop the test on a mismatch, since the next loop indexes proof.files up to
        // nStored.
        ASSERT_EQ(proof.files.size(), c.nStored);
        for (size_t i = 0; i < c.nStored; ++i)
            EXPECT_EQ(proof.files[i], Content(c.files[i])) << c.files[i];
        EXPECT_EQ(proof.complete, c.bComplete);
        EXPECT_EQ(plat::Utf16ToUtf8(plat::GuidToString(job->GetJobGuid())), proof.guid);

        // The request, one add-file request per stored file with the proof's GUID, and a
        // completion only for a complete proof.
        const std::vector<std::string> requests = Requests();
        // A refused completion was still sent, and code 1000 marks that row, so bComplete alone
        // would expect one request too few.
        const bool bCompletionSent = c.bComplete || c.end.nCode == 1000;
        // For two files and a normal end this is 1 + 2 + 1 = 4.
        ASSERT_EQ(requests.size(), 1 + c.nStored + (bCompletionSent ? 1 : 0));
        EXPECT_NE(requests[0].find("remoteProofRequest"), std::string::npos);
        // Starts at 1 to leave out the proof request; add-file requests and the completion both
        // have to name the proof.
        for (size_t i = 1; i < requests.size(); ++i)
            EXPECT_NE(requests[i].find("proofGuid=\"" + proof.guid + "\""), std::string::npos)
                << requests[i];
        for (size_t i = 1; i <= c.nStored; ++i)
            EXPECT_NE(requests[i].find("addProofFile"), std::string::npos);
    }
}

// A halftone job calls StartSeparation before each file. If the second call sent earlier files
// again, the controller would hold three files instead of two.
TEST_F(RemoteJobTest, HalftoneSeparationsNeverSendAFileAgain) {
    m_sim->Remote().Clear();
    SetPhantomFamily(u"Corvane");
    CJobQueuingRef job = NewJob(true);
    job->StartQueuing();
    job->StartSeparation();
    job->SendImageFile(plat::Utf8ToUtf16(m_dir / "a.tif"));
    job->StartSeparation();
    job->SendImageFile(plat::Utf8ToUtf16(m_dir / "b.tif"));
    job->CheckComplete();
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    const std::vector<sim::RemoteProof> proofs = m_sim->Remote().Proofs();
    ASSERT_EQ(proofs.size(), 1u);
    ASSERT_EQ(proofs[0].files.size(), 2u);
    // The second stored file has to be b.tif, not a repeat of a.tif.
    EXPECT_EQ(proofs[0].files[1], Content("b.tif"));
    EXPECT_TRUE(proofs[0].complete);
}

// The job is left idle after one file, with no further call that could notice the abandon, so its
// thread has to be woken by BeginAbandon itself.
TEST_F(RemoteJobTest, AbandonByTheShutdownEndsAJobThatWaitsForItsNextFile) {
    m_sim->Remote().Clear();
    CJobQueuingRef job = NewJob();
    job->StartQueuing();
    job->SendImageFile(plat::Utf8ToUtf16(m_dir / "a.tif"));
    job->BeginAbandon(true);
    // BeginAbandon only starts the end, so the thread's exit is awaited with a limit before the
    // error is read.
    EXPECT_TRUE(job->WaitForQueuingThreadEnd(5000));
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), CJobQueuing::ShutdownError().Code());
    EXPECT_TRUE(FilesIn(m_data.path()).empty());
    const std::vector<sim::RemoteProof> proofs = m_sim->Remote().Proofs();
    ASSERT_EQ(proofs.size(), 1u);
    EXPECT_EQ(proofs[0].files.size(), 1u);
    // The file already sent stays with the controller, but an abandoned proof must not be
    // completed.
    EXPECT_FALSE(proofs[0].complete);
}

// The data folder is pointed at a path that does not exist, so the request file has to go to
// TMPDIR and one warning has to name that folder.
TEST_F(RemoteJobTest, RequestFileFallsBackToTmpdirWithAWarning) {
    tavrin_test::TempDir tmp;
    ::setenv("TAVRIN_DATA_DIR", (m_data / "missing").c_str(), 1);
    const char* previous = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv. The optional keeps "unset"
    // apart from "set but empty" for the restore at the end.
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    // Capture has to begin before StartQueuing, which writes the warning.
    tavrin_test::ScopedLogCapture log;
    CJobQueuingRef job = NewJob();
    job->StartQueuing();
    EXPECT_EQ(FilesIn(tmp.path()).size(), 1u);
    const std::vector<tavrin_test::LogLine> warnings = log.Matching("is not writable");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, 1);
    EXPECT_NE(warnings[0].text.find(tmp.path()), std::string::npos) << warnings[0].text;
    EXPECT_EQ(job->StopQueuingAndGetError().Code(), 0u);
    // Clean-up has to follow the file to the fallback folder as well.
    EXPECT_TRUE(FilesIn(tmp.path()).empty());
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace monitor_test
