// A host against the simulator's fault switches: every failure of the compatibility request,
// of a monitor's first capabilities request and of a phantom proofer's exchanges reaches the
// host as a failure with its code within its time-out (plus a second), leaves nothing behind
// (no monitor, no list entry), and the next call after the fault is cleared succeeds. Also:
// failed CSD queries are tried again, one slow proofer holds up no other, callers of one
// name share one creation, and a controller that never answered is searched by each name's
// own ports.
#if __has_include("Simulator.h")

#include "host/SimHostTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace host_test;

namespace {

constexpr uint32_t kShortMs = 1000;
constexpr uint32_t kLongMs = 2000;
constexpr uint32_t kRetryDelayMs = 500;

const std::string kLab = "Sim Lab 17";

using Clock = std::chrono::steady_clock;

uint32_t ElapsedMs(Clock::time_point in_start) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - in_start).count());
}

class FaultHostTest : public SimHostTest {
  protected:
    // The library with short time-outs, discovery reported to the callbacks and the CSD
    // failures logged; then waits until `in_sKnown` is reported (empty: nothing) and until
    // discovery has had its time (the first list waits for it; the calls measured later
    // must not).
    void Start(const std::string& in_sKnown, uint32_t in_nShortMs = kShortMs,
               uint32_t in_nLongMs = kLongMs, uint32_t in_nRetryDelayMs = kRetryDelayMs) {
        Settings settings;
        settings.numbers[u"TAVRINTimeoutShort"] = in_nShortMs;
        settings.numbers[u"TAVRINTimeoutLong"] = in_nLongMs;
        settings.numbers[u"RetryDelay"] = in_nRetryDelayMs;
        settings.numbers[u"DiscoveryDisabled"] = 0;
        settings.numbers[u"LogDiscovery"] = 1;
        Initialize(settings);
        InstallCallbacks();
        if (!in_sKnown.empty()) {
            ASSERT_TRUE(m_calls.WaitFor('c', in_sKnown)) << in_sKnown;
        }
        (void)List(0);
    }

    // TAVRIN_GetProoferCapabilities: its code and, on success, what the record says.
    struct Caps {
        uint32_t code = 0;
        std::string fullName;
        std::string product;
        uint32_t mediaConfigurations = 0;
        uint32_t layouts = 0;
        bool nilDefaultLayout = false;
    };
    Caps Ask(const std::string& in_sName) {
        const CapabilitiesResult result = Capabilities(in_sName);
        Caps caps;
        caps.code = result.code;
        if (result.code != 0 || !result.caps)
            return caps;
        caps.fullName = N(result.caps->v3.fullName);
        caps.product = N(result.caps->v3.product);
        caps.mediaConfigurations = result.caps->v3.nMediaConfigurations;
        caps.layouts = result.caps->v3.nLayouts;
        const TAVRIN_GUID nil{};
        caps.nilDefaultLayout = std::memcmp(&result.caps->v3.defaultLayout, &nil, sizeof nil) == 0;
        EXPECT_EQ(TAVRIN(*m_host, ReleaseProoferCapabilities)(result.caps), 0u);
        return caps;
    }
};

// ---- The fault table ----------------------------------------------------------------------

// How long a failure may take: at once, or the time-out of its exchange, plus a second.
enum class Bound { kAtOnce, kShort, kLong };

uint32_t BoundMs(Bound in_bound) {
    switch (in_bound) {
        case Bound::kAtOnce:
            return 1000;
        case Bound::kShort:
            return kShortMs + 1000;
        case Bound::kLong:
            return kLongMs + 1000;
    }
    return 0;
}

struct FaultCase {
    const char* label;
    std::string proofer;   // the name the host asks for
    std::string fullName;  // the name its record carries once the fault is cleared
    sim::FaultTarget target;
    std::string exchange;
    sim::FaultKind kind;
    int skip;  // exchanges of that kind let through first (1: the compatibility request)
    uint32_t code;
    Bound bound;
};

std::ostream& operator<<(std::ostream& io_out, const FaultCase& in_case) {
    return io_out << in_case.label;
}

// A connection that is closed or sends what cannot be read fails its waiter only when the
// request's time-out ("TAVRINTimeoutShort") has passed, until a waiter is woken by the end of
// its connection's receive thread: these cases are bounded by that time-out for now.
const Bound kBroken = Bound::kShort;

