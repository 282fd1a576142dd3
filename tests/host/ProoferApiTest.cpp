// The proofer exports as a host uses them, against the proofer simulator on a private
// network: proofer lists of every kind, the name forms, notifications by "DiscoveryDisabled",
// the blacklist, a controller that moves or never answers, phantom proofers, capabilities in
// both public layouts, pushed changes, fault paths and calls from inside a callback.
#if __has_include("Simulator.h")

#include "host/SimHostTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace host_test;

namespace {

// Calls the proofer exports as a host would and compares the answers with what the simulator was
// configured to show. A typical test starts the simulator, initialises the library, installs
// callbacks where changes matter, alters the simulated lab and then checks lists, full names or
// capabilities. Reports arrive in their own time and are gathered in m_calls, 'c' for changed and
// 'r' for removed, so tests wait for a report before they look at the state behind it. Lists and
// capabilities stay with the host until it releases them or TAVRIN_Shutdown frees them.
constexpr uint32_t kInvalidArgument = 1001;
constexpr uint32_t kNotFound = 1003;
constexpr uint32_t kTimeout = 1020;

class ProoferApiTest : public SimHostTest {};

TEST_F(ProoferApiTest, ArgumentsAndTheLibraryStateAreChecked) {
    LibraryHost& host = Load();
    ProoferList* pList = nullptr;
    ProoferCapabilities* pCaps = nullptr;
    TAVRIN_PROOFER_CALLBACK pfn = nullptr;
    // Checks the code and returns the message, so each use below tests both.
    const auto text = [&](TAVRIN_RESULT in_result) {
        EXPECT_EQ(TAVRIN_ERROR_CODE(in_result), kInvalidArgument);
        return MessageOf(in_result);
    };
    // Before TAVRIN_Initialize and after TAVRIN_Shutdown (once the messages are loaded).
    EXPECT_EQ(TAVRIN_ERROR_CODE(TAVRIN(host, GetProoferList)(&pList)), kInvalidArgument);
    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
    ASSERT_EQ(TAVRIN(host, Shutdown)(), 0u);
    const std::string uninitialised = "TAVRIN_Initialize has not been called";
    EXPECT_NE(text(TAVRIN(host, GetProoferList)(&pList)).find(uninitialised), std::string::npos);
    EXPECT_NE(text(TAVRIN(host, StartProoferMonitor)(u"Sim Lab 17")).find(uninitialised),
              std::string::npos);
    EXPECT_NE(text(TAVRIN(host, GetProoferCapabilities)(u"Sim Lab 17", &pCaps)).find(uninitialised),
              std::string::npos);

    // A callback installed without a registry only reaches the getter.
    ASSERT_EQ(TAVRIN(host, SetProoferChangedCallback)(&HostCallbacks::Changed, &m_calls), 0u);
    // The library is shut down at this point, so the callback setting is shown to work outside the
    // time between TAVRIN_Initialize and TAVRIN_Shutdown.
    ASSERT_EQ(TAVRIN(host, GetProoferChangedCallback)(&pfn), 0u);
    EXPECT_EQ(pfn, &HostCallbacks::Changed);

    ASSERT_EQ(TAVRIN(host, Initialize)(), 0u);
    // All eight calls are made before the first message is fetched, so each result must still lead
    // to its own text after later calls have failed too.
    const std::vector<std::pair<TAVRIN_RESULT, std::string>> checks = {
        {TAVRIN(host, GetFilteredProoferList)(0, nullptr), "NULL ProoferList"},
        {TAVRIN(host, GetProoferList)(nullptr), "NULL ProoferList"},
        {TAVRIN(host, StartProoferMonitor)(nullptr), "NULL sProoferName"},
        {TAVRIN(host, GetProoferCapabilities)(nullptr, &pCaps), "NULL sProoferName"},
        {TAVRIN(host, GetProoferCapabilities)(u"Sim Lab 17", nullptr), "NULL ProoferCapabilites"},
        {TAVRIN(host, GetProoferChangedCallback)(nullptr), "NULL ProoferChanged callback"},
        {TAVRIN(host, GetProoferRemovedCallback)(nullptr), "NULL ProoferRemoved callback"},
        {TAVRIN(host, SetProfileCachePath)(nullptr), "NULL sProfileCachePath"},
    };
    for (const auto& [result, fault] : checks)
        EXPECT_NE(text(result).find(fault), std::string::npos) << fault;
    // Neither of the failed capability calls may have written to the pointer.
    EXPECT_EQ(pCaps, nullptr);

    EXPECT_EQ(TAVRIN(host, SetProfileCachePath)(u"/var/cache/profiles"), 0u);
    // Stopping is forgiving where starting is not: a null name and an unknown one both succeed.
    EXPECT_EQ(TAVRIN(host, StopProoferMonitor)(nullptr), 0u);
    EXPECT_EQ(TAVRIN(host, StopProoferMonitor)(u"No such proofer"), 0u);
    EXPECT_EQ(TAVRIN(host, ReleaseProoferList)(nullptr), 0u);
    // The address of a local variable, which no list was ever handed out at. The release has to
    // answer 0 for it as well.
    EXPECT_EQ(TAVRIN(host, ReleaseProoferList)(reinterpret_cast<ProoferList*>(&pfn)), 0u);
    EXPECT_EQ(TAVRIN(host, ReleaseProoferCapabilities)(nullptr), 0u);

    // Version-2 hosts get removals through their changed callback.
    ASSERT_EQ(TAVRIN(host, SetProtocolVersion)(TAVRIN_PROTOCOL_VERSION_2), 0u);
    // A different function from the one installed before, so the getter for removals can return it
    // only if this call set it.
    ASSERT_EQ(TAVRIN(host, SetProoferChangedCallback)(&HostCallbacks::Removed, &m_calls), 0u);
    ASSERT_EQ(TAVRIN(host, GetProoferRemovedCallback)(&pfn), 0u);
    EXPECT_EQ(pfn, &HostCallbacks::Removed);
}

TEST_F(ProoferApiTest, WithoutControllersTheFirstListIsEmptyAfterDiscoveryHadItsTime) {
    LibraryHost& host = Initialize();
    // Taken after TAVRIN_Initialize has returned, so the four seconds are spent inside the list
    // call itself.
    const auto start = std::chrono::steady_clock::now();
    ProoferList* pList = nullptr;
    ASSERT_EQ(TAVRIN(host, GetProoferList)(&pList), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
    ASSERT_NE(pList, nullptr);
    EXPECT_EQ(pList->nNames, 0u);
    // Even an empty list has a valid ppNames, pointing just past the header, where the first
    // pointer would be.
    EXPECT_EQ(reinterpret_cast<const char*>(pList->ppNames),
              reinterpret_cast<const char*>(pList) + sizeof(ProoferList));
    EXPECT_EQ(TAVRIN(host, ReleaseProoferList)(pList), 0u);
}

TEST_F(ProoferApiTest, DiscoveredAndPhantomProofersAreListedByKind) {
    ASSERT_TRUE(StartDiscovering());
    LibraryHost& host = *m_host;
    // Waits for all three names, because the list below would otherwise depend on how far
    // discovery had come.
    for (const std::string& name : {kContone, kHalftone, kSolo16})
        EXPECT_TRUE(m_calls.WaitFor('c', name)) << name;

    EXPECT_EQ(List(0), (Names{kContone, kHalftone, kSolo16}));  // in controller key order
    // Kind 0 gives the discovered proofers, 1 the phantoms and 2 both. In the last the phantom
    // comes ahead of kSolo16, so the order goes by controller first and not by kind.
    EXPECT_EQ(List(1), Names{kPhantom});
    EXPECT_EQ(List(2), (Names{kContone, kHalftone, kPhantom, kSolo16}));

    // One block: the header, the pointer array, then the texts one after another.
    ProoferList* pList = nullptr;
    ASSERT_EQ(TAVRIN(host, GetProoferList)(&pList), 0u);
    const char* pBlock = reinterpret_cast<const char*>(pList);
    ASSERT_EQ(pList->nNames, 3u);
    EXPECT_EQ(reinterpret_cast<const char*>(pList->ppNames), pBlock + sizeof(ProoferList));
    // With three names the texts begin after the header and three pointers.
    EXPECT_EQ(reinterpret_cast<const char*>(pList->ppNames[0]),
              pBlock + sizeof(ProoferList) + 3 * sizeof(char16_t*));
    // Counted in char16_t, terminator included: "Sim Lab 17/Contone" has 18 characters, so the
    // second name starts 19 units after the first.
    EXPECT_EQ(pList->ppNames[1], pList->ppNames[0] + kContone.size() + 1);
    // Still held at TAVRIN_Shutdown: freed there, and releasing it afterwards is harmless.
    ASSERT_EQ(TAVRIN(host, Shutdown)(), 0u);
    EXPECT_EQ(TAVRIN(host, ReleaseProoferList)(pList), 0u);
    EXPECT_EQ(TAVRIN(host, Initialize)(), 0u);
}

TEST_F(ProoferApiTest, EveryNameFormReachesItsProofer) {
    ASSERT_TRUE(StartDiscovering());
    // A bare controller name means its first proofer, # counts proofers from 1, and a colon gives
    // the port. Case does not matter and a backslash works like the slash. #5 lies beyond the
    // controller's proofers and 70000 is above the highest port number, 65535; both fail with the
    // same code as an unknown controller.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Sim Lab 17", kContone},
        {"Sim Lab 17#2", kHalftone},
        {"Sim Lab 17:30210", kHalftone},
        {"sim lab 17/HALFTONE", kHalftone},
        {"Sim Lab 17\\Contone", kContone},
        {"Sim Lab 17#1", kContone},
        {kSolo16, kSolo16},
        {kPhantom, kPhantom},
        {"Sim Lab 17#5", "error 1003"},
        {"Sim Lab 17/Nothing", "error 1003"},
        {"Sim Lab 17:70000", "error 1003"},
        {"Nowhere At All/Contone", "error 1003"},
    };
    for (const auto& [name, fullName] : cases)
        EXPECT_EQ(FullName(name), fullName) << name;
    // One monitor per proofer: the proofers asked for are listed once each.
    EXPECT_EQ(List(0), (Names{kContone, kHalftone, kSolo16}));
}

TEST_F(ProoferApiTest, CapabilitiesComeInTheLayoutOfTheApiVersion) {
    ASSERT_TRUE(StartDiscovering());
    LibraryHost& host = *m_host;

    // The version in force at the call decides the layout of the block, so the result must be read
    // through the matching member, v2 here and v3 after the switch below.
    ASSERT_EQ(TAVRIN(host, SetProtocolVersion)(TAVRIN_PROTOCOL_VERSION_2), 0u);
    CapabilitiesResult v2 = Capabilities(kContone);
    ASSERT_EQ(v2.code, 0u);
    EXPECT_EQ(N(v2.caps->v2.fullName), kContone);
    EXPECT_EQ(v2.caps->v2.port, 30208u);
    EXPECT_EQ(v2.caps->v2.nMediaConfigurations, 2u);
    EXPECT_EQ(v2.caps->v2.nLayouts, 2u);

    ASSERT_EQ(TAVRIN(host, SetProtocolVersion)(TAVRIN_PROTOCOL_VERSION_10), 0u);
    struct Expected {
        std::string name;
        std::string product;
        std::string host;
        uint32_t port;
        bool remote;
        uint32_t mediaConfigurations;
    };
    // kContone and kSolo16 share a port number and differ in address, so a mix-up of the two
    // controllers would show in the host. The phantom is the one reported as remote.
    const std::vector<Expected> cases = {
        {kContone, "Tollmere 24", "127.0.0.1", 30208, false, 2},
        {kSolo16, "Lumar", "127.0.0.2", 30208, false, 2},
        {kPhantom, "Tollmere 24", "127.0.0.1", 30202, true, 1},
    };
    for (const Expected& expected : cases) {
        SCOPED_TRACE(expected.name);
        CapabilitiesResult v3 = Capabilities(expected.name);
        ASSERT_EQ(v3.code, 0u);
        EXPECT_EQ(N(v3.caps->v3.fullName), expected.name);
        EXPECT_EQ(N(v3.caps->v3.product), expected.product);
        EXPECT_EQ(N(v3.caps->v3.host), expected.host);
        EXPECT_EQ(v3.caps->v3.port, expected.port);
        EXPECT_EQ(v3.caps->v3.remote, expected.remote);
        EXPECT_EQ(v3.caps->v3.nMediaConfigurations, expected.mediaConfigurations);
        // Comes after the last read of the block, which is not to be touched once it has been
        // released.
        EXPECT_EQ(TAVRIN(host, ReleaseProoferCapabilities)(v3.caps), 0u);
        EXPECT_EQ(TAVRIN(host, ReleaseProoferCapabilities)(v3.caps), 0u);  // twice is harmless
    }
    // v2 is still held: TAVRIN_Shutdown frees it.
}

// DiscoveryDisabled: 0 every change reaches the host, 1 only those of proofers it asked for.
class ProoferNotificationTest : public ProoferApiTest,
                                public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ProoferNotificationTest, ChangesFollowDiscoveryDisabledAndRemovalsAlwaysCome) {
    const uint32_t disabled = GetParam();
    StartSim();
    Settings settings;
    settings.numbers[u"DiscoveryDisabled"] = disabled;
    Initialize(settings);
    // This makes Contone the proofer the host asked for; Halftone and Extra are never asked for,
    // which is what the two parameter values tell apart.
    ASSERT_EQ(StartMonitor(kContone), 0u);
    InstallCallbacks();  // the monitored proofer announces itself once
    ASSERT_TRUE(m_calls.WaitFor('c', kContone));

    sim::ProoferConfig extra;
    extra.name = "Extra";
    extra.dfePort = sim::kAutoPort;
    extra.uiPort = sim::kAutoPort;
    m_sim->AddProofer("Sim Lab 17", extra);
    // The second report of Contone shows that the changed proofer list has come in, so the removal
    // below is a separate, later change.
    ASSERT_TRUE(m_calls.WaitFor('c', kContone, 2));
    m_sim->RemoveProofer("Sim Lab 17", "Contone");
    ASSERT_TRUE(m_calls.WaitFor('r', kContone));
    // Every changed name of a response is delivered before a later removal. (The monitor's
    // first capabilities may be reported too, depending on when the callback came.)
    const std::string extraName = "Sim Lab 17/Extra";
    // Read only after the removal has arrived, when the changes before it are all recorded.
    const Names changed = m_calls.Of('c', "Sim Lab 17/");
    const auto count = [&](const std::string& in_sName) {
        return std::count(changed.begin(), changed.end(), in_sName);
    };
    // At least two and not exactly two, because the monitor's first capabilities may add a report.
    EXPECT_GE(count(kContone), 2);
    EXPECT_EQ(count(kHalftone) >= 2, disabled == 0);
    // Extra is there for two changes of the lab, its own arrival and the removal of Contone, so
    // value 0 brings two reports and value 1 none.
    EXPECT_EQ(count(extraName), disabled ? 0 : 2);
    EXPECT_EQ(m_calls.Of('r'), Names{kContone});
    // The setting limits the notifications, not the list: Extra is listed under both values, after
    // the older proofer of its controller.
    EXPECT_EQ(List(0), (Names{kHalftone, extraName, kSolo16}));
}

