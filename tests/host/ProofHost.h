// What the proof tests of tests/host share beyond SimHostTest.h: the simulator's proofers
// receive, check and store every proof; proof request records of every API version built
// from a proofer's capabilities, images whose pixels the store must give back, and a count
// of the threads the library started.
#pragma once

#if __has_include("ProofCatalog.h")
#define TAVRIN_SIM_RECEIVES_PROOFS 1

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "common/TiffPixels.h"
#include "host/SimHostTest.h"
#include "tavrin/tavrin.h"

namespace prooftest {

using host_test::kContone;
using host_test::kHalftone;
using host_test::kPhantom;
using host_test::kSolo16;
using host_test::Settings;
using host_test::W;

inline constexpr uint32_t kInvalidArgument = 1001;
inline const std::string kLab = "Sim Lab 17";
inline const std::string kShutdownText = "TAVRIN_Shutdown was called";
inline const std::string kUninitialisedText = "TAVRIN_Initialize has not been called";
inline const std::string kInvalidHandleText = "Invalid proof handle";

std::string GuidText(const TAVRIN_GUID& guid);

// A raster as the host hands it over: contone rows of four planes (row r, plane k at
// (4r + k) x width), or one 1-bit separation (rows of (width + 7) / 8 bytes).
struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    bool oneBit = false;
    std::vector<uint8_t> bytes;

    static Raster Contone(uint32_t width, uint32_t height, uint32_t seed);
    static Raster Separation(uint32_t width, uint32_t height, uint32_t seed);
    uint32_t RowStride() const { return oneBit ? (width + 7) / 8 : 4 * width; }
    // Rows [first, first + count) as an image data record.
    ImageData Band(uint32_t first, uint32_t count) const;
    // The pixels as the simulator stores them: contone interleaved C, M, Y, K; separations
    // as they are.
    std::vector<uint8_t> Stored() const;
};

using tavrin_test::TiffPixels;

// Threads take the name of the thread that creates them: the test's own thread is named
// kLibraryThreadName, except while it starts the simulator (kSimThreadName) and while it
// loads the library (kLoadThreadName), so the threads the library starts from
// TAVRIN_Initialize on (and the test's own) carry the one name, the simulator's and the
// library's settings monitor the others.
inline constexpr const char* kLibraryThreadName = "host+library";
inline constexpr const char* kSimThreadName = "simulator";
inline constexpr const char* kLoadThreadName = "host+load";
void NameThisThread(const char* name);
// Threads of this process with that name.
size_t ThreadCount(const std::string& name);

// What a proof request needs of a proofer's capabilities.
struct Target {
    TAVRIN_GUID media{};
    TAVRIN_GUID layout{};
    bool halftone = false;
};

// A proof request record of any API version, with its texts (the records it makes point
// into it: keep it while they are used).
class RequestTexts {
  public:
    RequestTexts(const std::string& proofer, const std::string& name)
        : m_proofer(W(proofer)), m_name(W(name)) {}

    // The fields every layout has; BitsPerSample and Separations where the layout has them.
    template <class Record>
    Record Make(const Target& target, uint32_t width, uint32_t height) const {
        Record r{};
        r.ProoferName = m_proofer.c_str();
        r.DFEClass = u"tests";
        r.DFEVersion = u"1";
        r.DFEName = u"host";
        r.ProofName = m_name.c_str();
        r.ProofSettings.Copies = 1;
        r.ProofSettings.LayoutGuid = target.layout;
        r.ProofSettings.ScaleFactorWidth = 1.0;
        r.ProofSettings.ScaleFactorHeight = 1.0;
        r.ProofSettings.ImageWidthPixels = width;
        r.ProofSettings.ImageHeightPixels = height;
        if constexpr (requires { r.ProofSettings.BitsPerSample; })
            r.ProofSettings.BitsPerSample = target.halftone ? 1 : 8;
        if constexpr (requires { r.ProofSettings.Separations; })
            r.ProofSettings.Separations = target.halftone ? 4 : 0xFFFFFFFFu;
        if constexpr (requires { r.ProofSettings.ResolutionWidth; }) {
            r.ProofSettings.ResolutionWidth = -1.0;
            r.ProofSettings.ResolutionHeight = -1.0;
        }
        r.ColorSettings.Workflow = TAVRIN_WORKFLOW_NOT_CALIBRATED;
        r.ColorSettings.MediaConfigGuid = target.media;
        r.ImpositionSettings.Workstyle = TAVRIN_WORKSTYLE_NONE;
        return r;
    }

  private:
    std::u16string m_proofer;
    std::u16string m_name;
};

// The built-in lab with proofs that print in 300 ms and the store on.
sim::SimConfig QuickLab(const std::string& store);
// The proofer config of a controller in a lab (test failure and a dummy when missing).
sim::ProoferConfig& ProoferIn(sim::SimConfig& config, const std::string& proofer);

class ProofHostTest : public host_test::SimHostTest {
  protected:
    void SetUp() override;

    // SimHostTest's, with the threads named (see kLibraryThreadName).
    void StartSim(const sim::SimConfig& config);
    void StartSim() { StartSim(QuickLab(m_store.path())); }
    // SimHostTest's, with the threads named, and RetryDelay 200 ms unless set.
    tavrin_test::LibraryHost& Load(const Settings& settings = {});
    tavrin_test::LibraryHost& Initialize(const Settings& settings = {});
    tavrin_test::LibraryHost& Host() { return *m_host; }
    // Sets one text setting and waits until the library has taken or refused it (its change
    // or refusal line; each value once per test).
    void ChangeSetting(const std::u16string& name, const std::u16string& value);

    // The proofer's first media configuration and default layout (API version 3 or later
    // selected).
    Target TargetOf(const std::string& proofer);
    // A version-10 request for the proofer (its first media configuration, default layout).
    TAVRIN_RESULT Create(const std::string& proofer, uint32_t width, uint32_t height,
                         TAVRIN_HPROOF& out);
    TAVRIN_HPROOF CreateOrFail(const std::string& proofer, uint32_t width, uint32_t height);
    // Hands the raster over in bands of `bandRows` (halftone: after StartSeparation).
    TAVRIN_RESULT SendRaster(TAVRIN_HPROOF proof, const Raster& raster, uint32_t bandRows = 16);
    TAVRIN_GUID ProofGuid(TAVRIN_HPROOF proof);

    // The error code of a result and the library's text for it (fetched once).
    std::string Text(TAVRIN_RESULT result);
    // "code: text", for checks that name both.
    std::string Describe(TAVRIN_RESULT result);

    // The proof the simulator received under that GUID (a test failure when none).
    sim::ReceivedProof Received(const TAVRIN_GUID& guid);
    bool WaitForProof(const TAVRIN_GUID& guid, sim::ProofOutcome outcome,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A fault rule on one proofer of the lab.
    void AddFault(const std::string& proofer, const std::string& exchange, sim::FaultKind kind,
                  int count = -1, int packets = 1, std::string text = "");

    // Waits until no more than `count` threads carry the library's name (false after two
    // seconds).
    static bool WaitForLibraryThreads(size_t count);

    tavrin_test::TempDir m_store;
};

// Calls an export of the test's host: CALL(Initialize)().
#define CALL(name) TAVRIN(Host(), name)

}  // namespace prooftest

#endif
