// A controller's discovery responder: a socket on the group port (235.100.100.100:30213,
// address reuse, the group joined on the interface of the controller's address, or on every
// multicast interface for a controller on every address) and one on the
// controller's address at UDP 30214. Every request is answered with one 512-byte response,
// sent to the request's source address at the reply port the request carries; nothing is
// ever sent anywhere else but to the group (announcements, code "2222").
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "FaultPlan.h"
#include "Service.h"
#include "StopSignal.h"
#include "UniqueFd.h"
#include "wire/DiscoveryRecord.h"

namespace sim {

class DiscoveryResponder {
  public:
    // The controller's current record (code "0000", unicast flag clear).
    using RecordSource = std::function<disc::DiscoveryRecord()>;

    DiscoveryResponder(std::string where, RecordSource source, FaultPlan& faults,
                       ServiceContext context);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Throws std::system_error when a socket cannot be opened.
    void Start(in_addr address, int announceTtl);
    void Stop();
    // Multicasts the current record as an announcement ("2222").
    void Announce();

  private:
    void Loop();
    void Receive(int fd, bool unicast);
    void SendRecord(disc::DiscoveryRecord record, const sockaddr_in& to,
                    const std::optional<Fault>& fault, const std::string& what);
    void Violate(std::string_view exchange, std::string text);

    std::string m_where;
    RecordSource m_source;
    FaultPlan& m_faults;
    ServiceContext m_context;
    UniqueFd m_group;
    UniqueFd m_unicast;
    std::unique_ptr<StopSignal> m_stop;
    std::thread m_thread;
};

}  // namespace sim
