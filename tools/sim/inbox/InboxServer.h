// The simulator's proof inbox over HTTP: a read-only page of the controllers, the proofers
// and every proof they received (with its request documents and preview), and the same as
// JSON below /api/. Only GET requests are served.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sim {
class Simulator;
}

namespace sim::inbox {

// "ADDRESS:PORT", ":PORT" or "PORT" (the address then is 127.0.0.1); false when the text is
// none of these.
bool ParseListenAddress(std::string_view text, std::string* address, uint16_t* port);
// True for an address of the loopback network (127.0.0.0/8).
bool IsLoopback(const std::string& address);

class InboxServer {
  public:
    // Port 0: one chosen by the system.
    InboxServer(const Simulator& simulator, std::string address, uint16_t port);
    ~InboxServer();
    InboxServer(const InboxServer&) = delete;
    InboxServer& operator=(const InboxServer&) = delete;

    // Binds and starts serving on a thread of its own; throws std::runtime_error when the
    // address cannot be bound.
    void Start();
    void Stop();

    uint16_t Port() const { return m_port; }
    std::string Url() const;  // "http://127.0.0.1:8631/"

    // A folder the server owns and removes when it ends.
    void AdoptFolder(std::string folder) { m_folder = std::move(folder); }

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_address;
    uint16_t m_port;
    std::string m_folder;
};

// The inbox of tavrin-sim --http: started on `listen` ("ADDRESS:PORT"), its address printed
// ("inbox http://127.0.0.1:8631/"), with a warning when it is reachable beyond this machine.
// A simulator that keeps no proofs keeps them in a new temporary folder from then on, which
// the inbox removes when it ends. Throws std::runtime_error for an address it cannot use.
std::unique_ptr<InboxServer> StartInbox(Simulator& simulator, std::string_view listen);

}  // namespace sim::inbox
