// Test support for the transport: a private settings root and data folder per test, a
// capture of the library log, and an in-process fake server on 127.0.0.1 that speaks the
// message framing and can misbehave on purpose.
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

#include "common/TempDir.h"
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

// The server side of one accepted connection. Every read has a time-out, so a test never
// hangs on a client that does not send.
class FakePeer {
  public:
    explicit FakePeer(int fd) : m_fd(fd) {}
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    bool ReadExact(void* buffer, size_t length, int timeoutMs = 5000);
    std::optional<WireMessage> ReadMessage(int timeoutMs = 5000);
    // Everything until the client closes its side (nullopt on time-out).
    std::optional<std::string> ReadUntilEof(int timeoutMs = 5000);
    // True when nothing arrives within the time-out (the connection stays open).
    bool NothingArrives(int timeoutMs);

    void Write(std::string_view bytes);
    void Send(uint32_t service, uint32_t key, uint32_t type, std::string_view body);
    void SendHeader(uint32_t service, uint32_t key, uint32_t type, int32_t length);
    void Close();

  private:
    int m_fd;
};

class FakeServer {
  public:
    FakeServer();  // listens on 127.0.0.1, any free port
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int Port() const { return m_port; }
    std::unique_ptr<FakePeer> Accept(int timeoutMs = 5000);

  private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 where nobody listens.
int UnusedPort();

// The header bytes of a message, as the wire carries them.
std::string HeaderBytes(uint32_t service, uint32_t key, uint32_t type, int32_t length);

// Private settings root and data folder (set before anything reads them), the DOM set up,
// the default logging flags.
class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a number setting to the private store and lets the socket module re-read it.
    void SetSetting(const char16_t* name, uint32_t value);
    std::string DataDir() const { return m_dir / "data"; }
    std::string TrafficRoot() const { return DataDir() + "/DebugXmlTraffic"; }

    tavrin_test::TempDir m_dir;
};

}  // namespace transport_test
