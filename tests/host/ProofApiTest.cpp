// The proof job exports as a host uses them, against the simulator's proofers (which check,
// decode and store every proof): argument checks, the record of every API version, the
// "Workflow" setting, handle misuse, what the ending calls return, proof status, the trace
// rules of the data exports and pre-encoded data.
#include "host/ProofHost.h"

#ifdef TAVRIN_SIM_RECEIVES_PROOFS

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/Text.h"
#include "raster/Iprf.h"

namespace prooftest {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::ProofOutcome;

// The helpers need a running simulator and an initialised library, so a test calls StartSim and
// Initialize before them. They report failures with EXPECT and carry on, which lets them return a
// value.
class ProofApiTest : public ProofHostTest {
  protected:
    // A whole contone proof: created, sent in bands and ended; its GUID.
    TAVRIN_GUID SendContone(const Raster& raster) {
        const TAVRIN_HPROOF proof = CreateOrFail(kContone, raster.width, raster.height);
        // The GUID has to be fetched while the handle is alive: EndProofRequest releases it, and
        // GetProofGUID then refuses it. The GUID is what later finds the proof in the simulator.
        const TAVRIN_GUID guid = ProofGuid(proof);
        EXPECT_EQ(SendRaster(proof, raster), 0u);
        const TAVRIN_RESULT r = CALL(EndProofRequest)(proof);
        EXPECT_EQ(r, 0u) << Describe(r);
        return guid;
    }
    // The stored pixels of file i of a received proof.
    std::vector<uint8_t> StoredFile(const TAVRIN_GUID& guid, int i) {
        // Files are numbered from 0 in the order they were sent, so a contone proof has image0.tif
        // alone and a halftone proof image0.tif to image3.tif. Wait for the proof to complete
        // before reading them.
        return TiffPixels(Received(guid).directory + "/image" + std::to_string(i) + ".tif");
    }
    // The text of the last "in_pProofRequest=" dump the library logged.
    std::string LastRequestDump() {
        // With no dump in the log this gives an empty string, so the find() calls of the tests
        // fail cleanly instead of reading back() of an empty list.
        const auto lines = m_log.Matching("in_pProofRequest=ProofRequest:");
        return lines.empty() ? std::string() : lines.back().text;
    }
};

// What a job export gives for a handle it does not know.
struct HandleCall {
    // The name only labels a failure. The call takes just the handle because its other arguments
    // are fixed to acceptable values, which leaves the handle as the one thing to refuse.
    const char* name;
    std::function<TAVRIN_RESULT(TAVRIN_HPROOF)> call;
};

// The lambdas keep a reference to the host, so the list must not outlive it.
std::vector<HandleCall> HandleCalls(tavrin_test::LibraryHost& host) {
    // A record of zero rows, whose width field counts bytes: four bytes for the four characters.
    // It is static because the SendImageData lambda uses it after this function has returned.
    static const ImageData s_band{reinterpret_cast<const uint8_t*>("abcd"), 4, 0, 4, 4};
    return {
        {"StartSeparation", [&host](TAVRIN_HPROOF h) { return TAVRIN(host, StartSeparation)(h); }},
        {"SendImageData",
         [&host](TAVRIN_HPROOF h) { return TAVRIN(host, SendImageData)(h, &s_band); }},
        {"SendImageFile",
         [&host](TAVRIN_HPROOF h) { return TAVRIN(host, SendImageFile)(h, u"/tmp/none.tif"); }},
        {"EndProofRequest", [&host](TAVRIN_HPROOF h) { return TAVRIN(host, EndProofRequest)(h); }},
        {"CorvaneEndProofRequest",
         [&host](TAVRIN_HPROOF h) { return TAVRIN(host, CorvaneEndProofRequest)(h, 0, nullptr); }},
        {"AbortProofRequest",
         [&host](TAVRIN_HPROOF h) { return TAVRIN(host, AbortProofRequest)(h); }},
        {"GetProofGUID",
         [&host](TAVRIN_HPROOF h) {
             // The GUID itself is dropped; callers of the list look at the result alone.
             TAVRIN_GUID guid{};
             return TAVRIN(host, GetProofGUID)(h, &guid);
         }},
    };
}

// The test walks through the library's states in order: loaded, initialised and shut down, then
// initialised again with a live proof. The refusals are collected first and a whole proof is sent
// last, to show that they left nothing behind.
TEST_F(ProofApiTest, ArgumentsAndTheLibraryStateAreCheckedNamingTheFault) {
    StartSim();
    Load();
    // This value was never handed out by the library. It also serves as a marker in the handle
    // variable: a refused create that wrote its output would replace it.
    const auto fake = reinterpret_cast<TAVRIN_HPROOF>(uintptr_t{0x1234});
    const RequestTexts texts(kContone, "unchecked");
    // The target stays empty because the proofer's capabilities cannot be asked for before
    // TAVRIN_Initialize.
    const ProofRequest9 unchecked = texts.Make<ProofRequest9>({}, 10, 10);
    TAVRIN_HPROOF handle = fake;
    ProofStatus status = 0;
    uint32_t percent = 0;
    // Makes nine calls: the create, the seven of HandleCalls and the status query. It is a lambda
    // so that the same calls can be made in both states without an initialised library.
    const auto everyExport = [&] {
        std::vector<std::pair<std::string, TAVRIN_RESULT>> results;
        results.emplace_back("CreateProofRequest", CALL(CreateProofRequest)(&unchecked, &handle));
        for (const HandleCall& c : HandleCalls(Host()))
            results.emplace_back(c.name, c.call(fake));
        results.emplace_back(
            "GetProofStatus",
            CALL(GetProofStatus)(u"Sim Lab 17/Contone", TAVRIN_GUID{}, &status, &percent));
        return results;
    };
    // Before TAVRIN_Initialize (the messages come with it) and after TAVRIN_Shutdown.
    for (const auto& [name, result] : everyExport())
        EXPECT_EQ(TAVRIN_ERROR_CODE(result), kInvalidArgument) << name;
    // Going through both calls leaves the library shut down but with its messages loaded, so the
    // next round can compare the text where the first could compare only the code.
    ASSERT_EQ(CALL(Initialize)(), 0u);
    ASSERT_EQ(CALL(Shutdown)(), 0u);
    for (const auto& [name, result] : everyExport())
        EXPECT_NE(Text(result).find(kUninitialisedText), std::string::npos) << name;
    // Neither round wrote to the output handle, although the create was called in both.
    EXPECT_EQ(handle, fake);

    // A second TAVRIN_Initialize after a shut-down has to give a working library; everything below
    // depends on it.
    ASSERT_EQ(CALL(Initialize)(), 0u);
    const Raster raster = Raster::Contone(64, 24, 1);
    // A live handle is needed for the cases below that are about another argument: with an unknown
    // handle they would be refused for the handle instead.
    const TAVRIN_HPROOF proof = CreateOrFail(kContone, raster.width, raster.height);
    ASSERT_NE(proof, nullptr);
    const RequestTexts checked(kContone, "checked");
    const ProofRequest9 request = checked.Make<ProofRequest9>(TargetOf(kContone), 64, 24);
    // One row of 64 pixels in four planes, 4 * 64 = 256 bytes. The sizes agree, so the null
    // pointer is the only fault.
    const ImageData noData{nullptr, 64, 1, 256, 64};
    // Promises two screens but gives no array, which must be noticed before the screens are read.
    const SeparationInfo10 noScreens{u"Cyan", 2, nullptr};
    TAVRIN_GUID guid{};
    // A marker that differs from 0, so that the zero expected below can only have been written by
    // a call.
    status = 7;
    // Each entry pairs the words the message must contain with the result of a call. A braced list
    // is evaluated from left to right, so the calls are made in the order they are written and the
    // null percent pointer comes last.
    const std::vector<std::pair<std::string, TAVRIN_RESULT>> checks = {
        {"NULL proofRequest", CALL(CreateProofRequest)(nullptr, &handle)},
        {"NULL proofHandle", CALL(CreateProofRequest)(&request, nullptr)},
        {kInvalidHandleText, CALL(StartSeparation)(nullptr)},
        {kInvalidHandleText, CALL(SendImageData)(nullptr, &noData)},
        {"NULL ImageData", CALL(SendImageData)(proof, nullptr)},
        {"NULL ImageData.pData", CALL(SendImageData)(proof, &noData)},
        {kInvalidHandleText, CALL(SendImageFile)(nullptr, u"image.tif")},
        {"NULL sImageFileName", CALL(SendImageFile)(proof, nullptr)},
        {kInvalidHandleText, CALL(CorvaneEndProofRequest)(nullptr, 0, nullptr)},
        {"NULL SeparationInfo", CALL(CorvaneEndProofRequest)(proof, 2, nullptr)},
        {"NULL SeparationInfo.pScreens", CALL(CorvaneEndProofRequest)(proof, 1, &noScreens)},
        {kInvalidHandleText, CALL(GetProofGUID)(nullptr, &guid)},
        {"Invalid proof GUID pointer", CALL(GetProofGUID)(proof, nullptr)},
        {kInvalidHandleText, CALL(EndProofRequest)(nullptr)},
        {kInvalidHandleText, CALL(AbortProofRequest)(nullptr)},
        {"Invalid proofer name", CALL(GetProofStatus)(nullptr, guid, &status, &percent)},
        {"Invalid proof status pointer",
         CALL(GetProofStatus)(u"Sim Lab 17", guid, nullptr, &percent)},
        {"Invalid percent pointer", CALL(GetProofStatus)(u"Sim Lab 17", guid, &status, nullptr)},
    };
    for (const auto& [fault, result] : checks) {
        // The code is the same for all the entries, so only the text tells the host which argument
        // was wrong.
        EXPECT_EQ(TAVRIN_ERROR_CODE(result), kInvalidArgument) << fault;
        EXPECT_NE(Text(result).find(fault), std::string::npos) << fault;
    }
    EXPECT_EQ(status, 0u);  // set before the percent pointer was refused
    // Still the marker: the create with a null request did not touch its output either.
    EXPECT_EQ(handle, fake);
    // The refused create's own line: the host's record (none) and the library's version.
    EXPECT_TRUE(m_log.WaitFor("API Failed. in_pProofRequest=!NULL! DllVersion=", 0ms));
    // Nothing stands before the slash, because a null request has no version of its own to report.
    EXPECT_FALSE(m_log.Matching(" DllVersion=/").empty());
    // A record that converts is dumped in the line, the workflow as the host wrote it.
    const RequestTexts lost("No Such Proofer", "lost");
    // This record is well formed and fails later, when its proofer is looked up. That gives 1003
    // instead of the invalid argument code, and a full dump in place of the null marker.
    const ProofRequest9 unknown = lost.Make<ProofRequest9>({}, 10, 10);
    EXPECT_EQ(TAVRIN_ERROR_CODE(CALL(CreateProofRequest)(&unknown, &handle)), 1003u);
    const auto failed = m_log.Matching("API Failed. in_pProofRequest=ProofRequest:");
    ASSERT_FALSE(failed.empty());
    EXPECT_NE(failed.back().text.find("\tProofName=lost"), std::string::npos);
    EXPECT_NE(failed.back().text.find("\t\tWorkflow=NotCalibrated"), std::string::npos);

    // None of the refusals touched the proof.
    const TAVRIN_GUID sent = ProofGuid(proof);
    EXPECT_EQ(SendRaster(proof, raster), 0u);
    EXPECT_EQ(CALL(EndProofRequest)(proof), 0u);
    EXPECT_TRUE(WaitForProof(sent, ProofOutcome::kComplete));
    // Equal pixels show more than completion does: a refused call that had queued a row or a byte
    // would have shifted the image.
    EXPECT_EQ(StoredFile(sent, 0), raster.Stored());
}

// Creates a contone proof for the proofer with the record of API protocol version v: its
// texts, the target's media and layout; version 8 with a value in the four bytes it must not
// read, versions 9 and 10 with 3 separations (not read for a contone proofer).
TAVRIN_RESULT CreateForVersion(tavrin_test::LibraryHost& host, int v, const Target& target,
                               uint32_t width, uint32_t height, TAVRIN_HPROOF& out) {
    // The version is part of the proof's name, so the caller can tell from the dump that it
    // belongs to this record.
    const RequestTexts texts(kContone, "version " + std::to_string(v));
    const auto create = [&](const auto& record) {
        return TAVRIN(host, CreateProofRequest)(&record, &out);
    };
    // Versions 4 and 5 share one record, and 9 and 10 share the one in the default branch. A
    // record of another layout than the selected version would be read with its fields in the
    // wrong places.
    switch (v) {
        case 2:
            return create(texts.Make<ProofRequest2>(target, width, height));
        case 3:
            return create(texts.Make<ProofRequest3>(target, width, height));
        case 4:
        case 5:
            return create(texts.Make<ProofRequest4>(target, width, height));
        case 6:
            return create(texts.Make<ProofRequest6>(target, width, height));
        case 7:
            return create(texts.Make<ProofRequest7>(target, width, height));
        case 8: {
            ProofRequest8 record = texts.Make<ProofRequest8>(target, width, height);
            // Written just behind BitsPerSample with memcpy. If version 8 took these bytes for a
            // separation count, the dump would show Separations=3 and not the 4294967295 that the
            // test expects.
            const uint32_t unread = 3;
            std::memcpy(reinterpret_cast<uint8_t*>(&record.ProofSettings) +
                            offsetof(ProofSettingsC, BitsPerSample) + 4,
                        &unread, sizeof(unread));
            return create(record);
        }
        default: {
            ProofRequest9 record = texts.Make<ProofRequest9>(target, width, height);
            // Set so that the dump shows whether versions 9 and 10 read the field: the value has
            // to come back as Separations=3 even though a contone proof makes no use of it.
            record.ProofSettings.Separations = 3;
            return create(record);
        }
    }
}

// Indexed by version minus 2: version 2 is entry 0 and version 10 entry 8. The tests rely on this,
// so the order must stay without gaps.
constexpr std::array<TAVRIN_GUID, 9> kVersions = {
    TAVRIN_PROTOCOL_VERSION_2, TAVRIN_PROTOCOL_VERSION_3, TAVRIN_PROTOCOL_VERSION_4,
    TAVRIN_PROTOCOL_VERSION_5, TAVRIN_PROTOCOL_VERSION_6, TAVRIN_PROTOCOL_VERSION_7,
    TAVRIN_PROTOCOL_VERSION_8, TAVRIN_PROTOCOL_VERSION_9, TAVRIN_PROTOCOL_VERSION_10};

// A proof is sent in each of the nine versions. The two separation calls split them: versions 9
// and 10 know the calls, older ones must refuse them by version and leave the proof usable.
TEST_F(ProofApiTest, EachApiVersionReadsItsRecordAndOnlyNineAndTenTakeSeparationCalls) {
    StartSim();
    Settings settings;
    settings.numbers[u"DebugFlags"] = 0x3f;
    Initialize(settings);
    // Asked once, before the loop selects version 2, because TargetOf reads the capabilities in
    // their version 3 layout.
    const Target target = TargetOf(kContone);
    for (int v = 2; v <= 10; ++v) {
        SCOPED_TRACE("API version " + std::to_string(v));
        ASSERT_EQ(CALL(SetProtocolVersion)(kVersions[static_cast<size_t>(v - 2)]), 0u);
        // The version is the seed, so each round has other pixels and a file stored by an earlier
        // round cannot pass for this one.
        const Raster raster = Raster::Contone(40, 12, static_cast<uint32_t>(v));
        TAVRIN_HPROOF proof = nullptr;
        const TAVRIN_RESULT created =
            CreateForVersion(Host(), v, target, raster.width, raster.height, proof);
        ASSERT_EQ(created, 0u) << Describe(created);
        const std::string dump = LastRequestDump();
        EXPECT_NE(dump.find("\tProofName=version " + std::to_string(v)), std::string::npos);
        EXPECT_NE(dump.find("\t\tBitsPerSample=8"), std::string::npos) << dump;
        // 4294967295 is the largest 32-bit value, which the dump shows for the older versions,
        // whose records give no separation count.
        EXPECT_NE(dump.find(v >= 9 ? "\t\tSeparations=3" : "\t\tSeparations=4294967295"),
                  std::string::npos)
            << dump;
        const TAVRIN_GUID guid = ProofGuid(proof);

        // Refused in all versions, but for different reasons: from 9 on because the proofer is
        // contone (1040), before that because the selected version does not have the call.
        const TAVRIN_RESULT start = CALL(StartSeparation)(proof);
        if (v >= 9) {
            EXPECT_EQ(TAVRIN_ERROR_CODE(start), 1040u);  // a contone proofer
            EXPECT_EQ(SendRaster(proof, raster), 0u);
            // Accepted for any proof; the empty list ends it.
            EXPECT_EQ(CALL(CorvaneEndProofRequest)(proof, 0, nullptr), 0u);
        } else {
            // The message ends with the selected version, for example ": 8", so the host can see
            // which setting caused the refusal.
            const std::string number = ": " + std::to_string(v);
            EXPECT_EQ(TAVRIN_ERROR_CODE(start), kInvalidArgument);
            EXPECT_TRUE(Text(start).ends_with(number));
            const TAVRIN_RESULT end = CALL(CorvaneEndProofRequest)(proof, 0, nullptr);
            EXPECT_EQ(TAVRIN_ERROR_CODE(end), kInvalidArgument);
            EXPECT_TRUE(Text(end).ends_with(number));
            // Each refusal's own line: the text directly followed by the number.
            EXPECT_EQ(m_log.Matching(": Unsupported protocol version" + std::to_string(v)).size(),
                      2u);
            // The handle stayed valid.
            EXPECT_EQ(SendRaster(proof, raster), 0u);
            EXPECT_EQ(CALL(EndProofRequest)(proof), 0u);
        }
        // The ending call can return before the simulator has recorded the outcome, so the stored
        // file is read only after this wait.
        EXPECT_TRUE(WaitForProof(guid, ProofOutcome::kComplete));
        EXPECT_EQ(StoredFile(guid, 0), raster.Stored());
    }
}

// The cases build on each other and must keep their order: a refused word leaves the value of the
// case before it in force. So "certified" still gives NotCalibrated, and "Certified " with its
// trailing blank still gives Calibrated.
TEST_F(ProofApiTest, WorkflowSettingReplacesTheHostsWorkflowExactly) {
    StartSim();
    Settings settings;
    settings.numbers[u"DebugFlags"] = 0x3f;
    Initialize(settings);
    // The setting takes the three words exactly; any other text is refused and the workflow
    // in use stays.
    const struct {
        std::u16string setting;  // empty: not set
        std::string used;
    } cases[] = {{u"", "Calibrated"},
                 {u"Certified", "Certified"},
                 {u"NotCalibrated", "NotCalibrated"},
                 {u"certified", "NotCalibrated"},
                 {u"Calibrated", "Calibrated"},
                 {u"Certified ", "Calibrated"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.setting));
        // The first case writes nothing and so shows the default. For the others ChangeSetting
        // returns once the library has logged that it took or refused the value, so the create
        // that follows already works with the result.
        if (!c.setting.empty())
            ChangeSetting(u"Workflow", c.setting);
        TAVRIN_HPROOF proof = nullptr;
        ASSERT_EQ(Create(kContone, 16, 4, proof), 0u);  // the host writes NotCalibrated
        // The newline closes the value, so that a longer word starting with the expected one does
        // not match.
        EXPECT_NE(LastRequestDump().find("\t\tWorkflow=" + c.used + "\n"), std::string::npos)
            << LastRequestDump();
        // Only the dump written by the create matters here, so the proof is dropped without
        // sending rows.
        EXPECT_EQ(CALL(AbortProofRequest)(proof), 0u);
    }
}