const sim::FaultTarget kContoneTarget{kLab, "Contone", false};
const sim::FaultTarget kSoloTarget{kSolo16, "", false};
const sim::FaultTarget kPhantomTarget{kLab, kPhantom, true};
const sim::FaultTarget kLabTarget{kLab, "", false};

using sim::FaultKind;

const std::vector<FaultCase> kFaultCases = {
    // The compatibility request: only a capabilities document decides the protocol.
    {"ProbeNoAnswer", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kNoAnswer, 0,
     1020, Bound::kShort},
    {"ProbeLate", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kDelay, 0, 1020,
     Bound::kShort},
    {"ProbeError", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kError, 0, 1021,
     Bound::kAtOnce},
    {"ProbeBusy", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kBusy, 0, 1021,
     Bound::kAtOnce},
    {"ProbeClose", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kClose, 0, 1010,
     kBroken},
    {"ProbeMalformed", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kMalformed, 0,
     1014, kBroken},
    {"ProbeDoctype", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kDoctype, 0,
     1014, kBroken},
    {"ProbeWrongKey", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kWrongKey, 0,
     1020, Bound::kShort},
    {"ProbePartialHeader", kContone, kContone, kContoneTarget, "capabilities",
     FaultKind::kPartialHeader, 0, 1020, Bound::kShort},
    {"ProbeHugeLength", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kHugeLength,
     0, 1013, kBroken},
    // The new monitor's first capabilities request (the compatibility request passed).
    {"CapabilitiesNoAnswer", kContone, kContone, kContoneTarget, "capabilities",
     FaultKind::kNoAnswer, 1, 1020, Bound::kLong},
    {"CapabilitiesError", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kError, 1,
     1021, Bound::kAtOnce},
    {"CapabilitiesBusy", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kBusy, 1,
     1021, Bound::kAtOnce},
    {"CapabilitiesClose", kContone, kContone, kContoneTarget, "capabilities", FaultKind::kClose, 1,
     1010, kBroken},
    {"CapabilitiesMalformed", kContone, kContone, kContoneTarget, "capabilities",
     FaultKind::kMalformed, 1, 1014, kBroken},
    {"CapabilitiesWrongKey", kContone, kContone, kContoneTarget, "capabilities",
     FaultKind::kWrongKey, 1, 1020, Bound::kLong},
    // A protocol-16 proofer's first workflow description.
    {"Protocol16Error", kSolo16, kSolo16, kSoloTarget, "capabilities", FaultKind::kError, 1, 1021,
     Bound::kAtOnce},
    {"Protocol16Busy", kSolo16, kSolo16, kSoloTarget, "capabilities", FaultKind::kBusy, 1, 1021,
     Bound::kAtOnce},
    {"Protocol16NoAnswer", kSolo16, kSolo16, kSoloTarget, "capabilities", FaultKind::kNoAnswer, 1,
     1020, Bound::kLong},
    // A phantom proofer: its monitor's version check and its capabilities request.
    {"PhantomCapabilitiesError", kPhantom, kPhantom, kPhantomTarget, "getProoferCapabilities",
     FaultKind::kError, 0, 1021, Bound::kAtOnce},
    {"PhantomCapabilitiesNoAnswer", kPhantom, kPhantom, kPhantomTarget, "getProoferCapabilities",
     FaultKind::kNoAnswer, 0, 1020, Bound::kLong},
    {"PhantomCapabilitiesClose", kPhantom, kPhantom, kPhantomTarget, "getProoferCapabilities",
     FaultKind::kClose, 0, 1010, kBroken},
    {"PhantomVersionCheckError", kPhantom, kPhantom, kLabTarget, "versionCheck", FaultKind::kError,
     0, 1033, Bound::kAtOnce},
    // The check waits as long as the start does ("TAVRINTimeoutLong"): the start's time-out.
    {"PhantomVersionCheckNoAnswer", kPhantom, kPhantom, kLabTarget, "versionCheck",
     FaultKind::kNoAnswer, 0, 1020, Bound::kLong},
};

