// Proofs against the library's lifetime and many threads: TAVRIN_Shutdown with proofs in
// the middle of their data, in a long busy retry and stuck on a proofer that stopped reading;
// status questions while the controller keeps moving; many proofs at once.
#include "host/ProofHost.h"

#ifdef TAVRIN_SIM_RECEIVES_PROOFS

#include <atomic>
#include <future>
#include <thread>

#include "platform/Text.h"

namespace prooftest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::FaultKind;
using sim::ProofOutcome;

// Puts open proofs through the ends and upsets of the library's life and compares what the host is
// told with what the simulator records under each proof's GUID. The shutdown tests begin with
// Start, which brings up simulator and library and counts threads in between. They then open
// proofs, block or interrupt them, time TAVRIN_Shutdown and wait for the thread count to fall back
// to m_baseline. A handle outlives the shutdown until one ending or abort call releases it, so
// GUIDs are fetched while the library still runs. The last two tests leave the shutdown aside and
// load the library from several threads.
class ProofLifetimeTest : public ProofHostTest {
  protected:
    // The library's own threads are gone once the threads of its name are back to this many
    // (the library loaded, before TAVRIN_Initialize).
    size_t m_baseline = 0;

    void Start(const Settings& settings = {}) {
        StartSim();
        Load(settings);
        // Counted after Load and before TAVRIN_Initialize. The test's own thread carries the name
        // too, so the number is not zero, and a later count would include the very threads the
        // shutdown has to end.
        m_baseline = ThreadCount(kLibraryThreadName);
        ASSERT_EQ(CALL(Initialize)(), 0u);
    }