INSTANTIATE_TEST_SUITE_P(DiscoveryDisabled, ProoferNotificationTest, ::testing::Values(0u, 1u));

TEST_F(ProoferApiTest, BlacklistedControllersAreNotListed) {
    StartSim();
    Settings settings;
    // The two entries differ in case from each other on purpose of the check: the first matches
    // its controller exactly and hides kSolo16, while the lower-case one is counted but leaves the
    // proofers of "Sim Lab 17" listed.
    settings.texts[u"ControllerBlacklist"] = u"Sim Lab 16,sim lab 17";
    Initialize(settings);
    EXPECT_EQ(List(0), (Names{kContone, kHalftone}));
    EXPECT_TRUE(m_log.WaitFor("Blacklisted controller count = 2", 0ms));
    // Asking for a hidden proofer by name fails like asking for one that does not exist.
    EXPECT_EQ(FullName(kSolo16), "error 1003");
}

TEST_F(ProoferApiTest, AMovedControllerGetsItsMonitorsRestartedAtTheNewAddress) {
    StartSim();
    Initialize();
    // Installed before the monitor starts, so that its first capabilities are sure to be reported.
    InstallCallbacks();
    ASSERT_EQ(StartMonitor(kContone), 0u);  // its first capabilities are a change
    ASSERT_TRUE(m_calls.WaitFor('c', kContone));
    m_sim->SetAddress("Sim Lab 17", "127.0.0.3");
    // Reported once the monitor runs against the new address (earlier reports may still
    // be on their way).
    EXPECT_TRUE(UntilChanged(kContone, [&] {
        // The media count is compared as well as the address, so the monitor must have full
        // capabilities again and not just the new host.
        return HostAndMedia(kContone) == std::make_pair(std::string("127.0.0.3"), 2u);
    }));
    // A move must not look to the host like a proofer that went away and came back.
    EXPECT_TRUE(m_calls.Of('r').empty());
}

