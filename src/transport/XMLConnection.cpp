/*
 * Runs requests and answers over one XML socket, with a receive thread that does all the reading.
 * Exchange puts an entry under a match key into m_awaitedResponses, sends, and waits; the receive
 * thread finds the entry in DeliverResponse, stores the document and wakes the sender, while
 * unrequested messages go to the OnReceiveAsync methods. The map, the key counter and the current
 * CReceiveEnd are guarded by m_csConnection, which is not held while sending or waiting. Each run
 * of the thread has its own CReceiveEnd, through which its end reaches waiting senders. Connect
 * must set that object before the thread starts, and Disconnect must see the thread out before
 * closing the descriptor.
 */
#include "transport/XMLConnection.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "frame/Exception.h"
#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "wire/MessageHeader.h"

// Returns null when the event cannot be created, leaving the reason to GetLastError. The event
// resets itself, which suffices because one sender waits for each entry.
std::shared_ptr<CExpectedResponse> CExpectedResponse::Create(uint32_t expectedType) {
    const plat::HANDLE event = plat::CreateEvent(false, false);
    if (!plat::IsValidHandle(event))
        return nullptr;
    return std::make_shared<CExpectedResponse>(expectedType, event);
}

void CExpectedResponse::StoreResponse(plat::XmlDocument response) {
    // The document goes in before the flag, and the flag is set with release order, so a sender
    // that watches the flag does not find it set ahead of the document. The event comes last for a
    // sender that is already asleep.
    m_response = std::move(response);
    m_bStored.store(true, std::memory_order_release);
    (void)plat::SetEvent(m_hEvent.get());
}

namespace {

// A waiter watches for its answer without sleeping only while answers come this quickly, and
// for at most this long.
constexpr uint64_t kLongestWatchNs = 200000;
// Threads of the process that may watch at once: a few, so that watching never takes the
// processors the answers need.
std::atomic<int> s_nWatchers{0};

// A quarter of the hardware threads: 16 give 4 watchers, while 2, or an unknown count reported as
// 0, give none, and every sender then sleeps in the normal wait.
int WatcherBudget() {
    static const int s_nBudget = static_cast<int>(std::thread::hardware_concurrency() / 4);
    return s_nBudget;
}

// The steady clock does not jump when the system time is set, so differences stay valid; a single
// value has no meaning as a time of day.
uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Tells the processor that this is a spin loop, which saves power and leaves more to a sibling
// hardware thread. On other architectures it does nothing and the loop still works.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::shared_ptr<CReceiveEnd> CReceiveEnd::Create() {
    // Manual reset, unlike the event of a response: several senders may wait for the same end, and
    // IsReceiving and ThrowWhenNotReceiving test it without using it up.
    const plat::HANDLE event = plat::CreateEvent(true, false);
    if (!plat::IsValidHandle(event))
        return nullptr;
    return std::make_shared<CReceiveEnd>(event);
}

void CReceiveEnd::Signal(const CException& cause) {
    {
        // The first cause stays; later calls change nothing. It is stored before the event is set,
        // so a woken sender finds it in Cause, and the event is set outside the lock so that
        // sender does not run straight into it.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bSignalled)
            return;
        m_bSignalled = true;
        m_cause = cause;
    }
    (void)plat::SetEvent(m_hEvent.get());
}

CException CReceiveEnd::Cause() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cause;
}

CXMLConnection::CXMLConnection(uint32_t serviceCode)
    : m_nServiceCode(serviceCode), m_socket(serviceCode, msg::kCloseKeyCOOK, msg::kTypeQUIT, {}) {}

CXMLConnection::~CXMLConnection() {
    // An exception that left a destructor would end the process.
    try {
        Disconnect();
    } catch (...) {
        // The wait for the receive thread failed; nothing more can be done here.
    }
}

void CXMLConnection::SetReceivePollTimeout(int timeoutMs) {
    // The receive thread reads this value before each receive, so a change takes effect with the
    // next one and not in a receive already under way.
    m_nReceivePollMs.store(timeoutMs);
    m_socket.SetBodyTimeout(timeoutMs);
}