// Five handles go through the seven calls of HandleCalls, 35 refusals in all. Two of them were
// valid once and were released in different ways; the other three never came from the library.
TEST_F(ProofApiTest, UnknownEndedAndAbortedHandlesAreRefusedByEveryCall) {
    StartSim();
    Initialize();
    const Raster raster = Raster::Contone(16, 4, 3);
    const TAVRIN_HPROOF ended = CreateOrFail(kContone, raster.width, raster.height);
    const TAVRIN_GUID endedGuid = ProofGuid(ended);
    ASSERT_EQ(SendRaster(ended, raster), 0u);
    ASSERT_EQ(CALL(EndProofRequest)(ended), 0u);
    const TAVRIN_HPROOF aborted = CreateOrFail(kContone, raster.width, raster.height);
    const TAVRIN_GUID abortedGuid = ProofGuid(aborted);
    ASSERT_EQ(CALL(AbortProofRequest)(aborted), 0u);
    // Its address is readable memory that holds no proof. The refusal must therefore come from the
    // library knowing its own handles, not from a failed read.
    int local = 0;
    const std::pair<const char*, TAVRIN_HPROOF> handles[] = {
        {"made up", reinterpret_cast<TAVRIN_HPROOF>(uintptr_t{0x1234})},
        {"a host address", reinterpret_cast<TAVRIN_HPROOF>(&local)},
        {"all ones", reinterpret_cast<TAVRIN_HPROOF>(~uintptr_t{0})},
        {"ended", ended},
        {"aborted", aborted}};
    for (const auto& [what, handle] : handles) {
        for (const HandleCall& c : HandleCalls(Host())) {
            const TAVRIN_RESULT r = c.call(handle);
            EXPECT_EQ(TAVRIN_ERROR_CODE(r), kInvalidArgument) << what << " " << c.name;
            EXPECT_NE(Text(r).find(kInvalidHandleText), std::string::npos) << what << " " << c.name;
        }
    }
    // The calls with dead handles must not reach back into the proofs: the ended one still
    // completes, and the aborted one is still recorded as abandoned.
    EXPECT_TRUE(WaitForProof(endedGuid, ProofOutcome::kComplete));
    EXPECT_TRUE(WaitForProof(abortedGuid, ProofOutcome::kAbandoned));
}

