/*
 * Supplies the proof tests with repeatable images, a fast simulated lab and short wrappers around
 * the library's exports. A test starts the simulator, initialises the library, creates a proof,
 * sends a raster in bands and ends it; the proof's GUID then finds what the simulator received.
 * The calling thread is renamed around each start, because new threads inherit its name and are
 * later counted by it. Most wrappers report a failure and go on, so callers must be ready for null
 * handles and empty records.
 */
#include "host/ProofHost.h"

#ifdef TAVRIN_SIM_RECEIVES_PROOFS

#include <dirent.h>

#include <pthread.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "common/NetNamespace.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace prooftest {

using namespace std::chrono_literals;

// The simulator keeps the GUIDs of its proofs in this form, so Received and WaitForProof compare
// texts and not structures.
std::string GuidText(const TAVRIN_GUID& guid) {
    return plat::Utf16ToUtf8(plat::GuidToString(guid));
}

namespace {

// A value that depends on every input, so that a moved or swapped byte shows.
uint8_t Noise(uint32_t seed, uint32_t a, uint32_t b, uint32_t c) {
    // Each input has its own multiplier, so exchanging x and y gives another value. The arithmetic
    // is unsigned and wraps by definition, so equal inputs give the same byte in any run.
    uint32_t h = seed * 0x9E3779B1u ^ a * 0x85EBCA77u ^ b * 0xC2B2AE3Du ^ c * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<uint8_t>(h >> 7);
}

}  // namespace

// Each row holds its four planes one after the other. At width 96, pixel 5 of plane 2 in row 1
// lies at (1 * 4 + 2) * 96 + 5 = 581.
Raster Raster::Contone(uint32_t width, uint32_t height, uint32_t seed) {
    Raster r;
    r.width = width;
    r.height = height;
    // Starting with a size_t makes the whole product 64 bits wide on a 64-bit platform; in
    // uint32_t a large image would wrap.
    r.bytes.resize(size_t{4} * width * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t x = 0; x < width; ++x)
                r.bytes[(size_t{y} * 4 + k) * width + x] = Noise(seed, x, y, k);
    return r;
}

Raster Raster::Separation(uint32_t width, uint32_t height, uint32_t seed) {
    Raster r;
    r.width = width;
    r.height = height;
    r.oneBit = true;
    // Width and oneBit are set before RowStride is asked, since the stride follows from the
    // raster's format. The noise fills whole bytes, including any bits behind the last pixel of a
    // row.
    r.bytes.resize(size_t{r.RowStride()} * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < r.RowStride(); ++i)
            r.bytes[size_t{y} * r.RowStride() + i] = Noise(seed, i, y, 9);
    return r;
}

// Gives a view, not a copy: the raster must outlive the call that uses it. The range is not
// checked, so first + count must stay within the height.
ImageData Raster::Band(uint32_t first, uint32_t count) const {
    ImageData data{};
    data.pData = bytes.data() + size_t{first} * RowStride();
    data.nWidth = width;
    data.nRows = count;
    data.nRowStride = RowStride();
    // The distance from one plane to the next within a row: width bytes for contone. A separation
    // has a single plane, which takes the whole row.
    data.nPlaneStride = oneBit ? RowStride() : width;
    return data;
}

// The pixels as the simulator stores them, with the four values of a pixel side by side. At width
// 16, pixel 5 of row 1 in plane 2 moves from byte (4 + 2) * 16 + 5 = 101 to (16 + 5) * 4 + 2 = 86.
std::vector<uint8_t> Raster::Stored() const {
    if (oneBit)
        return bytes;
    std::vector<uint8_t> pixels(bytes.size());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t x = 0; x < width; ++x)
                pixels[(size_t{y} * width + x) * 4 + k] = bytes[(size_t{y} * 4 + k) * width + x];
    return pixels;
}

// Linux takes at most 15 characters; a longer name is refused and the old one stays, which would
// spoil the counts of ThreadCount.
void NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// Asks the kernel, so it also sees threads the tests hold no handle to. The calling thread is
// counted too if it bears the name. An unreadable directory gives 0.
size_t ThreadCount(const std::string& name) {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            // A thread can end between the listing and this open. The read then yields an empty
            // text, which matches no real name.
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            std::getline(comm, text);
            count += text == name;
        }
        closedir(dir);
    }
    return count;
}

