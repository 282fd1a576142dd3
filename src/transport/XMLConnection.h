// CXMLConnection: one TCP connection that carries XML requests and responses, with its
// receive thread and its table of awaited responses.
//
// Outgoing requests are numbered (nKey 1 .. 2^32-1, then 1 again; 0 is never sent).
// SendAndWait enters the request in the table under its match key (the nKey, or on a "USER"
// connection the expected message type), sends it and waits for the receive thread to store
// the matching response; a request that gets no answer in time yields an empty document.
// Messages with nKey 0 (on connections other than "USER") go to OnReceiveAsync, which
// subclasses override to take unsolicited messages; it runs on the receive thread.
//
// A sender waits until its response arrives, its time-out expires, the library shuts down or
// the run of the receive thread it was sent on ends: then it fails at once with what ended
// that run (1010 when the peer or this side closed the connection, 1011, 1013 or 1014 for a
// broken stream), never after waiting out its time-out for an answer that cannot come.
//
// Lifetime: Connect starts the receive thread, Disconnect sends "QUIT", shuts the socket
// down, waits for the thread and only then closes the descriptor. A subclass that overrides
// OnReceiveAsync calls Disconnect in its own destructor, so the receive thread has ended
// before the subclass goes away. Disconnect is never called on the receive thread.
//
// Locks: the connection lock guards the key counter and the table only; it is never held
// while sending, waiting or logging.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Kernel.h"
#include "platform/Xml.h"
#include "platform/XmlOutline.h"
#include "support/WorkerThread.h"
#include "transport/XMLTcpipSocket.h"

// One awaited response. Shared between the table and the waiting sender, so removing the
// entry from the table never destroys an event a sender still waits on.
class CExpectedResponse {
  public:
    // Null when the event cannot be created (the system's last error tells why).
    static std::shared_ptr<CExpectedResponse> Create(uint32_t expectedType);

    CExpectedResponse(uint32_t expectedType, plat::HANDLE event)
        : m_nExpectedType(expectedType), m_hEvent(event) {}
    CExpectedResponse(const CExpectedResponse&) = delete;
    CExpectedResponse& operator=(const CExpectedResponse&) = delete;

    uint32_t GetExpectedType() const { return m_nExpectedType; }
    // Auto-reset; signalled when a response is stored.
    plat::HANDLE GetEvent() const { return m_hEvent.get(); }

    // Both called with the connection lock held.
    void StoreResponse(plat::XmlDocument response);  // replaces an earlier one
    plat::XmlDocument TakeResponse() { return std::move(m_response); }
    // True once a response was stored (readable without the lock).
    bool IsStored() const { return m_bStored.load(std::memory_order_acquire); }

  private:
    const uint32_t m_nExpectedType;
    plat::XmlDocument m_response;
    std::atomic<bool> m_bStored{false};
    plat::CAutoHandle m_hEvent;
};

// The end of one run of the receive thread: signalled once, when the run ends, with what ended
// it. Each run has its own, so a sender of an earlier run is never held by a later one.
class CReceiveEnd {
  public:
    // Null when the event cannot be created (the system's last error tells why).
    static std::shared_ptr<CReceiveEnd> Create();

    explicit CReceiveEnd(plat::HANDLE event) : m_hEvent(event) {}
    CReceiveEnd(const CReceiveEnd&) = delete;
    CReceiveEnd& operator=(const CReceiveEnd&) = delete;

    // Manual-reset; signalled once the run has ended.
    plat::HANDLE GetEvent() const { return m_hEvent.get(); }
    // Records the cause (the first one counts) and signals the event.
    void Signal(const CException& cause);
    // A copy of the cause; read it once the event is signalled.
    CException Cause() const;

  private:
    mutable std::mutex m_lock;
    bool m_bSignalled = false;
    CException m_cause;
    plat::CAutoHandle m_hEvent;
};

class CXMLConnection {
  public:
    // How long the receive thread waits for the next message before it looks again: no
    // limit (it sleeps until a message comes or the connection ends). Once a message has
    // begun, each piece of it must come within the socket's body time-out.
    static constexpr int kReceivePollMs = 0;

    explicit CXMLConnection(uint32_t serviceCode);
    CXMLConnection(const CXMLConnection&) = delete;
    CXMLConnection& operator=(const CXMLConnection&) = delete;
    virtual ~CXMLConnection();

    // Connects the socket (CTcpipSocket::Connect) and starts the receive thread, named
    // name + "(" + server + ":" + port + ") XML Receive". Throws 1001 while connected with a
    // running receive thread; after the peer dropped the connection it connects anew.
    void Connect(const std::u16string& name, const std::u16string& trafficSubfolder,
                 const std::u16string& server, int port, bool logErrors);
    virtual void Disconnect();