// Covers success, missing rows, a refusal by the controller and no answer at all. In each case the
// call that ends the proof gives up the handle, so a host must not follow a failed end with an
// abort.
TEST_F(ProofApiTest, EndingCallsReleaseTheHandleAndReturnWhatEndedTheProof) {
    StartSim();
    Settings settings;
    settings.numbers[u"TAVRINTimeoutLong"] = 1500;
    Initialize(settings);
    // An empty fault means the simulator behaves normally. An empty outcome means that no outcome
    // is awaited, as in the case without an answer.
    const struct Case {
        const char* name;
        std::optional<FaultKind> fault;
        bool allRows;
        uint32_t code;
        std::string text;
        std::optional<ProofOutcome> outcome;
    } cases[] = {
        {"clean", std::nullopt, true, 0, "", ProofOutcome::kComplete},
        {"incomplete", std::nullopt, false, 0, "", ProofOutcome::kAbandoned},
        {"refused", FaultKind::kFailure, true, 1000, "Out of paper", ProofOutcome::kFailed},
        {"no answer", FaultKind::kNoAnswer, true, 1020, "", std::nullopt},
    };
    const Raster raster = Raster::Contone(32, 16, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule is added for one exchange only and before the proof is created, so that it hits
        // this case's proof and leaves the next one alone.
        if (c.fault)
            AddFault(kContone, "proofComplete", *c.fault, 1, 1, c.text);
        const TAVRIN_HPROOF proof = CreateOrFail(kContone, raster.width, raster.height);
        const TAVRIN_GUID guid = ProofGuid(proof);
        // One band with all 16 rows, or with the first 8 for the incomplete case.
        const ImageData half = raster.Band(0, c.allRows ? raster.height : raster.height / 2);
        ASSERT_EQ(CALL(SendImageData)(proof, &half), 0u);
        const TAVRIN_RESULT r = CALL(EndProofRequest)(proof);
        EXPECT_EQ(TAVRIN_ERROR_CODE(r), c.code) << Describe(r);
        if (!c.text.empty()) {
            EXPECT_NE(Text(r).find(c.text), std::string::npos);
        }
        if (c.outcome) {
            EXPECT_TRUE(WaitForProof(guid, *c.outcome));
        }
        // Released whatever the outcome.
        EXPECT_EQ(TAVRIN_ERROR_CODE(CALL(EndProofRequest)(proof)), kInvalidArgument);
        // Tried after the second end, so both calls meet a handle that is already released.
        EXPECT_EQ(TAVRIN_ERROR_CODE(CALL(AbortProofRequest)(proof)), kInvalidArgument);
    }
}