TEST_F(ProoferApiTest, PhantomProofersAreAddedAndRemoved) {
    ASSERT_TRUE(StartDiscovering());

    sim::PhantomConfig second;
    // A phantom is listed under this name as it is, without the name of the controller that holds
    // it.
    second.name = "Second Site/Proofer";
    second.capabilities = sim::BuiltInLab().controllers[0].phantoms[0].capabilities;
    m_sim->AddPhantom("Sim Lab 17", second);
    ASSERT_TRUE(m_calls.WaitFor('c', second.name));
    EXPECT_EQ(List(1), (Names{kPhantom, second.name}));
    EXPECT_EQ(FullName(second.name), second.name);

    m_sim->RemovePhantom("Sim Lab 17", second.name);
    // The removal is reported before the list is read, so the list must already be without the
    // phantom.
    ASSERT_TRUE(m_calls.WaitFor('r', second.name));
    EXPECT_EQ(List(1), Names{kPhantom});
    EXPECT_EQ(m_calls.Of('c', kPhantom), Names{kPhantom});  // a repeated list is no news
}

TEST_F(ProoferApiTest, PushedCapabilitiesAreReportedAndTaken) {
    StartSim();
    Initialize();
    InstallCallbacks();
    ASSERT_EQ(StartMonitor(kContone), 0u);  // its first capabilities are a change
    ASSERT_TRUE(m_calls.WaitFor('c', kContone));
    sim::Capabilities update;
    // Only the media configurations are filled in. They are cut from two to one, so the new count
    // cannot be confused with the old.
    update.mediaConfigurations =
        sim::BuiltInLab().controllers[0].proofers[0].capabilities.mediaConfigurations;
    update.mediaConfigurations->resize(1);
    m_sim->SetCapabilities("Sim Lab 17", "Contone", update);
    EXPECT_TRUE(UntilChanged(kContone, [&] {
        return HostAndMedia(kContone) == std::make_pair(std::string("127.0.0.1"), 1u);
    }));
}

