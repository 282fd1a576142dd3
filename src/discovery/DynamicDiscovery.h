// CDynamicDiscovery: finding controllers over UDP. Runs the "UnicastDiscovery" and
// "MulticastDiscovery" threads, sends the multicast requests during the first 40 s and the
// unicast requests the registry asks for, and hands every response it receives to the
// controller map (IDiscoveryResponseSink) of the proofer registry that owns it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "discovery/MulticastMember.h"
#include "platform/Kernel.h"
#include "support/WorkerThread.h"
#include "wire/DiscoveryRecord.h"

// Takes the discovery responses: the controller map of the proofer registry.
class IDiscoveryResponseSink {
  public:
    // One response (code "0000" or "2222"), after its "DISC RES" line was logged.
    // in_sFriendlyName and in_sKey are the record's cFriendlyName and cMacAddress as wide
    // text, in_sAddress the sender's dotted IPv4 address. Runs on either discovery thread
    // (both may call at once), which holds no lock; whatever it throws is dropped and the
    // thread goes on with the next datagram.
    virtual void ProcessDiscoveryResponse(const disc::DiscoveryRecord& in_record,
                                          const std::u16string& in_sFriendlyName,
                                          const std::u16string& in_sKey,
                                          const std::u16string& in_sAddress) = 0;

  protected:
    ~IDiscoveryResponseSink() = default;
};

// The timing of the discovery threads. The defaults are the protocol's; only tests use others.
struct DiscoveryTiming {
    uint32_t requestIntervalMs = 4000;  // between two multicast requests
    uint32_t initialWindowMs = 40000;   // multicast requests only during this time after start
    uint32_t settleMs = 500;            // pause after a socket was opened
};

class CDynamicDiscovery {
  public:
    // Creates the unicast-ready and discovery-ready events (manual reset, not signalled);
    // "Failed to create event" and CException 1016 when that fails. Starts nothing.
    explicit CDynamicDiscovery(IDiscoveryResponseSink& in_sink);
    CDynamicDiscovery(const CDynamicDiscovery&) = delete;
    CDynamicDiscovery& operator=(const CDynamicDiscovery&) = delete;
    // Stops the threads and waits for them.
    ~CDynamicDiscovery();

    // Starts "UnicastDiscovery", then "MulticastDiscovery" (CWorkerThread errors pass on).
    void Start();
    // Sets the stop flag and wakes both threads; they end at once.
    void RequestStop();
    // Waits for "UnicastDiscovery", then "MulticastDiscovery" to end.
    void WaitForThreadsExit();

    // Returns once the unicast socket is ready and the second multicast request has gone out
    // (at once after the first success). Waits at most in_nTimeoutMs for each thread; a thread
    // that has ended: CException 1042; time-out: 1020; a failed wait: 1019.
    void CheckDiscoveryThreads(uint32_t in_nTimeoutMs);

    // Sends a unicast request (reply to the unicast socket) to a controller's UDP port 30214
    // and logs its request line.
    void SendUnicastRequest(const in_addr& in_controller);

    // The UDP port of the unicast socket; 0 until "UnicastDiscovery" has opened it.
    uint16_t ReplyPort() const { return m_nReplyPort.load(std::memory_order_acquire); }

    // Takes one received record: a response is logged and handed to the sink; anything else,
    // and anything that fails while it is taken, is dropped.
    void ProcessReceivedDiscoveryPacket(const disc::DiscoveryRecord& in_record,
                                        const sockaddr_in& in_sender);

    // The text fields of a record as wide text.
    static std::u16string FriendlyName(const disc::DiscoveryRecord& in_record);
    static std::u16string MacAddress(const disc::DiscoveryRecord& in_record);
    static std::u16string ProoferName(const disc::ProoferEntry& in_entry);
    // "{dwDiscoveryType=x30303030 Seq#=5 Multicast cFriendlyName=... cMacAddress=...
    // cProoferCount=2 1(Name=... UI=... DFE=...) ...}", for the controller dump.
    static std::u16string DumpRecord(const disc::DiscoveryRecord& in_record);

    // Test hook: other timing for the threads started afterwards.
    void SetTimingForTesting(const DiscoveryTiming& in_timing) { m_timing = in_timing; }

  private:
    static uint32_t UnicastDiscoveryThreadEntry(void* in_pThis);
    static uint32_t MulticastDiscoveryThreadEntry(void* in_pThis);
    uint32_t UnicastDiscoveryThread();
    uint32_t MulticastDiscoveryThread();

    bool Stopping() const;
    // Waits up to in_nMs (kNoLimit: as long as it takes) for the socket (-1: none) to become
    // readable or for a stop; true when it is readable. The threads sleep until a datagram
    // comes, a request is due or a stop is requested: they never wake just to look.
    bool WaitReadable(int in_socket, int in_nMs) const;
    static constexpr int kNoLimit = -1;
    void ReceiveOne(const CMulticastMember& in_member);
    void SendMulticastRequest(const CMulticastMember& in_member);
    void WaitForReady(CWorkerThread& in_thread, plat::HANDLE in_hReady, uint32_t in_nTimeoutMs);
    static void LogRequest(const sockaddr_in& in_destination,
                           const disc::DiscoveryRecord& in_request);

    IDiscoveryResponseSink& m_sink;
    DiscoveryTiming m_timing;
    std::atomic<bool> m_bStop{false};
    CFileDescriptor m_wake;  // readable once a stop was requested
    std::atomic<uint16_t> m_nReplyPort{0};
    plat::CAutoHandle m_hUnicastReady;
    plat::CAutoHandle m_hDiscoveryReady;
    CWorkerThread m_unicastThread;
    CWorkerThread m_multicastThread;
};