class FaultTableTest : public FaultHostTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTableTest, FailsWithItsCodeInTimeAndTheNextCallSucceeds) {
    const FaultCase& c = GetParam();
    StartSim();
    // The phantom proofer is listed once the controller's CSD service has been asked.
    Start(kPhantom);
    ASSERT_TRUE(m_calls.WaitFor('c', kSolo16));
    const Names listed = List(2);

    sim::FaultRule rule;
    rule.exchange = c.exchange;
    rule.fault.kind = c.kind;
    rule.fault.delayMs = static_cast<int>(kShortMs + 500);
    rule.skip = c.skip;
    rule.count = 1;
    m_sim->AddFault(c.target, rule);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Ask(c.proofer).code, c.code);
    EXPECT_LE(ElapsedMs(start), BoundMs(c.bound));
    // Nothing is left behind: no record under another name, no monitor in the list.
    EXPECT_EQ(List(2), listed);

    m_sim->ClearFaults();
    const Caps caps = Ask(c.proofer);
    ASSERT_EQ(caps.code, 0u);
    EXPECT_EQ(caps.fullName, c.fullName);
    EXPECT_GT(caps.mediaConfigurations, 0u);
    EXPECT_EQ(List(2), listed);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTableTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& in_info) {
                             return std::string(in_info.param.label);
                         });

// ---- The controllers' CSD service ---------------------------------------------------------

struct CsdCase {
    const char* label;
    std::string exchange;  // "versionCheck" or "listPhantomProofers"
    FaultKind kind;
    std::string logged;  // the failure's line
    Bound bound;
};

std::ostream& operator<<(std::ostream& io_out, const CsdCase& in_case) {
    return io_out << in_case.label;
}

const std::vector<CsdCase> kCsdCases = {
    {"VersionCheckError", "versionCheck", FaultKind::kError,
     "Protocol version check failed with error Simulated error", Bound::kAtOnce},
    {"VersionCheckNoAnswer", "versionCheck", FaultKind::kNoAnswer,
     "No Response from Protocol version check", Bound::kLong},
    {"VersionCheckMalformed", "versionCheck", FaultKind::kMalformed, "Protocol version check",
     Bound::kLong},
    {"ListError", "listPhantomProofers", FaultKind::kError,
     "List Proofers failed with error Simulated error", Bound::kAtOnce},
    {"ListNoAnswer", "listPhantomProofers", FaultKind::kNoAnswer, "No Response from List Proofers",
     Bound::kLong},
    {"ListClose", "listPhantomProofers", FaultKind::kClose, "List Proofers", Bound::kLong},
};

class CsdFaultTest : public FaultHostTest, public ::testing::WithParamInterface<CsdCase> {};