TEST_F(ProoferApiTest, ProofersThatDoNotAnswerFailWithTheirCodes) {
    StartSim();
    // Both faults are in place before TAVRIN_Initialize, so the library's first exchanges already
    // meet them.
    m_sim->AddFault({"Sim Lab 17", "Halftone", false},
                    {"capabilities", {sim::FaultKind::kNoAnswer}});
    m_sim->AddFault({"Sim Lab 17", "", false}, {"versionCheck", {sim::FaultKind::kError}});
    Initialize();
    const auto start = std::chrono::steady_clock::now();
    // No answer at all gives the timeout code, while the phantom below, which never became known,
    // gives not found.
    EXPECT_EQ(Capabilities(kHalftone).code, kTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);  // "TAVRINTimeoutLong"
    // The failed version check leaves the phantom list empty.
    EXPECT_EQ(Capabilities(kPhantom).code, kNotFound);
    EXPECT_EQ(List(1), Names{});
    // The other proofers are not held up.
    EXPECT_EQ(FullName(kContone), kContone);
}

TEST_F(ProoferApiTest, AControllerThatNeverAnswersIsTriedAtItsAddress) {
    sim::SimConfig config = sim::BuiltInLab();
    // A copy of the first built-in controller that gets its own name, MAC and address and then
    // becomes the only one in the lab.
    sim::ControllerConfig quiet = config.controllers[0];
    quiet.name = "Quiet Lab";
    quiet.mac = "02-00-5E-10-00-09";
    quiet.address = "127.0.0.3";
    quiet.csdPort = 0;
    quiet.announce = false;
    quiet.phantoms.clear();
    // Neither form of discovery is answered, so the library has nothing but the address the caller
    // names.
    quiet.faults = {{"discovery", {sim::FaultKind::kNoAnswer}},
                    {"unicastDiscovery", {sim::FaultKind::kNoAnswer}}};
    config.controllers = {quiet};
    StartSim(config);
    Initialize();
    const auto start = std::chrono::steady_clock::now();
    // Named by address: the monitor takes its names from the proofer's answer.
    EXPECT_EQ(FullName("127.0.0.3"), "Quiet Lab/Contone");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);  // "TAVRINTimeoutShort"
    // With no discovery answer the key is built from the address asked for, "FakeMAC" followed by
    // 127.0.0.3.
    EXPECT_TRUE(m_log.WaitFor("Adding undiscovered controller key=FakeMAC127.0.0.3", 0ms));
    // The copied controller has a second proofer, but only the one that was asked for is listed.
    EXPECT_EQ(List(0), Names{"Quiet Lab/Contone"});
    // From now on the controller is known by its address.
    EXPECT_EQ(FullName("127.0.0.3#1"), "Quiet Lab/Contone");
}

