// A TCP listener with one thread per accepted connection. The handler runs the whole
// connection on its thread; Stop ends the listener and every connection and joins them.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Connection.h"
#include "StopSignal.h"
#include "UniqueFd.h"

namespace sim {

class TcpServer {
  public:
    using Handler = std::function<void(const std::shared_ptr<Connection>&)>;

    explicit TcpServer(Handler handler);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Opens the listener (port 0: chosen by the system) and starts accepting; returns the
    // bound port. Throws std::system_error.
    uint16_t Start(in_addr address, uint16_t port);
    void Stop();
    // Closes every open connection; the listener goes on accepting.
    void CloseConnections();

  private:
    struct Session {
        std::shared_ptr<Connection> connection;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    void AcceptLoop();
    void ReapFinished();

    Handler m_handler;
    UniqueFd m_listener;
    std::unique_ptr<StopSignal> m_stop;
    std::thread m_acceptThread;
    std::mutex m_sessionsMutex;
    std::vector<Session> m_sessions;
};

}  // namespace sim
