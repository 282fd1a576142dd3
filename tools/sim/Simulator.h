// The proofer simulator: the controllers of a configuration with their discovery
// responders, CSD services and proofers, and the in-process control of all of it.
//
// Every operation may be called from any thread. Controllers and proofers are named by
// their friendly and raw names (proofer names without regard to ASCII case; an empty
// proofer name means the controller's first proofer). Unknown names and refused changes
// throw std::invalid_argument.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "ExchangeLog.h"
#include "FaultPlan.h"
#include "SimConfig.h"
#include "ViolationLog.h"
#include "wire/DiscoveryRecord.h"

namespace sim {

class SimController;

struct ProoferPorts {
    uint16_t dfe = 0;
    uint16_t ui = 0;
};

// Where a fault rule applies: a controller (its discovery and CSD exchanges, and every
// exchange of its proofers and phantoms that has no rule of its own), one of its proofers,
// or one of its phantom proofers.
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
    void SetAddress(const std::string& controller, const std::string& address);
    void SetSeq(const std::string& controller, int seq);
    void Announce(const std::string& controller);

    void AddFault(const FaultTarget& target, const FaultRule& rule);
    void ClearFaults();

    std::vector<Violation> Violations() const;
    void ClearViolations();

  private:
    SimController& Controller(const std::string& name) const;

    ViolationLog m_violations;
    ExchangeLog m_log;
    std::vector<std::unique_ptr<SimController>> m_controllers;
};

}  // namespace sim
