// The server side of one TCP connection: reads framed messages (16-byte header, then the
// body) and writes answers and pushes, spoiled by a fault when one is given.
//
// Shared between its connection thread (reads, answers) and threads that push (writes
// only); every outgoing message is written whole under the send lock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "StopSignal.h"
#include "UniqueFd.h"
#include "wire/MessageHeader.h"

namespace sim {

// Bodies above this size are refused, as clients refuse them.
inline constexpr int32_t kMaxBodyLength = 104857600;

struct Message {
    msg::MessageHeader header;
    std::string body;
};

class Connection {
  public:
    Connection(UniqueFd fd, const sockaddr_in& peer);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& Peer() const { return m_peer; }

    enum class ReadStatus { kMessage, kClosed, kStopped, kPartialHeader, kTooLarge, kBroken };
    // One message. A negative length reads as no body (the caller reports it).
    ReadStatus ReadMessage(Message& out);
    // Bytes that follow a message outside its length (file blocks, raster data).
    bool ReadRaw(void* buffer, size_t size);

    enum class BlockStatus { kDone, kBadCount, kBroken };
    // The file block after an "XFIL" message: the file count (1), the file size, then the
    // file's bytes. The bytes of the block that arrived go to `kept` when given, at most
    // `keepAtMost` of them (the rest is read and dropped). kBadCount: the count is not 1 (the
    // stream cannot be followed); kBroken: the block broke off (closed, stopped or failed).
    BlockStatus ReadFileBlock(std::string* kept, size_t keepAtMost = SIZE_MAX);
    // After the client's goodbye: waits up to `timeoutMs` for the client to close its side
    // and returns how many bytes it sent meanwhile.
    size_t DrainUntilClosed(int timeoutMs);

    // Sends one message; false when the connection is (or got) closed.
    bool Send(uint32_t service, uint32_t key, uint32_t type, std::string body,
              const std::optional<Fault>& fault);

    // Shuts the socket down and wakes the reader; the descriptor closes with the object.
    void Close();
    bool Closed() const { return m_closed.load(); }
    // Whether a fault was injected on this connection (its client may then misbehave).
    bool Spoiled() const { return m_spoiled.load(); }

  private:
    struct Held {
        uint32_t service;
        uint32_t key;
        uint32_t type;
        std::string body;
    };
    bool Write(const void* data, size_t size);
    bool WriteMessage(const msg::MessageHeader& header, const std::string& body);
    // Sends the answers held back by kLate; with the send lock held.
    bool WriteHeld();

    UniqueFd m_fd;
    std::string m_peer;
    StopSignal m_stop;
    std::mutex m_sendMutex;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_silenced{false};
    std::atomic<bool> m_spoiled{false};
    std::vector<Held> m_held;  // guarded by m_sendMutex
};

}  // namespace sim
