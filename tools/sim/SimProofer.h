// One simulated proofer of a controller: its configuration and capabilities, its proof
// state table, its fault rules, and the services on its DFE and UI ports.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "Connection.h"
#include "FaultPlan.h"
#include "ProofReception.h"
#include "ProoferService.h"
#include "SimConfig.h"
#include "TcpServer.h"

namespace sim {

class SimProofer {
  public:
    // `controllerFaults` is asked after the proofer's own rules; it outlives the proofer.
    SimProofer(ProoferConfig config, std::string controllerName, FaultPlan& controllerFaults,
               ServiceContext context);
    ~SimProofer();
    SimProofer(const SimProofer&) = delete;
    SimProofer& operator=(const SimProofer&) = delete;

    // Opens the DFE and UI ports on the address (a port once chosen by the system is kept
    // across restarts). Throws std::system_error.
    void Start(in_addr address);
    void Stop();

    const std::string& Name() const { return m_config.name; }
    const std::string& ControllerName() const { return m_controllerName; }
    int Protocol() const { return m_config.protocol; }
    bool AcceptsNewerIdentifier() const { return m_acceptsNewerIdentifier.load(); }
    void SetAcceptsNewerIdentifier(bool accepts) { m_acceptsNewerIdentifier = accepts; }
    const ProoferConfig& Config() const { return m_config; }
    // The address its ports are open on (data ports of proofs open there too).
    in_addr Address() const;
    // The proofs it received (protocol 17).
    ProofReceptions& Receptions() { return m_receptions; }
    // The ports the discovery record carries (0 when not served).
    uint16_t DfePort() const { return m_dfeBound.load(); }
    uint16_t UiPort() const { return m_uiBound.load(); }

    Capabilities GetCapabilities() const;
    // Takes the sections `update` carries and pushes the result to every subscriber.
    void SetCapabilities(const Capabilities& update);

    void SetProofState(const ProofState& state);
    std::optional<ProofState> FindProof(std::u16string_view guid) const;

    // Closes every open connection of the DFE and UI ports; both go on accepting.
    void Disconnect();
    // Mirror mode of both ports (Service::SetMirror).
    void SetMirror(bool on);

    FaultPlan& Faults() { return m_faults; }
    std::optional<Fault> TakeFault(std::string_view exchange) {
        return sim::TakeFault({&m_faults, &m_controllerFaults}, exchange);
    }

    // A connection that asked for the capabilities (with the identifier it used, or none
    // for a bare request) and so receives the pushes.
    struct Subscriber {
        std::weak_ptr<Connection> connection;
        std::optional<std::u16string> identifier;
    };
    void Subscribe(const std::shared_ptr<Connection>& connection,
                   std::optional<std::u16string> identifier);
    std::vector<Subscriber> LiveSubscribers();

  private:
    ProoferConfig m_config;  // name, protocol and ports; fixed
    std::atomic<bool> m_acceptsNewerIdentifier;
    std::string m_controllerName;
    FaultPlan& m_controllerFaults;
    FaultPlan m_faults;

    mutable std::mutex m_mutex;  // guards the capabilities, proofs and subscribers
    Capabilities m_capabilities;
    std::vector<ProofState> m_proofs;
    std::vector<Subscriber> m_subscribers;

    std::atomic<uint32_t> m_address{0};
    std::atomic<uint16_t> m_dfeBound{0};
    std::atomic<uint16_t> m_uiBound{0};
    ProofReceptions m_receptions;  // before the services, whose threads use it
    ProoferService m_dfeService;
    UiService m_uiService;
    TcpServer m_dfeServer;
    TcpServer m_uiServer;
};

}  // namespace sim