// The same proof is sent with the separation records of version 9 and then of version 10. The
// pixels must come out alike in both, while the completion document may carry the curve and the
// isAm flag only for version 10.
TEST_F(ProofApiTest, HalftoneProofsSendFourSeparationsAndTheirScreensInBothLayouts) {
    StartSim();
    Initialize();
    for (int v : {9, 10}) {
        SCOPED_TRACE("API version " + std::to_string(v));
        ASSERT_EQ(CALL(SetProtocolVersion)(kVersions[static_cast<size_t>(v - 2)]), 0u);
        std::vector<Raster> separations;
        // The seeds are 90 to 93 for version 9 and 100 to 103 for version 10, so no separation
        // shares its seed with another and a swapped or stale file shows.
        for (uint32_t i = 0; i < 4; ++i)
            separations.push_back(Raster::Separation(72, 20, 10 * static_cast<uint32_t>(v) + i));
        const TAVRIN_HPROOF proof = CreateOrFail(kHalftone, 72, 20);
        const TAVRIN_GUID guid = ProofGuid(proof);
        // Data before the first separation has no file to go to.
        const ImageData early = separations[0].Band(0, 1);
        // The refusal does not end the proof: the same handle takes the four separations below.
        EXPECT_EQ(TAVRIN_ERROR_CODE(CALL(SendImageData)(proof, &early)), 1040u);
        for (const Raster& separation : separations) {
            // Each call opens the next separation, and the rows that follow belong to it. The 20
            // rows go in bands of 7, 7 and 6, so a band boundary falls inside the image.
            ASSERT_EQ(CALL(StartSeparation)(proof), 0u);
            ASSERT_EQ(SendRaster(proof, separation, 7), 0u);
        }
        // The second screen leaves out both of its texts and has a fractional number, so null
        // strings and decimals pass through the conversion as well.
        const ScreenInfo10 screens10[2] = {{u"Round", 15.0, 150.0, u"Linear", false},
                                           {nullptr, 45.0, 175.5, nullptr, true}};
        // The version 9 record stops after the third value: it has no curve and no flag.
        const ScreenInfo9 screens9[2] = {{u"Round", 15.0, 150.0}, {nullptr, 45.0, 175.5}};
        // The missing third name must arrive as an empty colorName, not stop the proof.
        const std::array<const char16_t*, 4> inks = {u"Cyan", u"Magenta", nullptr, u"Black"};
        SeparationInfo10 records10[4];
        SeparationInfo9 records9[4];
        for (size_t i = 0; i < 4; ++i) {
            records10[i] = {inks[i], 2, screens10};
            records9[i] = {inks[i], 2, screens9};
        }
        // The export takes an untyped pointer and reads it by the selected protocol version.
        // Passing the other array would make it step through the records with the wrong size.
        const void* records = v == 10 ? static_cast<const void*>(records10) : records9;
        // The count equals the number of StartSeparation calls made above.
        const TAVRIN_RESULT r = CALL(CorvaneEndProofRequest)(proof, 4, records);
        ASSERT_EQ(r, 0u) << Describe(r);
        ASSERT_TRUE(WaitForProof(guid, ProofOutcome::kComplete));
        const sim::ReceivedProof received = Received(guid);
        EXPECT_EQ(received.separations, 4u);
        ASSERT_EQ(received.files.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(StoredFile(guid, i), separations[static_cast<size_t>(i)].Stored()) << i;
        const std::string completion =
            tavrin_test::ReadTextFile(received.directory + "/completion.xml");
        EXPECT_NE(completion.find("colorName=\"\""), std::string::npos) << completion;
        if (v == 10) {
            EXPECT_NE(completion.find("curveName=\"Linear\" isAm=\"false\""), std::string::npos)
                << completion;
        } else {
            // "Linear" and a false flag occur only in the version 10 records, so finding either
            // here would mean that memory was read with the wrong layout.
            EXPECT_EQ(completion.find("Linear"), std::string::npos);
            EXPECT_EQ(completion.find("isAm=\"false\""), std::string::npos) << completion;
        }
    }
}

// Three parts share one GUID: polling until the proof is printed, asking proofers that have no
// status to give, and asking again after the connection was lost. The last part relies on the
// first having reached the printed state.
TEST_F(ProofApiTest, StatusFollowsAProofAndProofersThatCannotBeAskedAnswerNotFound) {
    StartSim();
    Initialize();
    const TAVRIN_GUID guid = SendContone(Raster::Contone(48, 16, 7));
    const std::u16string contone = W(kContone);
    std::vector<ProofStatus> seen;
    uint32_t percent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        ProofStatus status = 0;
        const TAVRIN_RESULT r = CALL(GetProofStatus)(contone.c_str(), guid, &status, &percent);
        ASSERT_EQ(r, 0u) << Describe(r);
        // A run of equal answers is kept once, so the list holds the changes alone, whatever the
        // number of polls.
        if (seen.empty() || seen.back() != status)
            seen.push_back(status);
        if (status == TAVRIN_PROOF_STATUS_PRINTED)
            break;
        std::this_thread::sleep_for(20ms);  // the simulated print runs on the clock
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), TAVRIN_PROOF_STATUS_PRINTED);
    EXPECT_EQ(percent, 100u);
    // Ascending values mean that the status never went back. States that passed between two polls
    // may be missing, which is why no exact list is expected.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    for (const std::string& name : {kSolo16, kPhantom}) {
        if (name == kSolo16) {
            // A proof of its own is not known to the proofer's status either.
            TAVRIN_HPROOF proof = nullptr;
            ASSERT_EQ(Create(name, 16, 4, proof), 0u);
            EXPECT_EQ(CALL(AbortProofRequest)(proof), 0u);
        }
        const std::u16string proofer = W(name);
        // Values other than 0, so the zeros expected below prove that the call wrote both outputs
        // even though it had nothing to report.
        ProofStatus status = 5;
        percent = 77;
        const TAVRIN_RESULT r = CALL(GetProofStatus)(proofer.c_str(), guid, &status, &percent);
        EXPECT_EQ(r, 0u) << name << " " << Describe(r);
        EXPECT_EQ(status, 0u) << name;
        EXPECT_EQ(percent, 0u) << name;
    }

    // The controller drops the monitor's connection instead of answering: the monitor is
    // started again for the next questions instead of failing them all.
    AddFault(kContone, "status", FaultKind::kClose, 1);
    ProofStatus status = 0;
    // The question that meets the closed connection does fail; only later ones may succeed.
    EXPECT_NE(CALL(GetProofStatus)(contone.c_str(), guid, &status, &percent), 0u);
    // Starts as a failure so that the loop is entered. With 20 attempts and 100 ms between them,
    // the monitor has about two seconds to come back.
    TAVRIN_RESULT again = 1;
    for (int attempt = 0; attempt < 20 && again != 0; ++attempt) {
        again = CALL(GetProofStatus)(contone.c_str(), guid, &status, &percent);
        if (again != 0)
            std::this_thread::sleep_for(100ms);  // the monitor thread notices the loss
    }
    EXPECT_EQ(again, 0u) << Describe(again);
    // The answer must again be about the same proof, so the new connection knows what the old one
    // reported.
    EXPECT_EQ(status, TAVRIN_PROOF_STATUS_PRINTED);
}

