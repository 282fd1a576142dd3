// A controller for the monitor tests: listens on 127.0.0.1, answers each request through a
// handler the test sets, records what arrives and can push unsolicited messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wire/MessageHeader.h"

namespace monitor_test {

struct Request {
    int nConnection = 0;  // 1 for the first connection accepted
    msg::MessageHeader header;
    std::string body;  // the XML text (empty for a bare message)
};

class FakeController {
  public:
    // The reply body to a request (sent with its key and type); nullopt: no reply.
    using Handler = std::function<std::optional<std::string>(const Request&)>;

    FakeController();
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    int Port() const { return m_nPort; }
    void SetHandler(Handler handler);

    // Requests received so far (the goodbye messages left out).
    std::vector<Request> Requests() const;
    // Waits until at least `count` requests have arrived.
    bool WaitForRequests(size_t count, int timeoutMs = 10000) const;
    int ConnectionsAccepted() const;
    int ConnectionsClosed() const;
    // Waits until at least `count` connections have ended (the client closed its side).
    bool WaitForClosed(int count, int timeoutMs = 10000) const;

    // Sends a message with nKey 0 on the newest open connection.
    void Push(const std::string& body, uint32_t type = msg::kTypePCAP);
    // Closes the newest open connection from this side.
    void DropNewest();

  private:
    void AcceptLoop();
    void Serve(int fd, int number);
    bool ReadExact(int fd, void* buffer, size_t length);
    void SendMessage(int fd, uint32_t service, uint32_t key, uint32_t type,
                     const std::string& body);

    int m_listenFd = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStopping{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    Handler m_handler;
    std::vector<Request> m_requests;
    std::vector<int> m_openFds;
    int m_nAccepted = 0;
    int m_nClosed = 0;
    std::mutex m_sendLock;
    std::thread m_acceptThread;
    std::vector<std::thread> m_serveThreads;  // guarded by m_lock
};

}  // namespace monitor_test