void CXMLConnection::SetNextKeyForTesting(uint32_t key) {
    // The lock is the one TakeKeyLocked relies on. Setting 0xFFFFFFFF, for example, lets the
    // wrap-around of the counter be reached with a single request.
    plat::CAutoLock lock(m_csConnection);
    m_nNextKey = key;
}

void CXMLConnection::Connect(const std::u16string& name, const std::u16string& trafficSubfolder,
                             const std::u16string& server, int port, bool logErrors) {
    m_bLogErrors.store(logErrors || CTcpipSocket::GetLogDiscovery() != 0,
                       std::memory_order_relaxed);
    // A connection whose receive thread has ended (the peer dropped it, or a fault broke
    // the stream) is no longer in use and may be connected anew.
    if (m_socket.IsConnected() && !m_receiveThread.IsStopped()) {
        if (GetLogErrors())
            LOG_ERROR(u"Already connected to a server");
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, m_socket.GetName());
    }
    // Created before the socket is touched, so a failure here leaves the socket in the state it
    // had.
    std::shared_ptr<CReceiveEnd> end = CReceiveEnd::Create();
    if (!end) {
        // Fetched before logging, which might overwrite the last error.
        const uint32_t error = plat::GetLastError();
        if (GetLogErrors())
            LOG_ERROR(u"Failed to create event. nError=", error);
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE).SetParam(0, m_socket.GetName());
    }
    m_socket.Connect(name, trafficSubfolder, server, port, logErrors);
    {
        // Has to be in place before the thread starts, because ReceiveThreadEntry picks it up once
        // at its beginning and would otherwise signal the end object of the previous run. Senders
        // from that run keep their own reference to the old one.
        plat::CAutoLock lock(m_csConnection);
        m_pReceiveEnd = std::move(end);
    }

    plat::WLine threadName;
    threadName << name << u'(' << server << u':' << port << u") XML Receive";
    try {
        // A valid handle means the thread object has already been used for an earlier connection,
        // so it is restarted under the new name instead of being set up again.
        if (plat::IsValidHandle(m_receiveThread.GetThreadHandle()))
            m_receiveThread.Restart(threadName.str());
        else
            m_receiveThread.Start(threadName.take(), &CXMLConnection::ReceiveThreadEntry, this,
                                  logErrors);
    } catch (...) {
        // Nobody would read this socket: do not leave it connected.
        m_socket.Close();
        throw;
    }
}

// The order matters. SendQuit needs a stream that is still open, Shutdown then wakes the blocked
// receive, and the descriptor is closed only after the thread has gone, because the system could
// give its number to a new file or socket that the old receive would then read from.
void CXMLConnection::Disconnect() {
    if (!m_socket.IsOpen())
        return;
    m_socket.SendQuit();
    m_socket.Shutdown();
    m_receiveThread.WaitForThreadExit();
    m_socket.CloseDescriptor();
    plat::CAutoLock lock(m_csConnection);
    // Removing the entries does not pull them away from senders still on their way out of
    // Exchange, as each of those holds its own shared reference.
    m_awaitedResponses.clear();
}

std::shared_ptr<CReceiveEnd> CXMLConnection::CurrentReceiveEnd() {
    plat::CAutoLock lock(m_csConnection);
    return m_pReceiveEnd;
}

// The caller holds m_csConnection. Key 0 is skipped because the receive thread takes it as the
// mark of an unrequested message: after 0xFFFFFFFF the counter wraps to 0 and is moved on to 1.
uint32_t CXMLConnection::TakeKeyLocked() {
    const uint32_t key = m_nNextKey++;
    if (m_nNextKey == 0)
        m_nNextKey = 1;
    return key;
}