    // TAVRIN_Shutdown, timed.
    std::chrono::milliseconds TimedShutdown() {
        const auto start = Clock::now();
        EXPECT_EQ(CALL(Shutdown)(), 0u);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    // After the shut-down: the abandoned proof's ending call reports it, an abort releases
    // another one quietly, and both handles are gone then.
    void ExpectHandlesLeftForTheHost(TAVRIN_HPROOF ended, TAVRIN_HPROOF aborted) {
        // The same call is made twice on this handle and the texts tell the two apart. The first
        // still finds the proof and reports the shutdown; the second finds nothing and gets the
        // plain uninitialised text, which shows that the first released it.
        const TAVRIN_RESULT end = CALL(EndProofRequest)(ended);
        EXPECT_EQ(TAVRIN_ERROR_CODE(end), kInvalidArgument);
        EXPECT_NE(Text(end).find(kShutdownText), std::string::npos);
        EXPECT_EQ(CALL(AbortProofRequest)(aborted), 0u);
        for (TAVRIN_HPROOF gone : {ended, aborted}) {
            const TAVRIN_RESULT again = CALL(EndProofRequest)(gone);
            EXPECT_NE(Text(again).find(kUninitialisedText), std::string::npos);
        }
    }
};

TEST_F(ProofLifetimeTest, ShutdownAbandonsProofsInTheMiddleOfTheirData) {
    Start();
    const Raster raster = Raster::Contone(64, 64, 21);
    const TAVRIN_HPROOF first = CreateOrFail(kContone, raster.width, raster.height);
    const TAVRIN_HPROOF second = CreateOrFail(kHalftone, 64, 64);
    const TAVRIN_GUID firstGuid = ProofGuid(first);
    const TAVRIN_GUID secondGuid = ProofGuid(second);
    // Rows 0 to 31 of 64, so at 256 bytes a row 8192 of the 16384 bytes go out and the proof is
    // left half sent.
    const ImageData half = raster.Band(0, 32);
    ASSERT_EQ(CALL(SendImageData)(first, &half), 0u);
    ASSERT_EQ(CALL(StartSeparation)(second), 0u);
    const Raster separation = Raster::Separation(64, 64, 22);
    // A 1-bit row of 64 pixels takes 8 bytes, so these 16 rows are 128 bytes, a quarter of the
    // separation just started.
    const ImageData rows = separation.Band(0, 16);
    ASSERT_EQ(CALL(SendImageData)(second, &rows), 0u);
    // Both are known to their proofers as downloading.
    for (const auto& [name, guid] : {std::pair{kContone, firstGuid}, {kHalftone, secondGuid}}) {
        const std::u16string proofer = W(name);
        ProofStatus status = 0;
        uint32_t percent = 0;
        ASSERT_EQ(CALL(GetProofStatus)(proofer.c_str(), guid, &status, &percent), 0u);
        EXPECT_EQ(status, TAVRIN_PROOF_STATUS_DOWNLOADING) << name;
    }

    // The bound catches a shutdown that waits for the host to finish its proofs, because no
    // further data comes from this thread.
    EXPECT_LT(TimedShutdown(), 2000ms);
    EXPECT_TRUE(WaitForLibraryThreads(m_baseline))
        << ThreadCount(kLibraryThreadName) << " > " << m_baseline;
    // Both proofers still read here, so they are expected to see the proof given up; the proofer
    // that stops reading further down ends with kBroken instead.
    EXPECT_TRUE(WaitForProof(firstGuid, ProofOutcome::kAbandoned));
    EXPECT_TRUE(WaitForProof(secondGuid, ProofOutcome::kAbandoned))
        << sim::OutcomeName(Received(secondGuid).outcome);
    // Data calls need the library; the ending calls still release the proofs.
    const ImageData rest = raster.Band(32, 32);
    // The rows offered would complete the raster. The refusal must leave the handle in place,
    // since the ending calls below still expect to find it.
    EXPECT_NE(Text(CALL(SendImageData)(first, &rest)).find(kUninitialisedText), std::string::npos);
    ExpectHandlesLeftForTheHost(first, second);
}

TEST_F(ProofLifetimeTest, ShutdownEndsARequestWaitingInABusyRetry) {
    Settings settings;
    // Far above the 2000 ms allowed for the shutdown, so a shutdown that sat out the delay would
    // fail the test. Load would otherwise set 200 ms.
    settings.numbers[u"RetryDelay"] = 30000;
    Start(settings);
    // Opened on the other proofer before the fault is added, so the shutdown meets an accepted
    // proof and a request still waiting at the same time.
    const TAVRIN_HPROOF live = CreateOrFail(kHalftone, 16, 16);
    const TAVRIN_GUID liveGuid = ProofGuid(live);
    AddFault(kContone, "proofRequest", FaultKind::kBusy);
    // Create does not return while the request is being retried, so it runs on a thread of its own
    // and hands back both the result and the handle.
    auto creating = std::async(std::launch::async, [this] {
        TAVRIN_HPROOF proof = nullptr;
        const TAVRIN_RESULT r = Create(kContone, 16, 16, proof);
        return std::make_pair(r, proof);
    });
    // Shutting down before this line appears could hit the request ahead of its wait. The number
    // in the text also shows that the setting was taken.
    ASSERT_TRUE(m_log.WaitFor("is busy; the request is sent again in 30000 ms"));

    EXPECT_LT(TimedShutdown(), 2000ms);
    ASSERT_EQ(creating.wait_for(2s), std::future_status::ready);
    const auto [result, proof] = creating.get();
    // (The texts of failures that come while the library shuts down go with it: the log
    // names the failure.)
    EXPECT_EQ(TAVRIN_ERROR_CODE(result), kInvalidArgument);
    // No waiting time is given: the call has already returned, so its line must be in the log by
    // now.
    EXPECT_TRUE(m_log.WaitFor("Error 1001: Invalid argument or call: " + kShutdownText, 0ms));
    EXPECT_EQ(proof, nullptr);  // never accepted: nothing to abandon at the proofer
    EXPECT_TRUE(WaitForLibraryThreads(m_baseline))
        << ThreadCount(kLibraryThreadName) << " > " << m_baseline;
    EXPECT_TRUE(WaitForProof(liveGuid, ProofOutcome::kAbandoned));
    const TAVRIN_RESULT end = CALL(EndProofRequest)(live);
    EXPECT_NE(Text(end).find(kShutdownText), std::string::npos);
}

TEST_F(ProofLifetimeTest, ShutdownCutsOffAProoferThatStoppedReading) {
    Start();
    AddFault(kContone, "data", FaultKind::kStopReading, -1, 2);
    // Noise does not compress: far more than the socket buffers hold.
    const Raster raster = Raster::Contone(1024, 1024, 23);
    const TAVRIN_HPROOF stuck = CreateOrFail(kContone, raster.width, raster.height);
    const TAVRIN_GUID guid = ProofGuid(stuck);
    // Idle on a proofer without the fault; it serves as the handle that is aborted after the
    // shutdown.
    const TAVRIN_HPROOF other = CreateOrFail(kHalftone, 16, 16);
    std::atomic<uint32_t> rowsSent{0};
    // The future of std::async waits for its thread when destroyed, so everything captured by
    // reference, rowsSent included, has to be declared before it.
    auto sending = std::async(std::launch::async, [&] {
        // 1024 rows in bands of 16 make 64 calls of 65536 bytes, 4 MiB in all. The first error
        // ends the loop, so the result is that of the call which was cut off.
        for (uint32_t y = 0; y < raster.height; y += 16) {
            const ImageData band = raster.Band(y, 16);
            const TAVRIN_RESULT r = CALL(SendImageData)(stuck, &band);
            if (r != 0)
                return r;
            // Added only after the call succeeded, so a blocked call leaves the count standing
            // still.
            rowsSent += 16;
        }
        // Typed as TAVRIN_RESULT because both returns of the lambda must deduce the same type.
        return TAVRIN_RESULT{0};
    });
    // The sender is stuck once its rows stop going up (the proofer reads nothing more).
    for (uint32_t last = ~0u; last != rowsSent.load();) {
        // The start value ~0u is no possible row count, so the loop runs at least once. It ends
        // when a full 500 ms brings no change: 320 rows before and after a wait end it, 320 then
        // 336 go round again.
        last = rowsSent.load();
        ASSERT_NE(sending.wait_for(500ms), std::future_status::ready) << "not stuck";
    }

    EXPECT_LT(TimedShutdown(), 2000ms);
    ASSERT_EQ(sending.wait_for(2s), std::future_status::ready);
    const TAVRIN_RESULT sent = sending.get();
    EXPECT_EQ(TAVRIN_ERROR_CODE(sent), kInvalidArgument);
    EXPECT_TRUE(m_log.WaitFor("Error 1001: Invalid argument or call: " + kShutdownText, 0ms));
    EXPECT_TRUE(WaitForLibraryThreads(m_baseline))
        << ThreadCount(kLibraryThreadName) << " > " << m_baseline;
    EXPECT_TRUE(WaitForProof(guid, ProofOutcome::kBroken));
    ExpectHandlesLeftForTheHost(stuck, other);
}

TEST_F(ProofLifetimeTest, StatusQuestionsFromTwoThreadsWhileTheControllerKeepsMoving) {
    Settings settings;
    settings.numbers[u"DiscoveryDisabled"] = 0;
    Start(settings);
    const Raster raster = Raster::Contone(16, 8, 25);
    const TAVRIN_HPROOF proof = CreateOrFail(kContone, raster.width, raster.height);
    const TAVRIN_GUID guid = ProofGuid(proof);
    ASSERT_EQ(SendRaster(proof, raster), 0u);
    // The proof is ended before the questions start, so they are answered by proofer name and
    // GUID, without an open handle.
    ASSERT_EQ(CALL(EndProofRequest)(proof), 0u);

    std::atomic<bool> moving{true};
    std::atomic<int> answered{0};
    // Each thread gathers its failures in a vector of its own and returns it through the future,
    // so only the two atomics are shared.
    const auto poll = [&] {
        const std::u16string name = W(kContone);
        std::vector<uint32_t> failures;
        while (moving.load()) {
            ProofStatus status = 0;
            uint32_t percent = 0;
            const TAVRIN_RESULT r = CALL(GetProofStatus)(name.c_str(), guid, &status, &percent);
            if (r == 0)
                ++answered;
            else
                failures.push_back(TAVRIN_ERROR_CODE(r));
        }
        return failures;
    };
    auto a = std::async(std::launch::async, poll);
    auto b = std::async(std::launch::async, poll);
    for (int i = 0; i < 50; ++i) {
        m_sim->SetAddress(kLab, i % 2 == 0 ? "127.0.0.3" : "127.0.0.1");
        std::this_thread::sleep_for(40ms);  // moves as an operator would make them, in a row
    }
    // Back at home for good: the questions are answered again.
    const int before = answered.load();
    // The deadline ends this loop even if no answer comes; the last check of the test then reports
    // the missing ten.
    const auto deadline = Clock::now() + 30s;
    while (answered.load() < before + 10 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Has to come before the waits on the futures, because the polling loops end on nothing else.
    moving = false;
    ASSERT_EQ(a.wait_for(30s), std::future_status::ready) << "a status question hangs";
    ASSERT_EQ(b.wait_for(30s), std::future_status::ready) << "a status question hangs";
    // Questions may fail while the address changes, but only with one of these four codes.
    for (const uint32_t code : a.get())
        EXPECT_TRUE(code == 1034 || code == 1020 || code == 1006 || code == 1010) << code;
    for (const uint32_t code : b.get())
        EXPECT_TRUE(code == 1034 || code == 1020 || code == 1006 || code == 1010) << code;
    EXPECT_GE(answered.load(), before + 10);
}

TEST_F(ProofLifetimeTest, ThirtyTwoProofsFromEightThreadsToFourProofersArriveIntact) {
    sim::SimConfig lab = QuickLab(m_store.path());
    for (const char* name : {"Contone", "Halftone"}) {
        // A copy by value: ProoferIn returns a reference into the lab, and the push_back below may
        // move the proofers it points to.
        sim::ProoferConfig copy = ProoferIn(lab, kLab + "/" + name);
        copy.name = std::string(name) + " Two";
        copy.dfePort = sim::kAutoPort;
        copy.uiPort = sim::kAutoPort;
        lab.controllers[0].proofers.push_back(copy);
    }
    // Each thread opens one proof on each of the four proofers, so with eight threads up to 8 are
    // open at a proofer together and a lower limit could turn some away.
    for (sim::ProoferConfig& p : lab.controllers[0].proofers)
        p.maxProofs = 8;
    StartSim(lab);
    Load();
    ASSERT_EQ(CALL(Initialize)(), 0u);
    const std::vector<std::string> proofers = {kContone, kHalftone, kContone + " Two",
                                               kHalftone + " Two"};
    std::map<std::string, Target> targets;
    // Filled before the threads start; they only read it, through at(), which inserts nothing, so
    // no lock is needed.
    for (const std::string& p : proofers)
        targets[p] = TargetOf(p);

    struct Proof {
        std::string proofer;
        bool halftone = false;
        std::vector<Raster> files;
        TAVRIN_HPROOF handle = nullptr;
        TAVRIN_GUID guid{};
    };
    constexpr int kThreads = 8;
    constexpr int kPerThread = 4;
    // Returns an empty text on success and otherwise names the step that failed, which leaves the
    // checking to the test's own thread.
    const auto run = [&](int thread) {
        std::vector<Proof> proofs(kPerThread);
        std::string failure;
        for (int i = 0; i < kPerThread; ++i) {
            Proof& p = proofs[static_cast<size_t>(i)];
            p.proofer = proofers[static_cast<size_t>((thread + i) % 4)];
            const Target& target = targets.at(p.proofer);
            p.halftone = target.halftone;
            // Differs for every proof, since i stays below 100: thread 1, proof 2 gives 102, and
            // its separations take 408 to 411. Swapped proofs or separations would therefore show
            // up in the pixels.
            const uint32_t seed = static_cast<uint32_t>(thread * 100 + i);
            for (int f = 0; f < (p.halftone ? 4 : 1); ++f) {
                p.files.push_back(p.halftone ? Raster::Separation(40, 24, seed * 4 + f)
                                             : Raster::Contone(40, 24, seed));
            }
            const RequestTexts texts(p.proofer, "proof " + std::to_string(seed));
            const ProofRequest9 request = texts.Make<ProofRequest9>(target, 40, 24);
            if (const TAVRIN_RESULT r = CALL(CreateProofRequest)(&request, &p.handle))
                return "create: " + Describe(r);
            if (CALL(GetProofGUID)(p.handle, &p.guid) != 0)
                return std::string("guid");
        }
        // Every proof of the thread is open; their bands go out in turns.
        for (size_t f = 0; f < 4; ++f) {
            for (Proof& p : proofs) {
                // A contone proof has one file and drops out after the first round; a halftone
                // proof takes part in all four.
                if (f >= p.files.size())
                    continue;
                if (p.halftone && CALL(StartSeparation)(p.handle) != 0)
                    return std::string("separation");
                // 24 rows in bands of 8 make three calls for each raster, 1280 bytes each for
                // contone and 40 for a separation.
                for (uint32_t y = 0; y < 24; y += 8) {
                    const ImageData band = p.files[f].Band(y, 8);
                    if (const TAVRIN_RESULT r = CALL(SendImageData)(p.handle, &band))
                        return "data: " + Describe(r);
                }
            }
        }
        for (Proof& p : proofs) {
            if (const TAVRIN_RESULT r = CALL(EndProofRequest)(p.handle))
                return "end: " + Describe(r);
        }
        for (const Proof& p : proofs) {
            if (!WaitForProof(p.guid, ProofOutcome::kComplete, 30s))
                return "not complete: " + GuidText(p.guid);
            const sim::ReceivedProof received = Received(p.guid);
            // The simulator gives the name without its controller: cutting 10 characters and the
            // slash from "Sim Lab 17/Contone Two" leaves "Contone Two".
            if (received.proofer != p.proofer.substr(kLab.size() + 1))
                return "proofer " + received.proofer;
            for (size_t f = 0; f < p.files.size(); ++f) {
                // One image file is read for each raster sent, image0.tif for contone and
                // image0.tif to image3.tif for the four separations.
                const std::string path = received.directory + "/image" + std::to_string(f) + ".tif";
                if (TiffPixels(path) != p.files[f].Stored())
                    return "pixels of " + path;
            }
        }
        return failure;
    };
    std::vector<std::future<std::string>> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.push_back(std::async(std::launch::async, run, t));
    for (auto& t : threads)
        EXPECT_EQ(t.get(), "");
    // Exactly 32, so no request was taken twice on the way.
    EXPECT_EQ(m_sim->ReceivedProofs().size(), size_t{kThreads * kPerThread});
    EXPECT_TRUE(m_sim->Violations().empty());
}

}  // namespace
}  // namespace prooftest

#endif