TEST_P(CsdFaultTest, AFailedQueryIsTriedAgainAfterTheRetryDelay) {
    const CsdCase& c = GetParam();
    StartSim();
    sim::FaultRule rule;
    rule.exchange = c.exchange;
    rule.fault.kind = c.kind;
    m_sim->AddFault(kLabTarget, rule);
    Start(kContone);
    // The first query runs once the controller's response is in.
    EXPECT_TRUE(m_log.WaitFor(c.logged, std::chrono::milliseconds(BoundMs(c.bound))));
    EXPECT_EQ(Ask(kPhantom).code, 1003u);
    EXPECT_EQ(List(1), Names{});

    // Tried again (after "RetryDelay", or on a discovery response) until it goes through.
    m_sim->ClearFaults();
    EXPECT_TRUE(m_calls.WaitFor('c', kPhantom, 1,
                                std::chrono::milliseconds(kLongMs + kRetryDelayMs + 2000)));
    EXPECT_EQ(List(1), Names{kPhantom});
    EXPECT_EQ(Ask(kPhantom).code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Csd, CsdFaultTest, ::testing::ValuesIn(kCsdCases),
                         [](const ::testing::TestParamInfo<CsdCase>& in_info) {
                             return std::string(in_info.param.label);
                         });

// ---- The protocol-17 identifiers ----------------------------------------------------------

TEST_F(FaultHostTest, AProoferThatKnowsOnlyTheOlderIdentifierIsMonitoredAtOnce) {
    sim::SimConfig config = sim::BuiltInLab();
    config.controllers[0].proofers[0].acceptsNewerIdentifier = false;
    StartSim(config);
    // A start that waited for a second capabilities request would need this long time-out.
    Start(kContone, kShortMs, 20000);
    const Clock::time_point start = Clock::now();
    const Caps caps = Ask(kContone);
    ASSERT_EQ(caps.code, 0u);
    EXPECT_LE(ElapsedMs(start), kShortMs);
    EXPECT_EQ(caps.fullName, kContone);
    EXPECT_EQ(caps.product, "Tollmere 24");
    EXPECT_EQ(caps.mediaConfigurations, 2u);
    // The compatibility request, the request with the newer identifier, then the older one.
    EXPECT_EQ(m_simLines.Count("protocol-17 capabilities"), 3u);
    // The monitor stays: the next call is answered without asking again.
    EXPECT_EQ(Ask(kContone).code, 0u);
    EXPECT_EQ(m_simLines.Count("protocol-17 capabilities"), 3u);
}

// ---- Optional parts of a capabilities answer ----------------------------------------------

TEST_F(FaultHostTest, AnEmptyLayoutsSectionWithoutDefaultGivesTheNilDefaultLayout) {
    sim::SimConfig config = sim::BuiltInLab();
    for (sim::ProoferConfig* proofer :
         {&config.controllers[0].proofers[0], &config.controllers[1].proofers[0]}) {
        proofer->capabilities.layouts = std::vector<sim::CapabilityEntry>{};
        proofer->capabilities.defaultLayout.reset();
    }
    StartSim(config);
    Start(kContone);
    for (const std::string& name : {kContone, kSolo16}) {
        SCOPED_TRACE(name);
        const Caps caps = Ask(name);
        ASSERT_EQ(caps.code, 0u);
        EXPECT_EQ(caps.layouts, 0u);
        EXPECT_TRUE(caps.nilDefaultLayout);
        EXPECT_GT(caps.mediaConfigurations, 0u);
    }
    // The monitor goes on: a pushed change (still without layouts) is taken.
    const size_t nReported = m_calls.Count('c', kContone);
    sim::Capabilities update;
    update.mediaConfigurations = config.controllers[0].proofers[0].capabilities.mediaConfigurations;
    update.mediaConfigurations->resize(1);
    m_sim->SetCapabilities(kLab, "Contone", update);
    ASSERT_TRUE(m_calls.WaitFor('c', kContone, nReported + 1, 10s));
    EXPECT_EQ(Ask(kContone).mediaConfigurations, 1u);
}

// ---- No waiting for nothing ---------------------------------------------------------------

TEST_F(FaultHostTest, ASilentProoferHoldsUpNoOtherCall) {
    StartSim();
    Start(kPhantom, 5000, 10000);
    ASSERT_EQ(StartMonitor(kContone), 0u);
    m_sim->AddFault({kLab, "Halftone", false}, {"capabilities", {FaultKind::kNoAnswer}});
    auto silent = std::async(std::launch::async, [this] { return Ask(kHalftone).code; });
    // Its compatibility request is waiting for an answer that does not come.
    ASSERT_TRUE(m_simLines.WaitFor("[fault noAnswer]", 1, 10s));
    // Meanwhile: a monitor that exists, a new one on another controller, a phantom proofer.
    EXPECT_EQ(Ask(kContone).fullName, kContone);
    EXPECT_EQ(Ask(kSolo16).fullName, kSolo16);
    EXPECT_EQ(Ask(kPhantom).fullName, kPhantom);
    EXPECT_EQ(silent.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(silent.get(), 1020u);
}

TEST_F(FaultHostTest, CallersOfOneNameShareOneCreation) {
    StartSim();
    Start(kContone, 5000, 10000);
    // The compatibility request is answered late: every caller comes while it waits.
    sim::FaultRule late{"capabilities", {FaultKind::kDelay}, 0, 1};
    late.fault.delayMs = 1500;
    m_sim->AddFault({kLab, "Contone", false}, late);
    std::vector<std::future<Caps>> callers;
    for (int i = 0; i < 4; ++i)
        callers.push_back(std::async(std::launch::async, [this] { return Ask(kContone); }));
    for (std::future<Caps>& caller : callers) {
        const Caps caps = caller.get();
        EXPECT_EQ(caps.code, 0u);
        EXPECT_EQ(caps.fullName, kContone);
    }
    // One compatibility request and one capabilities request, for all four.
    EXPECT_EQ(m_simLines.Count("protocol-17 capabilities"), 2u);
    EXPECT_EQ(List(0), (Names{kContone, kHalftone, kSolo16}));
}

// ---- A controller that never answered -----------------------------------------------------

TEST_F(FaultHostTest, AControllerThatNeverAnsweredIsSearchedByEachNamesOwnPorts) {
    sim::SimConfig config = sim::BuiltInLab();
    sim::ControllerConfig quiet = config.controllers[0];
    quiet.name = "Quiet Lab";
    quiet.mac = "02-00-5E-10-00-09";
    quiet.address = "127.0.0.3";
    quiet.csdPort = 0;
    quiet.announce = false;
    quiet.phantoms.clear();
    quiet.faults = {{"discovery", {FaultKind::kNoAnswer}},
                    {"unicastDiscovery", {FaultKind::kNoAnswer}}};
    quiet.proofers.resize(1);
    for (const auto& [name, port] :
         std::vector<std::pair<std::string, int>>{{"P2", 30210}, {"P3", 30212}, {"P4", 30250}}) {
        sim::ProoferConfig proofer = quiet.proofers[0];
        proofer.name = name;
        proofer.dfePort = port;
        proofer.uiPort = port + 1;
        quiet.proofers.push_back(proofer);
    }
    config.controllers = {quiet};
    StartSim(config);
    Start("");
    EXPECT_EQ(StartMonitor("127.0.0.3#3"), 0u);
    EXPECT_EQ(StartMonitor("127.0.0.3:30250"), 0u);
    EXPECT_EQ(Ask("127.0.0.3#3").fullName, "Quiet Lab/P3");
    EXPECT_EQ(Ask("127.0.0.3:30250").fullName, "Quiet Lab/P4");
    EXPECT_EQ(List(0), (Names{"Quiet Lab/P3", "Quiet Lab/P4"}));
}

// ---- The controllers' CSD queries ---------------------------------------------------------

TEST_F(FaultHostTest, ANewControllerIsQueriedOnce) {
    StartSim();
    Start(kPhantom);
    EXPECT_EQ(m_simLines.Count("versionCheck"), 1u);
    EXPECT_EQ(m_simLines.Count("listPhantomProofers"), 1u);
    // The unchanged controller's later responses ask nothing more.
    ASSERT_TRUE(
        m_simLines.WaitFor("discovery request", m_simLines.Count("discovery request") + 2, 20s));
    EXPECT_EQ(m_simLines.Count("versionCheck"), 1u);
}

TEST_F(FaultHostTest, AFailedCsdQueryIsTriedAgainOnTheNextUnchangedResponse) {
    StartSim();
    m_sim->AddFault(kLabTarget, {"versionCheck", {FaultKind::kError}, 0, 1});
    // No retry after a delay within the test: only the controller's responses.
    Start(kContone, kShortMs, kLongMs, 600000);
    ASSERT_TRUE(m_log.WaitFor("Protocol version check failed with error Simulated error"));
    m_sim->Announce(kLab);  // the same record once more (or discovery's next request)
    EXPECT_TRUE(m_calls.WaitFor('c', kPhantom, 1, 10s));
    EXPECT_EQ(m_simLines.Count("versionCheck"), 2u);
}

TEST_F(FaultHostTest, AFailedCsdQueryIsTriedAgainAfterTheRetryDelayAlone) {
    StartSim();
    m_sim->AddFault(kLabTarget, {"versionCheck", {FaultKind::kError}, 0, 1});
    // The controller answers the first discovery request only: nothing but the delay can
    // bring the second query.
    m_sim->AddFault(kLabTarget, {"discovery", {FaultKind::kNoAnswer}, 1, -1});
    for (const char* exchange : {"unicastDiscovery", "announcement"})
        m_sim->AddFault(kLabTarget, {exchange, {FaultKind::kNoAnswer}});
    Start(kContone, kShortMs, kLongMs, 3000);
    ASSERT_TRUE(m_log.WaitFor("Protocol version check failed with error Simulated error"));
    EXPECT_TRUE(m_calls.WaitFor('c', kPhantom, 1, 10s));
    EXPECT_EQ(m_simLines.Count("versionCheck"), 2u);
}

}  // namespace

#endif  // __has_include("Simulator.h")