// Rows can arrive in great numbers, so the two data exports have a stricter rule than the abort,
// which is traced under both sets of flags.
TEST_F(ProofApiTest, DataExportsTraceOnlyWithVerboseAndApiTrace) {
    StartSim();
    Initialize();
    const Raster raster = Raster::Contone(16, 8, 11);
    // Counts the line on entry and the "Exiting" line, so one traced call gives 2. The text is
    // compared whole, which keeps argument lines out of the count.
    const auto traced = [&](const std::string& name) {
        size_t n = 0;
        for (const tavrin_test::LogLine& line : m_log.Lines())
            n += line.level == TAVRIN_LOG_LEVEL_TRACE &&
                 (line.text == name || line.text == "Exiting " + name);
        return n;
    };
    // The two values differ in the single bit 0x10, which decides whether the data exports are
    // traced.
    for (const uint32_t flags : {0x2fu, 0x3fu}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(CALL(SetLoggingFlags)(flags), 0u);
        const TAVRIN_HPROOF proof = CreateOrFail(kContone, raster.width, raster.height);
        // Cleared after the create, so that the counts cover only the three calls below and not
        // the round before.
        m_log.Clear();
        const ImageData band = raster.Band(0, 4);
        EXPECT_EQ(CALL(SendImageData)(proof, &band), 0u);
        // Refused for this proofer, yet it must leave the same trace lines as a call that
        // succeeds.
        EXPECT_EQ(TAVRIN_ERROR_CODE(CALL(SendImageFile)(proof, u"/tmp/x.tif")), 1040u);
        EXPECT_EQ(CALL(AbortProofRequest)(proof), 0u);
        const size_t expected = flags == 0x3f ? 2 : 0;
        EXPECT_EQ(traced("TAVRIN_SendImageData"), expected);
        EXPECT_EQ(traced("TAVRIN_SendImageFile"), expected);
        EXPECT_EQ(traced("TAVRIN_AbortProofRequest"), 2u);
        // Arguments are logged once per call and not on exit, hence half of the entry and exit
        // count.
        EXPECT_EQ(m_log.Matching("in_sImageFileName=/tmp/x.tif").size(), expected / 2);
        EXPECT_EQ(m_log.Matching("in_hProof=").size(), expected / 2);
    }
}