plat::XmlDocument CXMLConnection::RemoveEntry(uint32_t matchKey, CExpectedResponse* entry,
                                              bool takeResponse) {
    // Removal and taking share one lock with DeliverResponse, so an answer is either stored before
    // this point or finds no entry afterwards; it cannot be written while it is being taken out.
    plat::CAutoLock lock(m_csConnection);
    const auto it = m_awaitedResponses.find(matchKey);
    // A later request with the same match key may have replaced this entry: leave it.
    if (it != m_awaitedResponses.end() && it->second.get() == entry)
        m_awaitedResponses.erase(it);
    return takeResponse ? entry->TakeResponse() : plat::XmlDocument();
}

template <class SendFunction>
plat::XmlDocument CXMLConnection::Exchange(uint32_t expectedType, uint32_t timeoutMs,
                                           bool wakeOnShutdown, SendFunction&& send) {
    std::shared_ptr<CExpectedResponse> entry = CExpectedResponse::Create(expectedType);
    if (!entry) {
        const uint32_t error = plat::GetLastError();
        if (GetLogErrors())
            LOG_ERROR(u"Failed to create event. nError=", error);
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE).SetParam(0, GetName());
    }
    uint32_t key = 0;
    uint32_t matchKey = 0;
    std::shared_ptr<CReceiveEnd> end;
    {
        plat::CAutoLock lock(m_csConnection);
        key = TakeKeyLocked();
        // For this service an answer is matched by its message type, otherwise by the key of the
        // request. With the type as key, two open requests for the same type share one slot, and
        // the newer entry takes it.
        matchKey = m_nServiceCode == msg::kServiceUSER ? expectedType : key;
        // Registered before sending, because the answer can reach the receive thread before send
        // has even returned. The end object is taken under the same lock, so the sender waits on
        // the run that was current at that moment.
        m_awaitedResponses[matchKey] = entry;
        end = m_pReceiveEnd;
    }
    // Taken before the send, so the measured answer time includes the sending itself.
    const uint64_t sentNs = NowNs();
    try {
        send(key);
    } catch (...) {
        (void)RemoveEntry(matchKey, entry.get(), false);
        throw;
    }
    // A time-out of 0 skips the watch. Otherwise the watch lasts at most 200000 ns from sending,
    // well below the shortest possible time-out of 1 ms, so it cannot outlast what the caller
    // allowed.
    if (timeoutMs > 0 && AwaitSoonAnswer(*entry, sentNs)) {
        NoteAnswerTime(sentNs, true);
        return RemoveEntry(matchKey, entry.get(), true);
    }

    // The response first; a shut-down ends the wait quietly before the end of the receive
    // thread makes it fail.
    plat::HANDLE handles[3] = {entry->GetEvent()};
    uint32_t count = 1;
    uint32_t shutdownIndex = plat::WAIT_FAILED;
    uint32_t endIndex = plat::WAIT_FAILED;
    if (wakeOnShutdown && plat::IsValidHandle(ShutdownEvent())) {
        // Positions depend on what is present: with both extra events the shut-down is at 1 and
        // the end at 2, without the shut-down event the end moves to 1. When several are set, the
        // wait reports the lowest, which is why the response is at 0.
        shutdownIndex = plat::WAIT_OBJECT_0 + count;
        handles[count++] = ShutdownEvent();
    }
    if (end) {
        endIndex = plat::WAIT_OBJECT_0 + count;
        handles[count++] = end->GetEvent();
    }
    const uint32_t waitStatus = plat::WaitForMultipleObjects(count, handles, false, timeoutMs);
    // Read directly after the wait, before the removal of the entry can change it.
    const uint32_t waitError = plat::GetLastError();
    // The answer is taken only when its own event or the end of the run finished the wait. After a
    // time-out or a shut-down the result is an empty document, even if an answer slipped in just
    // before the entry was removed.
    plat::XmlDocument response = RemoveEntry(
        matchKey, entry.get(), waitStatus == plat::WAIT_OBJECT_0 || waitStatus == endIndex);
    NoteAnswerTime(sentNs, static_cast<bool>(response));

    if (waitStatus == plat::WAIT_OBJECT_0 || waitStatus == shutdownIndex)
        return response;
    if (waitStatus == endIndex) {
        // A response stored just before the run ended still counts.
        if (response)
            return response;
        // Raises the receive thread's error in the thread of the sender, so the caller learns why
        // no answer can come any more.
        throw end->Cause();
    }
    // A time-out is not an exception: the caller gets an empty document and has to test for it.
    // Logging is all that is left to do here.
    if (!GetLogErrors())
        return response;
    if (waitStatus == plat::WAIT_TIMEOUT)
        LOG_WARNING(u"Timeout detected after ", timeoutMs, u" mSecs waiting for nKey=0x",
                    plat::Hex{matchKey}, u" from ", GetName());
    else
        LOG_ERROR(u"Unexpected error nWaitStatus=", waitError);
    return response;
}

