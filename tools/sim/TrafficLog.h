// What clients sent, as the simulator's TCP services saw it: connections opening and ending,
// every message (header and body, the goodbye included) and the file blocks after "XFIL",
// in the order they happened. Recording is off until switched on (tests switch it on to
// check what a client sent; a long-running simulator keeps nothing). Connections are
// numbered from 1 in the order they were accepted, across the whole simulator, whether
// recording is on or not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "wire/MessageHeader.h"

namespace sim {

struct TrafficEvent {
    enum class Kind {
        kConnected,  // a client connected
        kMessage,    // one message: `header` and the body in `bytes`
        kFileBlock,  // the file block after an "XFIL" message, as far as it arrived, in `bytes`
        kClosed,     // the connection ended (either side)
    };
    Kind kind = Kind::kConnected;
    std::string where;   // the service: "Lab CSD", "Lab/Contone DFE", "Lab/Contone UI"
    int connection = 0;  // the connection's number
    std::string peer;    // kConnected: the client's address and port ("127.0.0.1:40000")
    msg::MessageHeader header{};
    std::string bytes;
};

class TrafficLog {
  public:
    void SetRecording(bool on);
    bool Recording() const;
    // A new connection's number; records its kConnected event.
    int Connected(const std::string& where, const std::string& peer);
    void Record(TrafficEvent event);

    std::vector<TrafficEvent> Snapshot() const;
    void Clear();
    // Waits until `done` holds for the events recorded so far (checked on every new event);
    // false when it does not within the time-out.
    bool WaitFor(const std::function<bool(const std::vector<TrafficEvent>&)>& done,
                 int timeoutMs) const;

  private:
    std::atomic<int> m_lastConnection{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::atomic<bool> m_recording{false};  // read without the lock: nothing to do when off
    std::vector<TrafficEvent> m_events;
};

}  // namespace sim
