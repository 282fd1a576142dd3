// Shared pieces of the monitor tests: a private settings store with short time-outs, a
// recorder of "proofer changed" calls, and the proofer simulator as the controller, with a
// record of what the monitors sent it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SimConfig.h"
#include "Simulator.h"
#include "common/NetNamespace.h"
#include "common/SimTraffic.h"
#include "common/TempRegistry.h"
#include "frame/Settings.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace monitor_test {

inline constexpr const char* kNewerId = "{266A9559-A2EA-4536-938A-AFF87DE6114D}";
inline constexpr const char* kOlderId = "{D6B80FB6-F5BD-4C4C-97A6-B378AA2BA819}";

// A proofer at 127.0.0.1.
inline ProoferAddress LoopbackAddress(std::u16string controller, std::u16string proofer,
                                      bool remote, int index, int uiPort, int port) {
    ProoferAddress address;
    address.sController = std::move(controller);
    address.sProoferPart = std::move(proofer);
    address.sHost = u"127.0.0.1";
    address.nIndex = index;
    address.nUiPort = uiPort;
    address.nDfePort = port;
    address.bRemote = remote;
    return address;
}

using Request = tavrin_test::SimMessage;

// The controller of every monitor test, on 127.0.0.1 with ports chosen by the system:
// protocol-17 proofers "Prf" (the one most tests watch) and "Moved", the protocol-16
// proofer "Old16", and the phantom proofer "Ctrl/Remote1" of its CSD service. The tests
// give the proofers their capabilities and faults.
inline constexpr const char* kController = "Ctrl";
inline constexpr const char* kProofer = "Prf";
inline constexpr const char* kMonitorLab = R"(<Simulator>
  <Controller name="Ctrl" mac="02-00-00-00-00-0C" address="127.0.0.1" csdPort="auto" announce="false">
    <Proofer name="Prf" protocol="17" dfePort="auto" uiPort="0" family="Corvane" product="Jet 9"/>
    <Proofer name="Moved" protocol="17" dfePort="auto" uiPort="0" family="Corvane" product="Jet 9"/>
    <Proofer name="Old16" protocol="16" dfePort="auto" uiPort="0"/>
    <Phantom name="Ctrl/Remote1" family="Tollmere" product="R">
      <MediaConfigurations/>
    </Phantom>
  </Controller>
</Simulator>)";

class ChangeRecorder {
  public:
    static void Callback(void* in_pArg, const std::u16string& in_sName) {
        auto* self = static_cast<ChangeRecorder*>(in_pArg);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_names.push_back(in_sName);
        self->m_changed.notify_all();
    }
    bool WaitFor(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_names.size() >= count; });
    }
    std::vector<std::u16string> Names() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_names;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::u16string> m_names;
};

class MonitorTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kShortMs = 1000;
    static constexpr uint32_t kLongMs = 3000;

    void SetUp() override {
        TAVRIN_REQUIRE_PRIVATE_NETWORK();
        plat::XmlInitialize();
        plat::CRegKey key;
        ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, kSettingsKeyPath), plat::ERROR_SUCCESS);
        key.SetDword(u"TAVRINTimeoutShort", kShortMs);
        key.SetDword(u"TAVRINTimeoutLong", kLongMs);
        m_sim = std::make_unique<sim::Simulator>(sim::ParseConfigText(kMonitorLab));
        m_sim->RecordTraffic(true);
        m_sim->Start();
    }

    // Whatever a test did, the monitors spoke to the controller as a client must.
    void TearDown() override {
        if (!m_sim)
            return;
        m_sim->Stop();
        for (const sim::Violation& violation : m_sim->Violations())
            ADD_FAILURE() << "[" << violation.where << "] " << violation.exchange << ": "
                          << violation.text;
    }

    CProoferMonitorRef Create(std::u16string controller, std::u16string proofer, bool remote,
                              int port) {
        return CProoferMonitor::CreateProoferMonitor(
            LoopbackAddress(std::move(controller), std::move(proofer), remote, 2, 7000, port),
            &ChangeRecorder::Callback, &m_changes);
    }

    // The ports of the simulated controller.
    int Port(const char* proofer = kProofer) const {
        return m_sim->Ports(kController, proofer).dfe;
    }
    int CsdPort() const { return m_sim->CsdPort(kController); }
    // What arrived at a proofer's DFE port, or at the CSD service (proofer nullptr).
    tavrin_test::SimTraffic Seen(const char* proofer = kProofer) const {
        return tavrin_test::SimTraffic(*m_sim,
                                       proofer ? std::string(kController) + "/" + proofer + " DFE"
                                               : std::string(kController) + " CSD");
    }
    // A fault rule of one proofer (nullptr: of the controller, for the CSD exchanges).
    void AddFault(const char* proofer, std::string exchange, sim::Fault fault, int count = -1) {
        m_sim->AddFault({kController, proofer ? proofer : "", false},
                        {std::move(exchange), std::move(fault), 0, count});
    }
    static sim::Fault Reply(std::string body) {
        sim::Fault fault{sim::FaultKind::kReply};
        fault.body = std::move(body);
        return fault;
    }

    // The code of the CException `call` throws (0 when none).
    template <class Call>
    static uint32_t CodeOf(Call&& call) {
        try {
            call();
        } catch (const CException& e) {
            return e.Code();
        }
        return 0;
    }

    tavrin_test::TempRegistry m_registry;
    ChangeRecorder m_changes;
    std::unique_ptr<sim::Simulator> m_sim;
};

// The root element of a request body.
inline plat::XmlElement RootOf(const plat::XmlDocument& doc) {
    return doc.Root();
}
inline plat::XmlDocument Parse(const Request& request) {
    return plat::XmlDocument::Parse(request.body);
}
inline std::string Attr(const Request& request, const char16_t* name) {
    const plat::XmlDocument doc = Parse(request);
    return plat::Utf16ToUtf8(doc.Root().AttributeOr(name, u"<none>"));
}

}  // namespace monitor_test
