// Small hand-made clients for the simulator's tests: a framed TCP client, a UDP socket, the
// request documents a client sends, a running simulator in a private network namespace,
// and a watcher of the simulator's log.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SimConfig.h"
#include "Simulator.h"
#include "UniqueFd.h"
#include "platform/Xml.h"
#include "wire/DiscoveryRecord.h"
#include "wire/MessageHeader.h"

namespace simtest {

struct Reply {
    msg::MessageHeader header;
    std::string body;
    plat::XmlDocument Document() const { return plat::XmlDocument::Parse(body); }
};

class TcpClient {
  public:
    TcpClient(const std::string& address, uint16_t port);
    void Send(uint32_t service, uint32_t key, uint32_t type, std::string_view body);
    void Send(uint32_t service, uint32_t key, uint32_t type, const plat::XmlDocument& document) {
        Send(service, key, type, document.Serialize());
    }
    // A message whose body is followed by bytes outside its length ("PRFD").
    void SendWithTrailer(uint32_t service, uint32_t key, uint32_t type, std::string_view body,
                         std::string_view trailer);
    // Bytes as they are (what follows a message outside its length, raster data); false when
    // the connection is gone.
    bool SendRaw(std::string_view bytes);
    // One whole message, or nothing when it does not come in time or the peer closes.
    std::optional<Reply> Receive(int timeoutMs = 5000);
    // What one receive call gets (up to `size` bytes); empty on time-out or close.
    std::string ReceiveSome(size_t size, int timeoutMs = 5000);
    // Exactly `size` bytes, or fewer when they do not come in time.
    std::string ReceiveExactly(size_t size, int timeoutMs = 5000);
    // True when the peer closes the connection within the time-out.
    bool WaitClosed(int timeoutMs = 5000);
    void Quit(uint32_t service);
    int Fd() const { return m_fd.get(); }

  private:
    sim::UniqueFd m_fd;
};

struct Datagram {
    std::string bytes;
    sockaddr_in from{};
    disc::DiscoveryRecord Record() const;
};

class UdpSocket {
  public:
    // Bound to address:port; `group` also joins the discovery group on 127.0.0.1 (with
    // address reuse, as clients listen).
    UdpSocket(const char* address, uint16_t port, bool group = false);
    uint16_t Port() const;
    void SendTo(const char* address, uint16_t port, std::string_view bytes);
    std::optional<Datagram> Receive(int timeoutMs = 5000);

  private:
    sim::UniqueFd m_fd;
};

std::string Bytes(const disc::DiscoveryRecord& record);

// Request documents as a client builds them.
plat::XmlDocument VersionCheck(std::u16string_view guid);
plat::XmlDocument ListPhantoms();
plat::XmlDocument GetCapabilities(std::u16string_view prooferName);
plat::XmlDocument CapabilitiesRequest(std::u16string_view identifier);
plat::XmlDocument StatusRequest(std::u16string_view guid);

// Collects the simulator's log lines; waits for one that contains a text.
class LogWatcher {
  public:
    void Attach(sim::Simulator& simulator);
    bool WaitFor(const std::string& text, int timeoutMs = 5000);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// The lab most tests use: controller "Alpha" (127.0.0.1, protocol 17, CSD and proofer
// ports chosen by the system, Seq# 5) with proofers "Contone" and "Halftone" (the latter
// knows only the older identifier) and phantom "Site/Remote"; controller "Beta"
// (127.0.0.2, no CSD service, no table, protocol 16).
std::string TestLabText();

// A fixture that isolates the process in a private network and runs a simulator.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the simulator on a configuration (the test lab unless given).
    void StartSim(const std::string& configText = TestLabText());

    TcpClient Csd(const std::string& controller = "Alpha");
    TcpClient Dfe(const std::string& proofer, const std::string& controller = "Alpha");
    // Violations whose text contains `text`.
    size_t CountViolations(const std::string& text) const;

    LogWatcher m_log;  // outlives the simulator that writes to it
    std::unique_ptr<sim::Simulator> m_sim;
};

}  // namespace simtest