// The shortened print time lets a test wait for the printed state without slowing the run.
sim::SimConfig QuickLab(const std::string& store) {
    sim::SimConfig config = sim::BuiltInLab();
    config.store = store;
    for (sim::ControllerConfig& controller : config.controllers)
        for (sim::ProoferConfig& proofer : controller.proofers)
            proofer.printMs = 300;
    return config;
}

// Returns a reference into the caller's config, so a test can adjust the proofer in place. The
// name has the form "controller/proofer".
sim::ProoferConfig& ProoferIn(sim::SimConfig& config, const std::string& proofer) {
    for (sim::ControllerConfig& controller : config.controllers)
        for (sim::ProoferConfig& p : controller.proofers)
            if (controller.name + "/" + p.name == proofer)
                return p;
    ADD_FAILURE() << "no proofer " << proofer << " in the lab";
    // Static, so the reference stays valid after the failure has been recorded.
    static sim::ProoferConfig s_none;
    return s_none;
}

// The name is set again for each test, since an earlier one may have left the thread with another.
void ProofHostTest::SetUp() {
    SimHostTest::SetUp();
    NameThisThread(kLibraryThreadName);
}

void ProofHostTest::StartSim(const sim::SimConfig& config) {
    // The simulator's threads take the name of the thread that starts them.
    NameThisThread(kSimThreadName);
    SimHostTest::StartSim(config);
    NameThisThread(kLibraryThreadName);
}

tavrin_test::LibraryHost& ProofHostTest::Load(const Settings& settings) {
    Settings withRetries = settings;
    // emplace does not replace an existing entry, so a RetryDelay chosen by the test wins over
    // this one.
    withRetries.numbers.emplace(u"RetryDelay", 200);
    // The threads of the library's load-to-unload lifetime (its settings monitor) start
    // with the first export call, in SimHostTest::Load.
    NameThisThread(kLoadThreadName);
    tavrin_test::LibraryHost& host = SimHostTest::Load(withRetries);
    NameThisThread(kLibraryThreadName);
    return host;
}

tavrin_test::LibraryHost& ProofHostTest::Initialize(const Settings& settings) {
    tavrin_test::LibraryHost& host = Load(settings);
    EXPECT_EQ(CALL(Initialize)(), 0u);
    return host;
}

// Returns only when the log shows the library's reaction, so callers can rely on it at once. A
// failed ASSERT leaves this function but not the calling test.
void ProofHostTest::ChangeSetting(const std::u16string& name, const std::u16string& value) {
    plat::CRegKey key;
    ASSERT_EQ(key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
    // "<name> changed from '<old>' to '<new>'", or for a value the setting does not take
    // 'Setting "<name>": the stored value "<new>" is not one of ...'. A write that comes while
    // the library's settings monitor is still busy with the previous one is seen only with
    // the next write, so the value is written again until its line comes.
    const std::string text = plat::Utf16ToUtf8(value);
    const std::string refused =
        "Setting \"" + plat::Utf16ToUtf8(name) + "\": the stored value \"" + text + "\"";
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_EQ(key.SetString(name, value), plat::ERROR_SUCCESS);
        // The wait for an accepted value comes first, so a refused one costs the full two seconds
        // before its line is looked for. Five attempts give up after about ten seconds.
        if (m_log.WaitFor("' to '" + text + "'", 2s) || m_log.WaitFor(refused, 0ms))
            return;
    }
    FAIL() << "the library did not take " << plat::Utf16ToUtf8(name);
}

// Takes the first medium and the default layout, which is enough for a valid request. Without
// capabilities the failure is recorded and an empty target returned.
Target ProofHostTest::TargetOf(const std::string& proofer) {
    Target target;
    ProoferCapabilities* caps = nullptr;
    const std::u16string name = W(proofer);
    const TAVRIN_RESULT r = CALL(GetProoferCapabilities)(name.c_str(), &caps);
    EXPECT_EQ(r, 0u) << proofer << ": " << Text(r);
    if (!caps)
        return target;
    // (Read while version 3 or later is selected: the v3 layout.)
    const ProoferCapabilities3& c = caps->v3;
    if (c.nMediaConfigurations > 0)
        target.media = c.pMediaConfigurations[0].guid;
    target.layout = c.defaultLayout;
    target.halftone = plat::Utf16ToUtf8(c.prooferType) == "HALFTONE";
    // Released last: c points into this memory, and what the target needs has been copied out by
    // now.
    EXPECT_EQ(CALL(ReleaseProoferCapabilities)(caps), 0u);
    return target;
}

