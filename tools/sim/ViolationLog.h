// What the simulator found wrong in what clients sent: one entry per violation, kept until
// cleared, so tests can assert that a client spoke correctly.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct Violation {
    std::string where;     // "Lab Contone CSD", "Lab Contone/Contone DFE", "Lab Contone discovery"
    std::string exchange;  // the exchange name or message type it was found in
    std::string text;
};

class ViolationLog {
  public:
    void Record(Violation violation);
    std::vector<Violation> Snapshot() const;
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<Violation> m_entries;
};

}  // namespace sim
