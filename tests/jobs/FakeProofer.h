// A proofer for the job tests: listens on 127.0.0.1 for the job's protocol connection, answers
// "PRF " and "PRFC" through handlers the test sets, takes data packets on a data port of its
// own or as "PRFD" messages, records everything and can misbehave (stop reading the data,
// send unsolicited documents).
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

#include "wire/DataPacket.h"
#include "wire/MessageHeader.h"

namespace jobs_test {

class FakeProofer {
  public:
    // The reply body to the n-th request of its kind (from 0); nullopt: no reply.
    using Handler = std::function<std::optional<std::string>(const std::string& body, int n)>;

    FakeProofer();
    ~FakeProofer();
    FakeProofer(const FakeProofer&) = delete;
    FakeProofer& operator=(const FakeProofer&) = delete;

    int Port() const { return m_nPort; }
    void OnProofRequest(Handler handler);
    void OnProofComplete(Handler handler);
    // The size of the packets read from the data port and after "PRFD" messages.
    void SetPacketSize(uint32_t size) { m_nPacketSize = size; }
    // Starts listening on a data port of its own and returns it. Each job connects once; the
    // packets of every connection go to one list.
    int OpenDataPort();
    // While paused, the data connection is not read.
    void PauseData(bool paused);

    std::vector<std::string> Requests() const;     // "PRF " bodies
    std::vector<std::string> Completions() const;  // "PRFC" bodies
    std::vector<std::string> Packets() const;      // whole packets, in order of arrival
    std::vector<uint32_t> MessageTypes() const;    // protocol port, goodbyes left out
    int PrfdMessages() const;
    bool DataClosed() const;  // the job closed the newest data connection

    bool WaitForRequests(size_t count, int timeoutMs = 10000) const;
    bool WaitForPackets(size_t count, int timeoutMs = 10000) const;
    bool WaitForDataClosed(int timeoutMs = 10000) const;
    // The job closed its protocol connection.
    bool WaitForProtocolClosed(int timeoutMs = 10000) const;

    // Sends a message with nKey 0 on the protocol connection.
    void SendAsync(const std::string& body, uint32_t type = msg::kTypePRFD);

  private:
    struct Listener {
        int fd = -1;
        int port = 0;
    };
    static Listener Listen(bool smallBuffers);
    void AcceptProtocol();
    void ServeProtocol(int fd);
    void AcceptData();
    void ServeData(int fd);
    bool ReadExact(int fd, void* buffer, size_t length);
    void Reply(int fd, const msg::MessageHeader& header, const std::string& body);
    void AddPacket(std::string packet);

    Listener m_protocol;
    Listener m_data;
    int m_nPort = 0;
    std::atomic<uint32_t> m_nPacketSize{wire::kDefaultPacketSize};
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bPaused{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    Handler m_onRequest;
    Handler m_onComplete;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_completions;
    std::vector<std::string> m_packets;
    std::vector<uint32_t> m_types;
    int m_nPrfd = 0;
    bool m_bDataClosed = false;
    int m_nProtocolFd = -1;  // the newest open protocol connection
    bool m_bProtocolClosed = false;
    std::vector<int> m_openFds;
    std::mutex m_sendLock;
    std::vector<std::thread> m_threads;  // guarded by m_lock
};

// A proof response accepting the proof with `guid`, the data port (0: "acceptsData
// OnProtocolPort") and file numbers 100, 101, ... for the files named.
std::string AcceptResponse(const std::string& guid, int dataPort,
                           const std::vector<std::string>& files);
// A proof response carrying an error.
std::string ErrorResponse(int number, const std::string& text);
// The "name" attributes of the request's "Proof/File" elements.
std::vector<std::string> RequestedFiles(const std::string& requestBody);

}  // namespace jobs_test