TEST_F(ProoferApiTest, UnloadingWithoutShutdownStopsTheRegistryFirst) {
    StartSim();
    Initialize();
    ASSERT_EQ(StartMonitor(kContone), 0u);
    ASSERT_EQ(StartMonitor(kSolo16), 0u);
    // Emptied so that the shutdown line looked for below can only come from the unloading.
    m_log.Clear();
    // Every thread of the registry ends before the library's code goes away.
    m_host->Unload();
    m_host.reset();
    // The test never calls TAVRIN_Shutdown itself, so this line shows that unloading ran it.
    EXPECT_FALSE(m_log.Matching("Exiting TAVRIN_Shutdown").empty());
}

// What a callback does with the library: it may call back, but not start or stop it.
struct ReentrantHost {
    LibraryHost* host = nullptr;
    std::mutex lock;
    std::condition_variable done;
    bool called = false;
    // The three results start as the opposite of what is expected, so a call that was not made
    // cannot pass for a correct one.
    TAVRIN_RESULT listResult = 1;
    TAVRIN_RESULT shutdownResult = 0;
    TAVRIN_RESULT initializeResult = 0;

    static void TAVRIN_CALL Changed(void* in_pContext, const char16_t*) {
        auto* self = static_cast<ReentrantHost*>(in_pContext);
        // Held during all the calls, so the waiting test sees either no results or the full set.
        std::lock_guard<std::mutex> guard(self->lock);
        // Only the first report runs the calls; later ones return at once and leave the results
        // alone.
        if (self->called)
            return;
        ProoferList* pList = nullptr;
        self->listResult = TAVRIN(*self->host, GetProoferList)(&pList);
        TAVRIN(*self->host, ReleaseProoferList)(pList);
        // Has to be refused at once: a shutdown that waited for running callbacks would wait here
        // for itself.
        self->shutdownResult = TAVRIN(*self->host, Shutdown)();
        self->initializeResult = TAVRIN(*self->host, Initialize)();
        self->called = true;
        self->done.notify_all();
    }
};