// A remote proofer through the exports: raster data is refused, image files go whole and
// the controller's GUID names the proof.
TEST_F(ProofApiTest, RemoteProoferTakesImageFilesAndRefusesRasterData) {
    StartSim();
    Initialize();
    const std::string path = m_store / "chart.bin";
    const std::string content = "II*\0remote image";
    std::ofstream(path, std::ios::binary) << content;
    const TAVRIN_HPROOF proof = CreateOrFail(kPhantom, 16, 4);
    ASSERT_NE(proof, nullptr);
    const Raster raster = Raster::Contone(16, 4, 3);
    const ImageData band = raster.Band(0, 4);
    // The refusal leaves the proof open: the image file below goes through the same handle.
    EXPECT_EQ(TAVRIN_ERROR_CODE(CALL(SendImageData)(proof, &band)), 1040u);
    const std::u16string file = plat::Utf8ToUtf16(path);
    EXPECT_EQ(CALL(SendImageFile)(proof, file.c_str()), 0u);
    // Asked before the end, while the handle is still known.
    const TAVRIN_GUID guid = ProofGuid(proof);
    EXPECT_EQ(CALL(EndProofRequest)(proof), 0u);
    // Read without waiting, so the remote proof has to be complete by the time EndProofRequest
    // returns.
    const std::vector<sim::RemoteProof> proofs = m_sim->Remote().Proofs();
    ASSERT_EQ(proofs.size(), 1u);
    EXPECT_TRUE(proofs[0].complete);
    EXPECT_EQ(proofs[0].files, std::vector<std::string>{content});
    EXPECT_EQ(proofs[0].guid, GuidText(guid));
}