    // Sends a request and waits at most timeoutMs for the response of expectedType; empty
    // when none came (time-out, library shut-down). With timeoutMs 0 and expectedType 0 it
    // only sends. Throws the error that ended the receive thread (also when it ends while
    // the request waits), or the send's error.
    plat::XmlDocument SendAndWait(uint32_t messageType, uint32_t expectedType,
                                  const plat::XmlDocument* document, uint32_t timeoutMs,
                                  const void* data, int dataLength);
    // Request shorthand: the response type is the message type, no trailing data.
    plat::XmlDocument SendAndWait(uint32_t messageType, const plat::XmlDocument* document,
                                  uint32_t timeoutMs);
    // Data shorthand (proof data): sends document and trailing data, awaits nothing and
    // returns dataLength.
    int SendAndWait(uint32_t messageType, const plat::XmlDocument* document, const void* data,
                    int dataLength);
    // An "XFIL" message with one file; waits for the response on its event alone.
    plat::XmlDocument SendFileAndWait(uint32_t expectedType, const plat::XmlDocument* document,
                                      const std::u16string& filePath, uint32_t timeoutMs);

    bool IsConnected() const { return m_socket.IsConnected(); }
    // False once the current run of the receive thread has ended (its senders fail with what
    // ended it, before the thread itself is done), and while no run has been started.
    bool IsReceiving();
    uint32_t GetServiceCode() const { return m_nServiceCode; }
    bool GetLogErrors() const { return m_bLogErrors.load(std::memory_order_relaxed); }
    // The socket's display name.
    const std::u16string& GetName() const { return m_socket.GetName(); }
    CXMLTcpipSocket& GetSocket() { return m_socket; }
    const CWorkerThread& GetReceiveThread() const { return m_receiveThread; }

    // A receive poll (and body time-out) for tests.
    void SetReceivePollTimeout(int timeoutMs);
    void SetNextKeyForTesting(uint32_t key);

  protected:
    // An unsolicited message (nKey 0). The base logs it at Info level and drops it.
    virtual void OnReceiveAsync(plat::XmlDocument document);
    // How deep unsolicited messages are read as outlines, for OnReceiveAsyncOutline instead of
    // OnReceiveAsync; -1 (the base) reads them as documents. Asked on the receive thread.
    virtual int AsyncOutlineDepth() const { return -1; }
    // An unsolicited message read as an outline. The base logs it as OnReceiveAsync does.
    virtual void OnReceiveAsyncOutline(const plat::XmlOutline& outline);

  private:
    static uint32_t ReceiveThreadEntry(void* parameter);
    uint32_t ReceiveThread();
    // The end state of the current run, taken under the connection lock.
    std::shared_ptr<CReceiveEnd> CurrentReceiveEnd();
    // Throws what ended the receive thread once it has ended (or its run is over).
    void ThrowWhenNotReceiving();
    // Stores a response in its entry (or logs it as unexpected).
    void DeliverResponse(uint32_t key, uint32_t messageType, plat::XmlDocument document);
    uint32_t TakeKeyLocked();
    // Enters an awaited response, sends through `send(key)`, waits and removes the entry.
    template <class SendFunction>
    plat::XmlDocument Exchange(uint32_t expectedType, uint32_t timeoutMs, bool wakeOnShutdown,
                               SendFunction&& send);
    // Watches the entry for a response that comes soon, for about as long as the answers on
    // this connection took lately; true when it came. Spares the receive thread the wake-up
    // of a sleeping waiter where the peer answers within microseconds.
    bool AwaitSoonAnswer(const CExpectedResponse& entry, uint64_t sentNs);
    // Adds how long the request sent at sentNs waited to the running average.
    void NoteAnswerTime(uint64_t sentNs, bool answered);
    // Removes the entry of matchKey when it is still `entry`; returns its response when
    // `takeResponse`.
    plat::XmlDocument RemoveEntry(uint32_t matchKey, CExpectedResponse* entry, bool takeResponse);

    std::atomic<bool> m_bLogErrors{true};
    plat::CCriticalSection m_csConnection;
    const uint32_t m_nServiceCode;
    CXMLTcpipSocket m_socket;
    uint32_t m_nNextKey = 1;
    std::map<uint32_t, std::shared_ptr<CExpectedResponse>> m_awaitedResponses;
    CWorkerThread m_receiveThread;
    std::shared_ptr<CReceiveEnd> m_pReceiveEnd;  // of the current run; guarded by the lock
    std::atomic<int> m_nReceivePollMs{kReceivePollMs};
    // How long answers took lately (nanoseconds, a running average).
    std::atomic<uint64_t> m_nAnswerNs{kFirstAnswerGuessNs};
    static constexpr uint64_t kFirstAnswerGuessNs = 50000;
};