TEST_F(ProoferApiTest, ACallbackMayCallBackButNotShutDownOrInitialize) {
    StartSim();
    LibraryHost& host = Initialize();
    ASSERT_EQ(StartMonitor(kContone), 0u);
    ReentrantHost reentrant;
    reentrant.host = &host;
    ASSERT_EQ(TAVRIN(host, SetProoferChangedCallback)(&ReentrantHost::Changed, &reentrant), 0u);
    std::unique_lock<std::mutex> lock(reentrant.lock);
    // wait_for gives up the lock while it waits, which is what lets the callback in. The predicate
    // also covers a callback that finished before the wait began.
    ASSERT_TRUE(reentrant.done.wait_for(lock, 30s, [&] { return reentrant.called; }));
    EXPECT_EQ(reentrant.listResult, 0u);
    EXPECT_EQ(TAVRIN_ERROR_CODE(reentrant.shutdownResult), kInvalidArgument);
    EXPECT_EQ(TAVRIN_ERROR_CODE(reentrant.initializeResult), kInvalidArgument);
    EXPECT_NE(MessageOf(reentrant.shutdownResult).find("TAVRIN_Shutdown"), std::string::npos);
    // Released before the shutdown, because a further callback may be waiting for this lock and
    // the shutdown may wait for that callback.
    lock.unlock();
    // The callback's context ends with this test.
    EXPECT_EQ(TAVRIN(host, Shutdown)(), 0u);
}

}  // namespace

#endif  // __has_include("Simulator.h")
