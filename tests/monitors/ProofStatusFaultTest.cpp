// A protocol-17 monitor's proof status requests against the simulator's fault switches: each
// failure has its code within its time-out (plus a second), and the next request after the
// fault is cleared is answered, also after the connection broke off.
#if __has_include("Simulator.h")

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BuiltInLab.h"
#include "Simulator.h"
#include "common/NetNamespace.h"
#include "common/TempRegistry.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/Settings.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/Kernel.h"
#include "platform/Registry.h"
#include "platform/Xml.h"

namespace {

// SetUp writes these time-outs, in milliseconds, to the registry before a monitor exists, so that
// a silent proofer costs a case about one second.
constexpr uint32_t kShortMs = 1000;
constexpr uint32_t kLongMs = 2000;
// The proof the built-in lab's "Contone" is printing (40 percent).
constexpr char16_t kPrinting[] = u"{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E31}";

// The factory refuses a null callback, so the test passes this one, which does nothing, although
// it never looks at changes.
void IgnoreChange(void*, const std::u16string&) {}

struct StatusCase {
    const char* label;
    sim::FaultKind kind;
    uint32_t code;
    uint32_t boundMs;
};

// GoogleTest prints a parameter through this operator; without it a failed case would show up as
// raw bytes.
std::ostream& operator<<(std::ostream& io_out, const StatusCase& in_case) {
    return io_out << in_case.label;
}

constexpr uint32_t kAtOnce = 1000;
// The time-out plus a second of slack: 1000 + 1000 = 2000 ms.
constexpr uint32_t kShort = kShortMs + 1000;
// A connection that is closed or sends what cannot be read fails its waiter at once.
constexpr uint32_t kBroken = kAtOnce;

using sim::FaultKind;

// NoAnswer and WrongKey leave the request waiting until the short time-out, hence 2000 ms. The
// other faults have to end it on arrival: their bound of 1000 ms equals the time-out, so a request
// that sat the time-out through would miss it.
const std::vector<StatusCase> kCases = {
    {"NoAnswer", FaultKind::kNoAnswer, ERR_PROOF_STATUS, kShort},
    {"WrongKey", FaultKind::kWrongKey, ERR_PROOF_STATUS, kShort},
    {"Error", FaultKind::kError, ERR_INVALID_PROOFER_RESPONSE, kAtOnce},
    {"Busy", FaultKind::kBusy, ERR_INVALID_PROOFER_RESPONSE, kAtOnce},
    {"Close", FaultKind::kClose, ERR_CONNECTION_CLOSED, kBroken},
    {"Malformed", FaultKind::kMalformed, ERR_INVALID_FORMAT, kBroken},
    {"Doctype", FaultKind::kDoctype, ERR_INVALID_FORMAT, kBroken},
    {"HugeLength", FaultKind::kHugeLength, ERR_OUT_OF_MEMORY, kBroken},
};

class ProofStatusFaultTest : public ::testing::TestWithParam<StatusCase> {
  protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        plat::XmlInitialize();
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        key.SetDword(u"TAVRINTimeoutShort", kShortMs);
        key.SetDword(u"TAVRINTimeoutLong", kLongMs);
        m_sim = std::make_unique<sim::Simulator>(sim::BuiltInLab());
        m_sim->Start();
    }
    void TearDown() override {
        // The monitor goes before the simulator it is connected to, and the threads are joined
        // last, when both have ended. SetUp may have returned early, so m_sim can still be null
        // here.
        m_monitor.reset();
        if (m_sim)
            m_sim->Stop();
        plat::JoinLibraryThreads(5000);
    }

    // The status and percent, or the code of the CException (status -1).
    std::pair<int, int> Status(uint32_t& out_nCode) {
        // Cleared on each call, so a success after a failure reports 0 and not the earlier code.
        out_nCode = 0;
        int nPercent = -1;
        try {
            const int nStatus = m_monitor->GetProofStatus(plat::GuidFromText(kPrinting), nPercent);
            return {nStatus, nPercent};
        } catch (const CException& e) {
            out_nCode = e.Code();
            return {-1, -1};
        }
    }

    tavrin_test::TempRegistry m_registry;
    std::unique_ptr<sim::Simulator> m_sim;
    // Declared last and so destroyed first, before the simulator and the registry.
    CProoferMonitorRef m_monitor;
};

TEST_P(ProofStatusFaultTest, FailsWithItsCodeInTimeAndTheNextRequestIsAnswered) {
    const StatusCase& c = GetParam();
    ProoferAddress address;
    address.sController = u"Sim Lab 17";
    address.sProoferPart = u"Contone";
    address.sHost = u"127.0.0.1";
    m_monitor = CProoferMonitor::CreateProoferMonitor(address, &IgnoreChange, this);
    uint32_t nCode = 0;
    // A good answer first (status 5, 40 percent) shows that the failure below comes from the fault
    // and not from the set-up.
    ASSERT_EQ(Status(nCode), std::make_pair(5, 40));

    sim::FaultRule rule;
    rule.exchange = "status";
    rule.fault.kind = c.kind;
    // Limits the rule to a single status exchange.
    rule.count = 1;
    // The key has to match the controller and proofer part in the address above, or the fault
    // would not meet this monitor's request.
    m_sim->AddFault({"Sim Lab 17", "Contone", false}, rule);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(nCode).first, -1);
    EXPECT_EQ(nCode, c.code);
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.boundMs));

    m_sim->ClearFaults();
    // After the cases that break the connection this can only succeed over a new one, which the
    // monitor has to open itself.
    EXPECT_EQ(Status(nCode), std::make_pair(5, 40));
    EXPECT_EQ(nCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProofStatusFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StatusCase>& in_info) {
                             // The label becomes the end of the test's name, so labels must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(in_info.param.label);
                         });

}  // namespace

#endif  // __has_include("Simulator.h")
