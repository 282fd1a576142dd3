// Discovery at scale: 250 simulated controllers with 7 proofers each in one private network
// namespace. The first proofer list the registry gives holds every proofer, and no discovery
// answer is dropped on the way.
#if __has_include("ScaleLab.h")

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ScaleLab.h"
#include "Simulator.h"
#include "common/LogCapture.h"
#include "common/NetNamespace.h"
#include "common/TempRegistry.h"
#include "discovery/Proofers.h"
#include "frame/Logging.h"
#include "frame/Settings.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace {

// One test starts the simulated controllers, lets a single CProofers object discover them and
// compares its first list with names computed from the two constants here. The fixture writes the
// time-outs to a temporary registry and calls OnRegistryChange before the test creates CProofers.
// Dropped datagrams show up as the difference between two readings of a kernel counter, one before
// discovery begins and one after the list is in. Tear-down destroys the client before it stops the
// simulator.
constexpr int kControllers = 250;
constexpr int kProofersEach = 7;

// A counter of the namespace's UDP statistics ("Udp: ... RcvbufErrors ..." in /proc/net/snmp).
long UdpCounter(const std::string& in_sName) {
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    std::string values;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0)
            continue;
        // The kernel prints two lines with this prefix, the counter names first and their values
        // second, so the first match is kept as the header.
        if (names.empty())
            names = line;
        else
            values = line;
    }
    std::istringstream n(names);
    std::istringstream v(values);
    // Names and values are paired by position. Both lines begin with the word "Udp:", so that pair
    // is stepped over and the columns stay aligned.
    for (std::string name, value; n >> name && v >> value;) {
        if (name == in_sName)
            return std::stol(value);
    }
    // An unknown name or an unreadable file gives -1, which the test rejects before it starts
    // discovery.
    return -1;
}

class DiscoveryScaleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        plat::XmlInitialize();
        // Thousands of sockets: the simulator's listeners and the controllers' connections.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        // A process may raise its soft limit up to the hard limit without extra rights.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ASSERT_EQ(m_settings.Create(plat::RegHive::LocalMachine, kSettingsKeyPath),
                  plat::ERROR_SUCCESS);
        m_settings.SetDword(u"TAVRINTimeoutShort", 2000);
        m_settings.SetDword(u"TAVRINTimeoutLong", 3000);
        m_settings.SetDword(u"DiscoveryWaitTimeoutMsecs", 20000);
        CProofers::OnRegistryChange();
        SetLoggingCallbackPair(&tavrin_test::LogCapture::Callback, &m_log);
    }
    void TearDown() override {
        m_proofers.reset();
        if (m_sim)
            m_sim->Stop();
        // The callback holds a pointer to m_log, so it is removed before the fixture's members are
        // destroyed.
        SetLoggingCallbackPair(nullptr, nullptr);
        plat::JoinLibraryThreads(10000);
    }

    tavrin_test::TempRegistry m_registry;
    plat::CRegKey m_settings;
    tavrin_test::LogCapture m_log;
    std::unique_ptr<sim::Simulator> m_sim;
    std::unique_ptr<CProofers> m_proofers;
};

TEST_F(DiscoveryScaleTest, TheFirstListHoldsEveryProoferOf250Controllers) {
    m_sim = std::make_unique<sim::Simulator>(sim::ScaleLab(kControllers, kProofersEach));
    m_sim->Start();
    const long droppedBefore = UdpCounter("RcvbufErrors");
    ASSERT_GE(droppedBefore, 0);

    // The protocol's own timing: the first list comes after the second multicast request.
    m_proofers = std::make_unique<CProofers>();
    const std::vector<std::u16string> first = m_proofers->GetProoferList(0);

    std::set<std::string> expected;
    for (int c = 0; c < kControllers; ++c) {
        for (int p = 0; p < kProofersEach; ++p)
            expected.insert(sim::ScaleLabProoferName(c, p));
    }
    std::set<std::string> missing = expected;
    for (const std::u16string& name : first)
        missing.erase(plat::Utf16ToUtf8(name));
    // The sizes are compared as well because a repeated or unexpected name would leave the set of
    // missing names empty.
    EXPECT_EQ(first.size(), expected.size());
    // The streamed text is evaluated only when the check fails, so begin() is not dereferenced on
    // an empty set.
    EXPECT_TRUE(missing.empty()) << missing.size() << " proofers missing, the first "
                                 << *missing.begin();
    EXPECT_EQ(m_proofers->ControllerKeys().size(), static_cast<size_t>(kControllers));
    EXPECT_EQ(UdpCounter("RcvbufErrors"), droppedBefore) << "discovery answers were dropped";
}

}  // namespace

#endif
