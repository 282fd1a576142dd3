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

#include <algorithm>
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

Names Sorted(Names in_names) {
    std::sort(in_names.begin(), in_names.end());
    return in_names;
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

// What a case spoils: a protocol-17 proofer or a phantom proofer of its own (so that no
// monitor of an earlier case answers for it), or the one protocol-16 controller.
enum class Subject { kProofer17, kPhantom, kProtocol16 };

struct FaultCase {
    const char* label;
    Subject subject;
    std::string exchange;
    sim::FaultKind kind;
    int skip;  // exchanges of that kind let through first (1: the compatibility request)
    uint32_t code;
    Bound bound;
    bool controllerRule = false;  // the rule is the controller's (its CSD requests)
};

// Cases run one after another in one library, each on its own subject.
struct FaultGroup {
    const char* label;
    std::vector<FaultCase> cases;
};

std::ostream& operator<<(std::ostream& io_out, const FaultGroup& in_group) {
    return io_out << in_group.label;
}

// A connection that is closed or sends what cannot be read fails its waiter at once.
const Bound kBroken = Bound::kAtOnce;

const sim::FaultTarget kLabTarget{kLab, "", false};

using sim::FaultKind;

const std::vector<FaultGroup> kFaultGroups = {
    // The compatibility request: only a capabilities document decides the protocol.
    {"CompatibilityRequest",
     {
         {"NoAnswer", Subject::kProofer17, "capabilities", FaultKind::kNoAnswer, 0, 1020,
          Bound::kShort},
         {"Late", Subject::kProofer17, "capabilities", FaultKind::kDelay, 0, 1020, Bound::kShort},
         {"Error", Subject::kProofer17, "capabilities", FaultKind::kError, 0, 1021, Bound::kAtOnce},
         {"Busy", Subject::kProofer17, "capabilities", FaultKind::kBusy, 0, 1021, Bound::kAtOnce},
         {"Close", Subject::kProofer17, "capabilities", FaultKind::kClose, 0, 1010, kBroken},
         {"Malformed", Subject::kProofer17, "capabilities", FaultKind::kMalformed, 0, 1014,
          kBroken},
         {"Doctype", Subject::kProofer17, "capabilities", FaultKind::kDoctype, 0, 1014, kBroken},
         {"WrongKey", Subject::kProofer17, "capabilities", FaultKind::kWrongKey, 0, 1020,
          Bound::kShort},
         {"PartialHeader", Subject::kProofer17, "capabilities", FaultKind::kPartialHeader, 0, 1020,
          Bound::kShort},
         {"HugeLength", Subject::kProofer17, "capabilities", FaultKind::kHugeLength, 0, 1013,
          kBroken},
     }},
    // The new monitor's first capabilities request (the compatibility request passed).
    {"CapabilitiesRequest",
     {
         {"NoAnswer", Subject::kProofer17, "capabilities", FaultKind::kNoAnswer, 1, 1020,
          Bound::kLong},
         {"Error", Subject::kProofer17, "capabilities", FaultKind::kError, 1, 1021, Bound::kAtOnce},
         {"Busy", Subject::kProofer17, "capabilities", FaultKind::kBusy, 1, 1021, Bound::kAtOnce},
         {"Close", Subject::kProofer17, "capabilities", FaultKind::kClose, 1, 1010, kBroken},
         {"Malformed", Subject::kProofer17, "capabilities", FaultKind::kMalformed, 1, 1014,
          kBroken},
         {"WrongKey", Subject::kProofer17, "capabilities", FaultKind::kWrongKey, 1, 1020,
          Bound::kLong},
     }},
    // A phantom proofer: its capabilities request and its monitor's version check. (A silent
    // version check waits as long as the start does: which of the two ends first is open.)
    {"PhantomProofer",
     {
         {"CapabilitiesError", Subject::kPhantom, "getProoferCapabilities", FaultKind::kError, 0,
          1021, Bound::kAtOnce},
         {"CapabilitiesNoAnswer", Subject::kPhantom, "getProoferCapabilities", FaultKind::kNoAnswer,
          0, 1020, Bound::kLong},
         {"CapabilitiesClose", Subject::kPhantom, "getProoferCapabilities", FaultKind::kClose, 0,
          1010, kBroken},
         {"VersionCheckError", Subject::kPhantom, "versionCheck", FaultKind::kError, 0, 1033,
          Bound::kAtOnce, true},
         {"VersionCheckClose", Subject::kPhantom, "versionCheck", FaultKind::kClose, 0, 1010,
          kBroken, true},
     }},
    // The protocol-16 controller's first workflow description (one case: its monitor stays).
    {"Protocol16Error",
     {{"Error", Subject::kProtocol16, "capabilities", FaultKind::kError, 1, 1021, Bound::kAtOnce}}},
    {"Protocol16NoAnswer",
     {{"NoAnswer", Subject::kProtocol16, "capabilities", FaultKind::kNoAnswer, 1, 1020,
       Bound::kLong}}},
};

// The built-in lab and, for the cases, controllers "Fault Lab n" (on 127.0.0.10 + n, seven
// protocol-17 proofers "Case m" each) and phantom proofers "Site m/Remote" of "Sim Lab 17",
// all there from the start: a record that changed while a case runs would make the case
// depend on the order in which responses arrive.
constexpr int kProofersPerController = 7;

std::string CaseController(int in_nCase) {
    return "Fault Lab " + std::to_string((in_nCase - 1) / kProofersPerController + 1);
}

sim::SimConfig LabWithCases(int in_nCases) {
    sim::SimConfig config = sim::BuiltInLab();
    const sim::ProoferConfig proofer = config.controllers[0].proofers[0];
    const sim::PhantomConfig phantom = config.controllers[0].phantoms[0];
    for (int n = 1; n <= in_nCases; ++n) {
        const int nIndex = (n - 1) % kProofersPerController;
        if (nIndex == 0) {
            const int nController = (n - 1) / kProofersPerController + 1;
            sim::ControllerConfig controller;
            controller.name = CaseController(n);
            controller.mac = "02-00-5E-10-01-0" + std::to_string(nController);
            controller.address = "127.0.0." + std::to_string(10 + nController);
            controller.csdPort = 0;
            config.controllers.push_back(controller);
        }
        sim::ProoferConfig caseProofer = proofer;
        caseProofer.name = "Case " + std::to_string(n);
        caseProofer.dfePort = sim::kFirstDfePort + 2 * nIndex;
        caseProofer.uiPort = caseProofer.dfePort + 1;
        config.controllers.back().proofers.push_back(caseProofer);
        sim::PhantomConfig casePhantom = phantom;
        casePhantom.name = "Site " + std::to_string(n) + "/Remote";
        config.controllers[0].phantoms.push_back(casePhantom);
    }
    return config;
}

class FaultTableTest : public FaultHostTest, public ::testing::WithParamInterface<FaultGroup> {
  protected:
    // The name the host asks for and where the case's rule goes.
    struct Subjected {
        std::string name;
        sim::FaultTarget target;
    };
    static Subjected SubjectOf(Subject in_subject, int in_nCase) {
        switch (in_subject) {
            case Subject::kProofer17: {
                const std::string sController = CaseController(in_nCase);
                const std::string sProofer = "Case " + std::to_string(in_nCase);
                return {sController + "/" + sProofer, {sController, sProofer, false}};
            }
            case Subject::kPhantom: {
                const std::string sName = "Site " + std::to_string(in_nCase) + "/Remote";
                return {sName, {kLab, sName, true}};
            }
            case Subject::kProtocol16:
                return {kSolo16, {kSolo16, "", false}};
        }
        return {};
    }
};

TEST_P(FaultTableTest, EachCaseFailsWithItsCodeInTimeAndTheNextCallSucceeds) {
    const std::vector<FaultCase>& cases = GetParam().cases;
    const int nCases = static_cast<int>(cases.size());
    StartSim(LabWithCases(nCases));
    Start(kSolo16);
    for (int n = 1; n <= nCases; ++n) {
        ASSERT_TRUE(m_calls.WaitFor('c', SubjectOf(Subject::kProofer17, n).name));
        ASSERT_TRUE(m_calls.WaitFor('c', SubjectOf(Subject::kPhantom, n).name));
    }
    for (int n = 1; n <= nCases; ++n) {
        const FaultCase& c = cases[static_cast<size_t>(n - 1)];
        SCOPED_TRACE(c.label);
        const Subjected subject = SubjectOf(c.subject, n);
        const Names listed = List(2);

        sim::FaultRule rule;
        rule.exchange = c.exchange;
        rule.fault.kind = c.kind;
        rule.fault.delayMs = static_cast<int>(kShortMs + 500);
        rule.skip = c.skip;
        rule.count = 1;
        m_sim->AddFault(c.controllerRule ? kLabTarget : subject.target, rule);

        const Clock::time_point start = Clock::now();
        EXPECT_EQ(Ask(subject.name).code, c.code);
        EXPECT_LE(ElapsedMs(start), BoundMs(c.bound));
        // Nothing is left behind: no record under another name, no monitor in the list.
        EXPECT_EQ(List(2), listed);

        m_sim->ClearFaults();
        const Caps caps = Ask(subject.name);
        EXPECT_EQ(caps.code, 0u);
        EXPECT_EQ(caps.fullName, subject.name);
        EXPECT_GT(caps.mediaConfigurations, 0u);
        // The same names (a monitored proofer comes first in its controller's names).
        EXPECT_EQ(Sorted(List(2)), Sorted(listed));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTableTest, ::testing::ValuesIn(kFaultGroups),
                         [](const ::testing::TestParamInfo<FaultGroup>& in_info) {
                             return std::string(in_info.param.label);
                         });

// ---- The controllers' CSD service ---------------------------------------------------------

struct CsdCase {
    const char* label;
    std::string exchange;  // "versionCheck" or "listPhantomProofers"
    FaultKind kind;
    std::string logged;  // (part of) the failure's line
};

// One controller "Csd Lab n" per case (on 127.0.0.30 + n, with the phantom "Csd Site n/Remote"),
// its CSD service spoiled from the start; all are queried at once.
const std::vector<CsdCase> kCsdCases = {
    {"VersionCheckError", "versionCheck", FaultKind::kError,
     "Protocol version check failed with error Simulated error"},
    {"VersionCheckNoAnswer", "versionCheck", FaultKind::kNoAnswer,
     "No Response from Protocol version check"},
    {"VersionCheckMalformed", "versionCheck", FaultKind::kMalformed, "Protocol version check"},
    {"ListError", "listPhantomProofers", FaultKind::kError,
     "List Proofers failed with error Simulated error"},
    {"ListNoAnswer", "listPhantomProofers", FaultKind::kNoAnswer, "No Response from List Proofers"},
    {"ListClose", "listPhantomProofers", FaultKind::kClose, "List Proofers"},
};

std::string CsdPhantom(size_t in_nCase) {
    return "Csd Site " + std::to_string(in_nCase + 1) + "/Remote";
}

TEST_F(FaultHostTest, AFailedCsdQueryIsTriedAgainUntilItGoesThrough) {
    sim::SimConfig config = sim::BuiltInLab();
    for (size_t n = 0; n < kCsdCases.size(); ++n) {
        sim::ControllerConfig controller = config.controllers[0];
        controller.name = "Csd Lab " + std::to_string(n + 1);
        controller.mac = "02-00-5E-10-02-0" + std::to_string(n + 1);
        controller.address = "127.0.0." + std::to_string(31 + n);
        controller.proofers.resize(1);
        controller.phantoms.resize(1);
        controller.phantoms[0].name = CsdPhantom(n);
        sim::FaultRule rule;
        rule.exchange = kCsdCases[n].exchange;
        rule.fault.kind = kCsdCases[n].kind;
        controller.faults.push_back(rule);
        config.controllers.push_back(controller);
    }
    StartSim(config);
    Start(kPhantom);
    // Each controller's first query runs once its response is in, and fails.
    for (size_t n = 0; n < kCsdCases.size(); ++n) {
        SCOPED_TRACE(kCsdCases[n].label);
        EXPECT_TRUE(m_calls.WaitFor('c', "Csd Lab " + std::to_string(n + 1) + "/Contone"));
        EXPECT_TRUE(
            m_log.WaitFor(kCsdCases[n].logged, std::chrono::milliseconds(BoundMs(Bound::kLong))));
    }
    for (size_t n = 0; n < kCsdCases.size(); ++n) {
        SCOPED_TRACE(kCsdCases[n].label);
        EXPECT_EQ(Ask(CsdPhantom(n)).code, 1003u);
    }
    EXPECT_EQ(List(1), Names{kPhantom});

    // Tried again (after "RetryDelay", or on a discovery response) until it goes through.
    m_sim->ClearFaults();
    for (size_t n = 0; n < kCsdCases.size(); ++n) {
        SCOPED_TRACE(kCsdCases[n].label);
        EXPECT_TRUE(m_calls.WaitFor('c', CsdPhantom(n), 1,
                                    std::chrono::milliseconds(kLongMs + kRetryDelayMs + 2000)));
        EXPECT_EQ(Ask(CsdPhantom(n)).code, 0u);
    }
}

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