// Queries the proofer on each call, so the library must be initialised. The record is that of
// versions 9 and 10; with an older version selected the caller has to build its own.
TAVRIN_RESULT ProofHostTest::Create(const std::string& proofer, uint32_t width, uint32_t height,
                                    TAVRIN_HPROOF& out) {
    const Target target = TargetOf(proofer);
    const RequestTexts texts(proofer, "test proof");
    const ProofRequest9 request = texts.Make<ProofRequest9>(target, width, height);
    return CALL(CreateProofRequest)(&request, &out);
}

// A failed create is recorded but does not stop the test; the null handle returned lets the caller
// decide.
TAVRIN_HPROOF ProofHostTest::CreateOrFail(const std::string& proofer, uint32_t width,
                                          uint32_t height) {
    TAVRIN_HPROOF proof = nullptr;
    const TAVRIN_RESULT r = Create(proofer, width, height, proof);
    EXPECT_EQ(r, 0u) << Describe(r);
    return proof;
}

// Stops at the first refused band, with the earlier ones already sent. bandRows must not be 0, or
// the loop would never advance.
TAVRIN_RESULT ProofHostTest::SendRaster(TAVRIN_HPROOF proof, const Raster& raster,
                                        uint32_t bandRows) {
    for (uint32_t y = 0; y < raster.height; y += bandRows) {
        // The last band is cut to the rows left: 20 rows in bands of 7 go as 7, 7 and 6.
        const ImageData band = raster.Band(y, std::min(bandRows, raster.height - y));
        const TAVRIN_RESULT r = CALL(SendImageData)(proof, &band);
        if (r != 0)
            return r;
    }
    return 0;
}

// On failure the GUID stays all zeros, and the failure is recorded here, not at the caller.
TAVRIN_GUID ProofHostTest::ProofGuid(TAVRIN_HPROOF proof) {
    TAVRIN_GUID guid{};
    const TAVRIN_RESULT r = CALL(GetProofGUID)(proof, &guid);
    EXPECT_EQ(r, 0u) << Describe(r);
    return guid;
}

// Code 0 gets a fixed word, so MessageOf is asked only about errors.
std::string ProofHostTest::Text(TAVRIN_RESULT result) {
    return result == 0 ? "success" : MessageOf(result);
}

std::string ProofHostTest::Describe(TAVRIN_RESULT result) {
    return std::to_string(TAVRIN_ERROR_CODE(result)) + ": " + Text(result);
}

// Waits for nothing: call WaitForProof first, or a proof still under way may be missing or
// incomplete.
sim::ReceivedProof ProofHostTest::Received(const TAVRIN_GUID& guid) {
    const std::string text = GuidText(guid);
    for (const sim::ReceivedProof& proof : m_sim->ReceivedProofs()) {
        if (proof.guid == text)
            return proof;
    }
    ADD_FAILURE() << "the simulator has no proof " << text;
    return {};
}

bool ProofHostTest::WaitForProof(const TAVRIN_GUID& guid, sim::ProofOutcome outcome,
                                 std::chrono::milliseconds timeout) {
    return m_sim->WaitForProof(GuidText(guid), outcome, timeout);
}

// The count says how often the rule applies; the kind, packets and text describe the fault itself.
void ProofHostTest::AddFault(const std::string& proofer, const std::string& exchange,
                             sim::FaultKind kind, int count, int packets, std::string text) {
    sim::FaultRule rule;
    rule.exchange = exchange;
    rule.fault.kind = kind;
    rule.fault.packets = packets;
    rule.fault.text = std::move(text);
    rule.count = count;
    // "Sim Lab 17/Contone" becomes "Sim Lab 17" and "Contone". Without a slash find gives npos,
    // and npos + 1 wraps to 0, so both parts are the whole name.
    const size_t slash = proofer.find('/');
    m_sim->AddFault({proofer.substr(0, slash), proofer.substr(slash + 1)}, rule);
}

// The test's own thread normally bears this name as well, so a count of 1 means that the library
// has none left.
bool ProofHostTest::WaitForLibraryThreads(size_t count) {
    // Threads leave no event behind once they are gone: look again until they are.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (ThreadCount(kLibraryThreadName) > count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace prooftest

#endif