// Spins for a short while in the hope of saving the cost of going to sleep and being woken. False
// means only "not yet": the entry and its event are untouched, and Exchange goes on to the normal
// wait.
bool CXMLConnection::AwaitSoonAnswer(const CExpectedResponse& entry, uint64_t sentNs) {
    const uint64_t typicalNs = m_nAnswerNs.load(std::memory_order_relaxed);
    if (typicalNs > kLongestWatchNs)
        return false;
    // Counts itself in first and backs out if the places were taken, since checking first and
    // adding later would let two threads claim the last one. With a budget of 4 and 4 watching,
    // the fifth reads 4 and leaves.
    if (s_nWatchers.fetch_add(1, std::memory_order_relaxed) >= WatcherBudget()) {
        s_nWatchers.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    // Twice the typical time plus 10000 ns, capped: 30000 ns gives a watch of 70000 ns, while
    // 150000 ns would give 310000 and is held to 200000. It counts from sending, so a slow send
    // uses up part of it.
    const uint64_t untilNs = sentNs + std::min(2 * typicalNs + 10000, kLongestWatchNs);
    bool bStored = false;
    uint64_t nowNs = NowNs();
    while (!(bStored = entry.IsStored()) && nowNs < untilNs) {
        // The clock is read only after up to 32 short pauses, while the flag is checked before
        // each, so an answer is noticed quickly without a clock call every time.
        for (int i = 0; i < 32 && !entry.IsStored(); ++i)
            CpuRelax();
        nowNs = NowNs();
    }
    s_nWatchers.fetch_sub(1, std::memory_order_relaxed);
    return bStored;
}

void CXMLConnection::NoteAnswerTime(uint64_t sentNs, bool answered) {
    // A request without an answer counts as a slow one.
    const uint64_t tookNs = answered ? NowNs() - sentNs : 2 * kLongestWatchNs;
    const uint64_t typicalNs = m_nAnswerNs.load(std::memory_order_relaxed);
    // Keeps three quarters of the old value and one quarter of the new. From 100000 ns, one
    // missing answer gives 175000 and a second 231250, which ends the watching. The cap of 1600000
    // ns limits a single very slow answer: it lifts 100000 to 475000, and four answers of 20000 ns
    // bring it back to 163964, below the limit again.
    m_nAnswerNs.store((3 * typicalNs + std::min(tookNs, 8 * kLongestWatchNs)) / 4,
                      std::memory_order_relaxed);
}

bool CXMLConnection::IsReceiving() {
    // The thread handle alone is not enough: a run signals its end before its thread has stopped,
    // so the event is tested as well, with a wait of 0 that returns at once.
    if (!plat::IsValidHandle(m_receiveThread.GetThreadHandle()) || m_receiveThread.IsStopped())
        return false;
    const std::shared_ptr<CReceiveEnd> end = CurrentReceiveEnd();
    return !end || plat::WaitForSingleObject(end->GetEvent(), 0) != plat::WAIT_OBJECT_0;
}

void CXMLConnection::ThrowWhenNotReceiving() {
    m_receiveThread.ThrowWhenNotRunning();
    // The run has ended but its thread is still on its way out: the same error.
    const std::shared_ptr<CReceiveEnd> end = CurrentReceiveEnd();
    if (end && plat::WaitForSingleObject(end->GetEvent(), 0) == plat::WAIT_OBJECT_0)
        throw end->Cause();
}

plat::XmlDocument CXMLConnection::SendAndWait(uint32_t messageType, uint32_t expectedType,
                                              const plat::XmlDocument* document, uint32_t timeoutMs,
                                              const void* data, int dataLength) {
    // Fails early with the reason the run ended, instead of sending a request whose answer nobody
    // would read.
    ThrowWhenNotReceiving();
    // Nothing to wait for and no type expected: the message is only sent. It still uses up a key,
    // so it never carries 0, and should an answer come back, DeliverResponse finds no entry for
    // it.
    if (timeoutMs == 0 && expectedType == 0) {
        uint32_t key = 0;
        {
            plat::CAutoLock lock(m_csConnection);
            key = TakeKeyLocked();
        }
        // Sent after the lock is released. A send can block on a slow peer, and holding the lock
        // would then also stop the receive thread from delivering answers to others.
        m_socket.Send(m_nServiceCode, key, messageType, document, data, dataLength);
        return plat::XmlDocument();
    }
    // Capturing by reference is fine because Exchange calls the function before it returns and
    // does not keep it.
    return Exchange(expectedType, timeoutMs, true, [&](uint32_t key) {
        m_socket.Send(m_nServiceCode, key, messageType, document, data, dataLength);
    });
}

plat::XmlDocument CXMLConnection::SendAndWait(uint32_t messageType,
                                              const plat::XmlDocument* document,
                                              uint32_t timeoutMs) {
    return SendAndWait(messageType, messageType, document, timeoutMs, nullptr, 0);
}

// The 0 for type and time-out selects the send-only path above, so the returned length means that
// the data was sent, not that the peer has answered.
int CXMLConnection::SendAndWait(uint32_t messageType, const plat::XmlDocument* document,
                                const void* data, int dataLength) {
    (void)SendAndWait(messageType, 0, document, 0, data, dataLength);
    return dataLength;
}

plat::XmlDocument CXMLConnection::SendFileAndWait(uint32_t expectedType,
                                                  const plat::XmlDocument* document,
                                                  const std::u16string& filePath,
                                                  uint32_t timeoutMs) {
    ThrowWhenNotReceiving();
    // Unlike SendAndWait, this wait is not cut short by the shut-down event; it ends with the
    // answer, the time-out or the end of the receive run.
    return Exchange(expectedType, timeoutMs, false, [&](uint32_t key) {
        m_socket.SendFile(m_nServiceCode, key, document, filePath);
    });
}

void CXMLConnection::OnReceiveAsync(plat::XmlDocument document) {
    if (GetLogErrors())
        LOG_INFO(u"Received unexpected XML message. server=", GetName(), u" XML=",
                 document.Root().Text());
}

void CXMLConnection::OnReceiveAsyncOutline(const plat::XmlOutline& outline) {
    if (GetLogErrors())
        LOG_INFO(u"Received unexpected XML message. server=", GetName(), u" XML=",
                 outline.Root().Text());
}

void CXMLConnection::DeliverResponse(uint32_t key, uint32_t messageType,
                                     plat::XmlDocument document) {
    const uint32_t matchKey = m_nServiceCode == msg::kServiceUSER ? messageType : key;
    bool found = false;
    uint32_t expectedType = 0;
    {
        // The expected type is copied and the document stored under the lock, so the sender cannot
        // remove the entry halfway through. The entry stays in the map; the sender takes it out
        // itself in RemoveEntry.
        plat::CAutoLock lock(m_csConnection);
        const auto it = m_awaitedResponses.find(matchKey);
        if (it != m_awaitedResponses.end()) {
            found = true;
            expectedType = it->second->GetExpectedType();
            it->second->StoreResponse(std::move(document));
        }
    }
    if (!GetLogErrors())
        return;
    // The document was moved away only if an entry was found, so it is still whole here for the
    // log line.
    if (!found)
        LOG_INFO(u"Ignoring unexpected response. server=", GetName(), u" nKey=0x",
                 plat::Hex{matchKey}, u" pDoc=", document.Root().Xml());
    else if (messageType != expectedType)
        LOG_WARNING(u"Matching against unexpected response. server=", GetName(), u" response=0x",
                    plat::Hex{messageType}, u" when expected=0x", plat::Hex{expectedType});
}

uint32_t CXMLConnection::ReceiveThread() {
    // The flag is checked between messages, so after a local Shutdown the loop ends as soon as the
    // running receive has returned.
    while (m_socket.IsConnected()) {
        uint32_t serviceCode = 0;
        uint32_t key = 0;
        uint32_t messageType = 0;
        plat::XmlDocument document;
        plat::XmlOutline outline;
        // A depth of -1 asks for full documents. That is fixed for the service matched by type,
        // because any of its messages may be an answer that a sender needs in full.
        const int outlineDepth = m_nServiceCode == msg::kServiceUSER ? -1 : AsyncOutlineDepth();
        m_socket.Receive(serviceCode, key, messageType, document, m_nReceivePollMs.load(),
                         outlineDepth >= 0 ? &outline : nullptr, outlineDepth);
        if (outline) {
            OnReceiveAsyncOutline(outline);
            continue;
        }
        // A receive that brought no document simply leads to another look at the connected flag.
        if (!document)
            continue;
        // Key 0 marks a message nobody asked for, as TakeKeyLocked never moves on to it. For the
        // service matched by type the key says nothing, so all of its documents go through the
        // matching.
        if (key == 0 && m_nServiceCode != msg::kServiceUSER)
            OnReceiveAsync(std::move(document));
        else
            DeliverResponse(key, messageType, std::move(document));
    }
    return 0;
}

uint32_t CXMLConnection::ReceiveThreadEntry(void* parameter) {
    auto* self = static_cast<CXMLConnection*>(parameter);
    // Kept for the whole run, so this thread signals its own end object even if the member is
    // replaced later.
    const std::shared_ptr<CReceiveEnd> end = self->CurrentReceiveEnd();
    // Senders still waiting on this run fail with what ended it: its error, or a closed
    // connection once the socket was closed (by the peer or on this side).
    const auto signalClosed = [&] {
        if (end)
            end->Signal(TAVRIN_EXCEPTION(ERR_CONNECTION_CLOSED).SetParam(0, self->GetName()));
    };
    // An error while the socket is still connected ends the thread abnormally (the worker
    // thread keeps it); once the socket was closed locally the thread ends quietly.
    const auto endWith = [&](const CException& e) -> uint32_t {
        if (!self->m_socket.IsConnected()) {
            signalClosed();
            return e.Code();
        }
        // Signalled before the throw, so waiting senders are released with the real error without
        // depending on how quickly the thread finishes.
        if (end)
            end->Signal(e);
        throw e;
    };
    try {
        const uint32_t code = self->ReceiveThread();
        // Reached when the loop ended by itself, which means the flag was cleared; senders still
        // waiting get a closed connection as the cause.
        signalClosed();
        return code;
    } catch (const CException& e) {
        return endWith(e);
    } catch (const plat::CComError& e) {
        // Checked before the conversion so that a local close returns a plain code. endWith checks
        // again, because the socket may be shut down between the two.
        if (!self->m_socket.IsConnected()) {
            signalClosed();
            return ERR_COM_ERROR;
        }
        return endWith(TAVRIN_COM_ERROR_TO_EXCEPTION(e));
    } catch (...) {
        if (!self->m_socket.IsConnected()) {
            signalClosed();
            return ERR_UNKNOWN_EXCEPTION;
        }
        return endWith(TAVRIN_UNKNOWN_TO_EXCEPTION());
    }
}
