// The proofer simulator: the controllers of a configuration with their discovery
// responders, CSD services and proofers, and the in-process control of all of it.
//
// Every operation may be called from any thread. Controllers and proofers are named by
// their friendly and raw names (proofer names without regard to ASCII case; an empty
// proofer name means the controller's first proofer). Unknown names and refused changes
// throw std::invalid_argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "ExchangeLog.h"
#include "FaultPlan.h"
#include "ProofCatalog.h"
#include "RemoteStore.h"
#include "SimConfig.h"
#include "TrafficLog.h"
#include "ViolationLog.h"
#include "wire/DiscoveryRecord.h"

namespace sim {

class SimController;
class SimProofer;

struct ProoferPorts {
    uint16_t dfe = 0;
    uint16_t ui = 0;
};

// Where a fault rule applies: a controller (its discovery and CSD exchanges, and every
// exchange of its proofers and phantoms that has no rule of its own), one of its proofers,
// or one of its phantom proofers. Disconnect and SetMirror take it too: a controller or
// phantom proofer names the controller's CSD service, a proofer its DFE and UI ports.
struct FaultTarget {
    std::string controller;
    std::string proofer;  // empty: the controller itself
    bool phantom = false;
};

class Simulator {
  public:
    explicit Simulator(const SimConfig& config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens every socket; throws std::system_error (for example a port in use).
    void Start();
    void Stop();

    void SetLogSink(ExchangeLog::Sink sink);

    std::vector<std::string> ControllerNames() const;
    std::string Address(const std::string& controller) const;
    uint16_t CsdPort(const std::string& controller) const;
    ProoferPorts Ports(const std::string& controller, const std::string& proofer) const;
    uint8_t Seq(const std::string& controller) const;
    disc::DiscoveryRecord Record(const std::string& controller) const;
    std::vector<std::string> Proofers(const std::string& controller) const;
    std::vector<std::string> Phantoms(const std::string& controller) const;

    void AddProofer(const std::string& controller, const ProoferConfig& proofer);
    void RemoveProofer(const std::string& controller, const std::string& proofer);
    void AddPhantom(const std::string& controller, const PhantomConfig& phantom);
    void RemovePhantom(const std::string& controller, const std::string& phantom);
    // Replaces the sections the update carries and pushes the result.
    void SetCapabilities(const std::string& controller, const std::string& proofer,
                         const Capabilities& update);
    void SetPhantomCapabilities(const std::string& controller, const std::string& phantom,
                                const Capabilities& update);
    void SetProofState(const std::string& controller, const std::string& proofer,
                       const ProofState& state);
    // false: requests that carry the newer protocol-17 identifier are answered without
    // "protocolVersion" from now on, as by a controller that knows only the older one.
    void SetAcceptsNewerIdentifier(const std::string& controller, const std::string& proofer,
                                   bool accepts);
    void SetAddress(const std::string& controller, const std::string& address);
    void SetSeq(const std::string& controller, int seq);
    void Announce(const std::string& controller);

    void AddFault(const FaultTarget& target, const FaultRule& rule);
    void ClearFaults();

    // Closes every open connection of the target's ports, as a restart of the service
    // would; the ports go on accepting.
    void Disconnect(const FaultTarget& target);
    // Mirror mode of the target's ports: every message but the goodbye goes back as it came,
    // unchecked (rules for the exchange "any" still spoil it). For measuring and testing a
    // client's transport.
    void SetMirror(const FaultTarget& target, bool on);

    // The TCP traffic clients sent (TrafficLog), kept while recording is on.
    void RecordTraffic(bool on);
    std::vector<TrafficEvent> Traffic() const;
    void ClearTraffic();
    bool WaitForTraffic(const std::function<bool(const std::vector<TrafficEvent>&)>& done,
                        int timeoutMs) const;

    // The remote proofs the CSD services received (RemoteStore).
    RemoteStore& Remote() { return m_remote; }

    std::vector<Violation> Violations() const;
    void ClearViolations();

    // Received proofs are kept below this folder (empty: not kept); see README.md.
    void SetStore(const std::string& folder);
    std::string Store() const;
    std::vector<ReceivedProof> ReceivedProofs() const;
    // What the proofer answers a status request ("PRFS") for the proof with: none when it
    // knows no such proof. Throws std::invalid_argument for an unknown proofer.
    std::optional<ProofState> ProofStatus(const std::string& controller, const std::string& proofer,
                                          const std::string& guid) const;
    // True once the proof (any proof when `guid` is empty) has the outcome; false on
    // time-out or when the proof came to another end.
    bool WaitForProof(const std::string& guid, ProofOutcome outcome,
                      std::chrono::milliseconds timeout);

  private:
    SimController& Controller(const std::string& name) const;
    // Throws std::invalid_argument for an unknown proofer.
    std::shared_ptr<SimProofer> Proofer(const std::string& controller,
                                        const std::string& proofer) const;

    ViolationLog m_violations;
    ExchangeLog m_log;
    ProofCatalog m_proofs;
    TrafficLog m_traffic;
    RemoteStore m_remote;
    std::vector<std::unique_ptr<SimController>> m_controllers;
};

}  // namespace sim
