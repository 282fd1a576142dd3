// The data port of one proof: a listener opened before the proof is accepted, one
// connection from the client, and a thread that reads it in blocks of the packet size and
// hands each block on as it came.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "StopSignal.h"
#include "UniqueFd.h"

namespace sim {

class DataReceiver {
  public:
    struct Handlers {
        std::function<void()> connected;
        // One block: the packet size, or fewer bytes when the stream ended inside it.
        std::function<void(const uint8_t* data, size_t size)> block;
        // Before each read; false stops reading and closes the connection.
        std::function<bool()> beforeBlock;
        // The stream ended: the client closed it (false) or we did (true).
        std::function<void(bool closedHere)> end;
    };

    // `stop` ends the wait for the client and every read; it outlives the receiver.
    explicit DataReceiver(const StopSignal& stop) : m_stop(stop) {}
    ~DataReceiver() { Join(); }
    DataReceiver(const DataReceiver&) = delete;
    DataReceiver& operator=(const DataReceiver&) = delete;

    // Opens the listener on a port the system chooses and returns it. Throws
    // std::system_error.
    uint16_t Listen(in_addr address);
    // Starts the thread that accepts one connection and reads it. `receiveBuffer` > 0
    // limits the socket's receive buffer (so a client notices soon when nothing is read).
    void Start(uint32_t packetSize, int receiveBuffer, Handlers handlers);
    // Waits for the thread; raise the stop signal first to end it early.
    void Join();
    bool Connected() const { return m_connected.load(); }
    // The client has connected, or its connection waits to be taken in.
    bool ClientArrived() const;
    // The thread has ended (or was never started).
    bool Done() const { return m_done.load(); }

  private:
    void Run(uint32_t packetSize, int receiveBuffer, const Handlers& handlers);

    const StopSignal& m_stop;
    mutable std::mutex m_listenerMutex;  // the listener while the thread takes its client
    UniqueFd m_listener;
    std::thread m_thread;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_done{true};
};

}  // namespace sim