// A host may encode the image itself. Zero rows mark such data, and the library must pass the
// bytes on without encoding them again.
TEST_F(ProofApiTest, ARecordOfZeroRowsIsQueuedAsItIsAndCompletesTheProof) {
    StartSim();
    Initialize();
    const Raster raster = Raster::Contone(50, 30, 13);
    CIprf encoder(raster.width, raster.height, 8, 4, 720.0, 720.0);  // the media's resolution
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    // The whole image goes in as one band, so the result is a complete file and not a part of one.
    ASSERT_TRUE(encoder.Encode(raster.Band(0, raster.height), bytes, count));
    // Copied out of the encoder, so the data sent below does not depend on how long the encoder
    // keeps its buffer.
    const std::vector<uint8_t> file(bytes, bytes + count);

    const TAVRIN_HPROOF proof = CreateOrFail(kContone, raster.width, raster.height);
    const TAVRIN_GUID guid = ProofGuid(proof);
    // With zero rows the width field holds the length in bytes, and the strides have no meaning.
    const ImageData encoded{file.data(), static_cast<uint32_t>(file.size()), 0, 0, 0};
    ASSERT_EQ(CALL(SendImageData)(proof, &encoded), 0u);
    ASSERT_EQ(CALL(EndProofRequest)(proof), 0u);
    ASSERT_TRUE(WaitForProof(guid, ProofOutcome::kComplete));
    // An equal byte count shows that nothing was added or encoded again; the pixels below show
    // that the simulator could decode the data.
    EXPECT_EQ(Received(guid).bytes, file.size());
    EXPECT_EQ(StoredFile(guid, 0), raster.Stored());
}

}  // namespace
}  // namespace prooftest

#endif
