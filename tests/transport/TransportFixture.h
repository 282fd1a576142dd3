// Test support for the transport: a private settings root and data folder per test, a
// capture of the library log, and the proofer simulator as the server, misbehaving on
// purpose through its fault rules and recording what arrived.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Simulator.h"
#include "common/SimTraffic.h"
#include "common/TempDir.h"
#include "platform/Xml.h"
#include "wire/MessageHeader.h"

namespace transport_test {

// Collects every log line while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // Number of lines containing `text`.
    size_t Count(std::string_view text) const;
    bool Contains(std::string_view text) const { return Count(text) > 0; }
    // Waits until a line containing `text` has been logged.
    bool WaitFor(std::string_view text, int timeoutMs = 5000) const;

  private:
    static void Callback(void* context, int32_t level, const char16_t* text);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

struct WireMessage {
    msg::MessageHeader header;
    std::string body;
};

// The one place a test reads the raw stream itself: the data after a "PRFD" body belongs to
// the proof jobs' data packets and follows no framing the simulator can read, so the tests
// of how those bytes are written accept the connection here. Every read has a time-out.
class RawPeer {
  public:
    explicit RawPeer(int fd) : m_fd(fd) {}
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool ReadExact(void* buffer, size_t length, int timeoutMs = 5000);
    std::optional<WireMessage> ReadMessage(int timeoutMs = 5000);

  private:
    int m_fd;
};

class RawServer {
  public:
    RawServer();  // listens on 127.0.0.1, any free port
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int Port() const { return m_port; }
    std::unique_ptr<RawPeer> Accept(int timeoutMs = 5000);

  private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 where nobody listens.
int UnusedPort();

// The header bytes of a message, as the wire carries them.
std::string HeaderBytes(uint32_t service, uint32_t key, uint32_t type, int32_t length);
inline std::string HeaderBytes(const msg::MessageHeader& h) {
    return HeaderBytes(h.service, h.key, h.type, h.length);
}

// True when the socket has bytes to read (or its peer closed) within the time-out.
bool WaitReadable(int fd, int timeoutMs = 5000);

// Private settings root and data folder (set before anything reads them), the DOM set up,
// the default logging flags, and the simulator running controller "Ctrl" (CSD service) with
// proofer "Prf" (DFE and UI ports) on 127.0.0.1, recording what arrives.
class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a number setting to the private store and lets the socket module re-read it.
    void SetSetting(const char16_t* name, uint32_t value);
    std::string DataDir() const { return m_dir / "data"; }
    std::string TrafficRoot() const { return DataDir() + "/DebugXmlTraffic"; }

    int CsdPort() const;
    int DfePort() const;
    int UiPort() const;
    // What arrived at the CSD service, the DFE port and the UI port.
    tavrin_test::SimTraffic Csd() const { return tavrin_test::SimTraffic(*m_sim, "Ctrl CSD"); }
    tavrin_test::SimTraffic Dfe() const { return tavrin_test::SimTraffic(*m_sim, "Ctrl/Prf DFE"); }
    tavrin_test::SimTraffic Ui() const { return tavrin_test::SimTraffic(*m_sim, "Ctrl/Prf UI"); }
    // The simulator's number of the connection a socket has (waits until it was accepted).
    int ConnectionOf(int socketFd) const;
    // One fault rule: of the CSD service (proofer empty) or of proofer "Prf".
    void Spoil(const std::string& proofer, std::string exchange, sim::Fault fault, int count = 1);
    // Mirror mode of the CSD service and of "Prf"'s ports.
    void MirrorAll();

    // The version check a controller monitor sends (answered "status" true).
    static plat::XmlDocument VersionCheck();

    tavrin_test::TempDir m_dir;
    std::unique_ptr<sim::Simulator> m_sim;
};

}  // namespace transport_test
