/*
 * Turns calls that name a controller or proofer into calls on the objects themselves. Controller()
 * and Proofer() do the lookup and throw for an unknown name, so the forwarding methods need no
 * checks of their own. Logs, proof catalogue and remote store belong to the simulator and go to
 * every controller in one context, which is why the traffic, violation and proof queries cover all
 * controllers together.
 */
#include "Simulator.h"

#include <stdexcept>

#include "SimController.h"
#include "platform/Text.h"

namespace sim {

// Builds the controllers without opening a port; Start does that. Since m_controllers is the last
// member, it is destroyed first, while the logs and stores named in the context still exist.
Simulator::Simulator(const SimConfig& config) {
    m_proofs.SetStoreRoot(config.store);
    m_remote.SetFolder(config.store);
    const ServiceContext context{m_violations, m_log, m_proofs, m_traffic, m_remote};
    for (const ControllerConfig& controller : config.controllers)
        m_controllers.push_back(std::make_unique<SimController>(controller, context));
}

Simulator::~Simulator() {
    Stop();
}

void Simulator::Start() {
    try {
        for (const auto& controller : m_controllers)
            controller->Start();
    } catch (...) {
        // Stops every controller, not just those already started: if the second of three throws,
        // the third is stopped without ever having run. SimController::Stop has to tolerate that,
        // and also the repeated stop from the destructor.
        Stop();
        throw;
    }
}

void Simulator::Stop() {
    for (const auto& controller : m_controllers)
        controller->Stop();
}

void Simulator::SetLogSink(ExchangeLog::Sink sink) {
    m_log.SetSink(std::move(sink));
}

// The name must match exactly, including case, and the first match wins. No lock is needed because
// the list is filled in the constructor and never changes afterwards, which also keeps the
// returned reference valid as long as the simulator lives.
SimController& Simulator::Controller(const std::string& name) const {
    for (const auto& controller : m_controllers) {
        if (controller->Name() == name)
            return *controller;
    }
    throw std::invalid_argument("no controller named '" + name + "'");
}

// Returns shared ownership, so the proofer stays alive through the caller's operation even if
// another thread removes it from its controller meanwhile.
std::shared_ptr<SimProofer> Simulator::Proofer(const std::string& controller,
                                               const std::string& proofer) const {
    auto found = Controller(controller).FindProofer(proofer);
    if (!found)
        throw std::invalid_argument(controller + " has no proofer named '" + proofer + "'");
    return found;
}

std::vector<std::string> Simulator::ControllerNames() const {
    std::vector<std::string> names;
    for (const auto& controller : m_controllers)
        names.push_back(controller->Name());
    return names;
}

std::string Simulator::Address(const std::string& controller) const {
    return Controller(controller).Address();
}

uint16_t Simulator::CsdPort(const std::string& controller) const {
    return Controller(controller).CsdPort();
}

// A port is 0 when it is not served or has not been started yet. Stopping does not reset it, so
// the last bound number can still be read afterwards.
ProoferPorts Simulator::Ports(const std::string& controller, const std::string& proofer) const {
    const auto found = Proofer(controller, proofer);
    return ProoferPorts{found->DfePort(), found->UiPort()};
}

uint8_t Simulator::Seq(const std::string& controller) const {
    return Controller(controller).Seq();
}

disc::DiscoveryRecord Simulator::Record(const std::string& controller) const {
    return Controller(controller).Record();
}

std::vector<std::string> Simulator::Proofers(const std::string& controller) const {
    return Controller(controller).ProoferNames();
}

std::vector<std::string> Simulator::Phantoms(const std::string& controller) const {
    return Controller(controller).PhantomNames();
}

void Simulator::AddProofer(const std::string& controller, const ProoferConfig& proofer) {
    Controller(controller).AddProofer(proofer);
}

void Simulator::RemoveProofer(const std::string& controller, const std::string& proofer) {
    Controller(controller).RemoveProofer(proofer);
}

void Simulator::AddPhantom(const std::string& controller, const PhantomConfig& phantom) {
    Controller(controller).AddPhantom(phantom);
}

void Simulator::RemovePhantom(const std::string& controller, const std::string& phantom) {
    Controller(controller).RemovePhantom(phantom);
}

void Simulator::SetCapabilities(const std::string& controller, const std::string& proofer,
                                const Capabilities& update) {
    Proofer(controller, proofer)->SetCapabilities(update);
}

// Goes through the controller because a phantom has no SimProofer of its own; its capabilities are
// kept in the controller.
void Simulator::SetPhantomCapabilities(const std::string& controller, const std::string& phantom,
                                       const Capabilities& update) {
    Controller(controller).SetPhantomCapabilities(phantom, update);
}

void Simulator::SetProofState(const std::string& controller, const std::string& proofer,
                              const ProofState& state) {
    Proofer(controller, proofer)->SetProofState(state);
}

void Simulator::SetAcceptsNewerIdentifier(const std::string& controller, const std::string& proofer,
                                          bool accepts) {
    Proofer(controller, proofer)->SetAcceptsNewerIdentifier(accepts);
}

void Simulator::SetAddress(const std::string& controller, const std::string& address) {
    Controller(controller).SetAddress(address);
}

void Simulator::SetSeq(const std::string& controller, int seq) {
    Controller(controller).SetSeq(seq);
}

void Simulator::Announce(const std::string& controller) {
    Controller(controller).Announce();
}

// The phantom flag is tested first, then the empty name. For controller "A", proofer "P" with the
// flag set reaches the phantom P, without it the proofer P, and an empty name without it the
// controller's own rules. Here an empty name therefore never means the first proofer, as it does
// in Proofer().
void Simulator::AddFault(const FaultTarget& target, const FaultRule& rule) {
    SimController& controller = Controller(target.controller);
    if (target.phantom) {
        controller.AddPhantomFault(target.proofer, rule);
    } else if (target.proofer.empty()) {
        controller.Faults().Add(rule);
    } else {
        Proofer(target.controller, target.proofer)->Faults().Add(rule);
    }
}

void Simulator::ClearFaults() {
    for (const auto& controller : m_controllers)
        controller->ClearFaults();
}

// A phantom has no ports of its own, so its name is not looked up and all CSD connections of the
// controller are closed, including those used for other phantoms.
void Simulator::Disconnect(const FaultTarget& target) {
    if (target.phantom || target.proofer.empty())
        Controller(target.controller).DisconnectCsd();
    else
        Proofer(target.controller, target.proofer)->Disconnect();
}

// Chooses its target as Disconnect does, so mirroring for one phantom switches the controller's
// whole CSD service.
void Simulator::SetMirror(const FaultTarget& target, bool on) {
    if (target.phantom || target.proofer.empty())
        Controller(target.controller).SetCsdMirror(on);
    else
        Proofer(target.controller, target.proofer)->SetMirror(on);
}

void Simulator::RecordTraffic(bool on) {
    m_traffic.SetRecording(on);
}

std::vector<TrafficEvent> Simulator::Traffic() const {
    return m_traffic.Snapshot();
}

void Simulator::ClearTraffic() {
    m_traffic.Clear();
}

bool Simulator::WaitForTraffic(const std::function<bool(const std::vector<TrafficEvent>&)>& done,
                               int timeoutMs) const {
    return m_traffic.WaitFor(done, timeoutMs);
}

std::vector<Violation> Simulator::Violations() const {
    return m_violations.Snapshot();
}

void Simulator::ClearViolations() {
    m_violations.Clear();
}

// Both stores take the same folder, as in the constructor. Store() reads back only the
// catalogue's, so changing one alone would make its answer wrong for the other.
void Simulator::SetStore(const std::string& folder) {
    m_proofs.SetStoreRoot(folder);
    m_remote.SetFolder(folder);
}

std::string Simulator::Store() const {
    return m_proofs.StoreRoot();
}

// A state given to SetProofState is found before the progress of a proof really received. An
// unknown GUID gives no value, while an unknown controller or proofer throws.
std::optional<ProofState> Simulator::ProofStatus(const std::string& controller,
                                                 const std::string& proofer,
                                                 const std::string& guid) const {
    return Proofer(controller, proofer)->FindProof(plat::Utf8ToUtf16(guid));
}

std::vector<ReceivedProof> Simulator::ReceivedProofs() const {
    return m_proofs.Snapshot();
}

// Takes no controller or proofer, since the catalogue is common to all: a proof with this GUID
// counts wherever it arrived.
bool Simulator::WaitForProof(const std::string& guid, ProofOutcome outcome,
                             std::chrono::milliseconds timeout) {
    return m_proofs.WaitFor(guid, outcome, timeout);
}

}  // namespace sim
