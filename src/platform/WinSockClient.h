// One socket-layer start-up for the object's lifetime. Sockets need no start-up on this
// platform: the class keeps a process-wide count of the start-ups held, and every object
// that touches sockets still holds one (derives from it or contains one).
#pragma once

#include <cstdint>

class CWinSockClient {
  public:
    // Every user asks for version 2.0. Never throws.
    explicit CWinSockClient(uint8_t major = 2, uint8_t minor = 0);
    // A copy holds a start-up of its own.
    CWinSockClient(const CWinSockClient& other);
    CWinSockClient& operator=(const CWinSockClient&) { return *this; }
    virtual ~CWinSockClient();

    bool IsStarted() const { return m_bStarted; }
    // The number of start-ups held in the process.
    static uint32_t StartupCount();

  private:
    void Startup();

    bool m_bStarted = false;
    uint16_t m_nVersion;
};
