// Protocol-16 proofs through the exports: a contone proof to "Sim Lab 16" with the calls of
// halftone proofers refused on the way, and the library's shut-down with the process-wide
// screen set cached, under a logging callback that calls the library.
#include "host/ProofHost.h"

#if __has_include("ProofCatalog.h")

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace prooftest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::ProofOutcome;

class Proof16HostTest : public ProofHostTest {};

TEST_F(Proof16HostTest, ContoneProofWhileSeparationCallsAreRefused) {
    StartSim();
    Initialize();
    TAVRIN_HPROOF proof = CreateOrFail(kSolo16, 96, 40);
    ASSERT_NE(proof, nullptr);
    const TAVRIN_GUID guid = ProofGuid(proof);
    // Not calls of this protocol: refused, and the handle stays the host's.
    EXPECT_EQ(TAVRIN_ERROR_CODE(CALL(StartSeparation)(proof)), 1040u);
    EXPECT_EQ(TAVRIN_ERROR_CODE(CALL(CorvaneEndProofRequest)(proof, 0, nullptr)), 1040u);
    ASSERT_EQ(SendRaster(proof, Raster::Contone(96, 40, 3), 16), 0u);
    EXPECT_EQ(CALL(EndProofRequest)(proof), 0u);
    EXPECT_TRUE(WaitForProof(guid, ProofOutcome::kComplete));
    const sim::ReceivedProof received = Received(guid);
    for (const char* name :
         {"image.C.tif", "image.M.tif", "image.Y.tif", "image.K.tif", "preview.png"})
        EXPECT_TRUE(std::filesystem::exists(received.directory + "/" + name)) << name;
    // The older protocol has no status query.
    ProofStatus status = 5;
    uint32_t percent = 7;
    const std::u16string name = W(kSolo16);
    EXPECT_EQ(CALL(GetProofStatus)(name.c_str(), guid, &status, &percent), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(percent, 0u);
}

// The host's logging callback calls the library from another thread when the keeper of the
// screen set says its last line: the shut-down must not hold the library's lock then.
struct KeeperWatch {
    tavrin_test::LibraryHost* host = nullptr;
    std::atomic<bool> released{false};
    std::atomic<int64_t> releasedAt{0};  // steady clock, milliseconds
    std::atomic<bool> called{false};

    static void TAVRIN_CALL Callback(void* context, int32_t, const char16_t* text) {
        auto* watch = static_cast<KeeperWatch*>(context);
        if (!text || host_test::N(text).find("Screen set cache released") == std::string::npos)
            return;
        watch->releasedAt =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count();
        std::thread caller([watch] {
            const TAVRIN_RESULT r = TAVRIN(*watch->host, SetProfileCachePath)(u"/tmp");
            watch->called = r == 0;
        });
        caller.join();
        watch->released = true;
    }
};

TEST_F(Proof16HostTest, ShutdownReleasesTheCachedScreenSetWithoutWaitingOnTheHost) {
    StartSim();
    // The rows on the processing thread alone: no worker of the pool takes the name below.
    Settings settings;
    settings.numbers[u"EncoderThreads"] = 1;
    Initialize(settings);
    // The library's threads take the name of the thread that starts them: those of this proof
    // (and the keeper its processing thread starts) are the only ones of this name. The
    // proofer's monitor is made before.
    (void)TargetOf(kSolo16);
    NameThisThread("p16-proof");
    TAVRIN_HPROOF proof = CreateOrFail(kSolo16, 32, 8);
    NameThisThread(kLibraryThreadName);
    ASSERT_NE(proof, nullptr);
    ASSERT_EQ(SendRaster(proof, Raster::Contone(32, 8, 1), 8), 0u);
    EXPECT_EQ(CALL(EndProofRequest)(proof), 0u);
    // The proof's threads end; the keeper stays and holds the cache.
    const auto deadline = Clock::now() + 5s;
    while (ThreadCount("p16-proof") > 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ThreadCount("p16-proof"), 1u);

    KeeperWatch watch;
    watch.host = &Host();
    ASSERT_EQ(CALL(SetLoggingCallback)(&KeeperWatch::Callback, &watch), 0u);
    const int64_t start =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count();
    EXPECT_EQ(CALL(Shutdown)(), 0u);
    EXPECT_TRUE(watch.released);
    EXPECT_TRUE(watch.called);
    EXPECT_LE(watch.releasedAt - start, 200) << "ms from TAVRIN_Shutdown to the release";
    // A joined thread can stay listed by the kernel for a moment after its join returned.
    const auto gone = Clock::now() + 2s;
    while (ThreadCount("p16-proof") > 0 && Clock::now() < gone)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ThreadCount("p16-proof"), 0u);
}

}  // namespace
}  // namespace prooftest

#endif
