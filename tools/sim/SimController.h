// One simulated controller: its discovery record and responder, its CSD service, its
// proofers and its phantom proofers. Changes made at run time bump Seq# (255 wraps to 1)
// and, when the controller announces, go out as an announcement.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CsdService.h"
#include "DiscoveryResponder.h"
#include "FaultPlan.h"
#include "SimConfig.h"
#include "SimProofer.h"
#include "TcpServer.h"
#include "wire/DiscoveryRecord.h"

namespace sim {

class SimController {
  public:
    SimController(const ControllerConfig& config, ServiceContext context);
    ~SimController();
    SimController(const SimController&) = delete;
    SimController& operator=(const SimController&) = delete;

    // Opens every port (CSD, proofers, discovery) and announces once when configured to.
    // Throws std::system_error.
    void Start();
    void Stop();

    const std::string& Name() const { return m_name; }
    std::string Address() const;
    uint16_t CsdPort() const;
    uint8_t Seq() const;
    // The current response record: code "0000", unicast flag clear.
    disc::DiscoveryRecord Record() const;

    std::shared_ptr<SimProofer> FindProofer(const std::string& name) const;
    std::vector<std::string> ProoferNames() const;
    void AddProofer(const ProoferConfig& config);
    void RemoveProofer(const std::string& name);

    void AddPhantom(const PhantomConfig& config);
    void RemovePhantom(const std::string& name);
    void SetPhantomCapabilities(const std::string& name, const Capabilities& update);
    std::vector<std::string> PhantomNames() const;
    // A phantom proofer as it is listed, when it exists; subscribes `asker` (when given)
    // to its pushes.
    struct PhantomView {
        std::string name;
        Capabilities capabilities;
    };
    std::optional<PhantomView> FindPhantom(const std::string& name,
                                           const std::shared_ptr<Connection>& asker);
    std::vector<std::shared_ptr<Connection>> PhantomSubscribers(const std::string& name);
    std::optional<Fault> TakePhantomFault(const std::string& name, std::string_view exchange);
    void AddPhantomFault(const std::string& name, const FaultRule& rule);

    void SetAddress(const std::string& address);
    void SetSeq(int seq);
    void Announce();

    // Closes every open connection of the CSD service; it goes on accepting.
    void DisconnectCsd() { m_csdServer.CloseConnections(); }
    void SetCsdMirror(bool on) { m_csdService.SetMirror(on); }

    FaultPlan& Faults() { return m_faults; }
    void ClearFaults();

  private:
    struct Phantom {
        PhantomConfig config;
        Capabilities capabilities;
        FaultPlan faults;
        std::vector<std::weak_ptr<Connection>> subscribers;
    };
    std::shared_ptr<Phantom> FindPhantomLocked(const std::string& name) const;
    void StartLocked();
    void StopLocked();
    void ChangedLocked();  // with m_control held

    const std::string m_name;
    const std::string m_mac;
    const bool m_table;
    const bool m_announce;
    const int m_announceTtl;
    const int m_csdPortConfigured;
    ServiceContext m_context;
    FaultPlan m_faults;

    // Serialises start, stop and every change; never taken by service threads.
    std::mutex m_control;
    bool m_running = false;

    // Guards what service threads read: the address, Seq#, the proofer and phantom lists.
    mutable std::mutex m_mutex;
    std::string m_address;
    uint8_t m_seq;
    uint16_t m_csdBound = 0;
    std::vector<std::shared_ptr<SimProofer>> m_proofers;
    std::vector<std::shared_ptr<Phantom>> m_phantoms;

    CsdService m_csdService;
    TcpServer m_csdServer;
    DiscoveryResponder m_responder;
};

}  // namespace sim
