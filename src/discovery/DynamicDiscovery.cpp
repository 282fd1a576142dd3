/*
 * Sends discovery requests to controllers and passes their responses to the sink. Two threads with
 * a socket each do the work: the unicast thread listens on a port picked by the system, and the
 * multicast thread listens on the group and sends the periodic requests of the start-up window.
 * Requests carry the unicast thread's port as the reply port, so that thread has to be up before
 * they are useful. Both threads feed datagrams through ReceiveOne to
 * ProcessReceivedDiscoveryPacket. The expected order is Start, CheckDiscoveryThreads, then unicast
 * requests, and at the end RequestStop before WaitForThreadsExit.
 */
#include "discovery/DynamicDiscovery.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "platform/Adapters.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace {

// After a poll that failed for another reason than a signal, the thread pauses this long.
constexpr uint32_t kPollFailurePauseMs = 1000;

// Text fields of the record are in the system code page, which is UTF-8 here.
std::u16string WidenRecordText(const std::string& in_sText) {
    return plat::Utf8ToUtf16(in_sText);
}

// Signals an event when the scope ends, however it ends.
class CSignalOnExit {
  public:
    explicit CSignalOnExit(plat::HANDLE in_hEvent) : m_hEvent(in_hEvent) {}
    CSignalOnExit(const CSignalOnExit&) = delete;
    CSignalOnExit& operator=(const CSignalOnExit&) = delete;
    ~CSignalOnExit() { plat::SetEvent(m_hEvent); }

  private:
    plat::HANDLE m_hEvent;
};

// Manual reset keeps a ready event set once it has been signalled, so the multicast thread and any
// number of later CheckDiscoveryThreads calls can wait on the same one.
plat::HANDLE CreateManualResetEvent() {
    plat::HANDLE h = plat::CreateEvent(true, false);
    if (h == nullptr) {
        LOG_ERROR("Failed to create event");
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE);
    }
    return h;
}

}  // namespace

CDynamicDiscovery::CDynamicDiscovery(IDiscoveryResponseSink& in_sink)
    : m_sink(in_sink), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    m_hUnicastReady = CreateManualResetEvent();
    m_hDiscoveryReady = CreateManualResetEvent();
}

// The threads run on this object, so they are told to stop and waited for before its members go
// away. An exception must not leave a destructor, hence the catch.
CDynamicDiscovery::~CDynamicDiscovery() {
    RequestStop();
    try {
        WaitForThreadsExit();
    } catch (...) {
        // A failed wait is logged by the worker thread; nothing more can be done here.
    }
}

// The unicast thread is started first because the multicast thread waits on its handle.
void CDynamicDiscovery::Start() {
    FUNCTION_TRACE();
    m_unicastThread.Start(u"UnicastDiscovery", &CDynamicDiscovery::UnicastDiscoveryThreadEntry,
                          this, true);
    m_multicastThread.Start(u"MulticastDiscovery",
                            &CDynamicDiscovery::MulticastDiscoveryThreadEntry, this, true);
}

// The flag is stored before the write, so a thread woken by the descriptor already sees it.
// Nothing reads the eventfd back, so it stays readable: one write wakes both threads and makes
// their later polls return at once.
void CDynamicDiscovery::RequestStop() {
    m_bStop.store(true, std::memory_order_release);
    if (m_wake.Valid()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
    }
}

void CDynamicDiscovery::WaitForThreadsExit() {
    m_unicastThread.WaitForThreadExit();
    m_multicastThread.WaitForThreadExit();
}

bool CDynamicDiscovery::Stopping() const {
    return m_bStop.load(std::memory_order_acquire) || g_bShuttingDown.load();
}

uint32_t CDynamicDiscovery::UnicastDiscoveryThreadEntry(void* in_pThis) {
    return static_cast<CDynamicDiscovery*>(in_pThis)->UnicastDiscoveryThread();
}

uint32_t CDynamicDiscovery::MulticastDiscoveryThreadEntry(void* in_pThis) {
    return static_cast<CDynamicDiscovery*>(in_pThis)->MulticastDiscoveryThread();
}

uint32_t CDynamicDiscovery::UnicastDiscoveryThread() {
    CMulticastMember member(disc::kMulticastGroup, 0, disc::kTimeToLive, true);
    // Published before the ready event is set, so whoever has waited for that event builds
    // requests with the real port.
    m_nReplyPort.store(member.LocalPort(), std::memory_order_release);
    // poll ignores a negative descriptor, so this is a plain pause that RequestStop can cut short.
    WaitReadable(-1, static_cast<int>(m_timing.settleMs));
    plat::SetEvent(m_hUnicastReady);
    while (!Stopping()) {
        if (WaitReadable(member.Socket(), kNoLimit))
            ReceiveOne(member);
    }
    return 0;
}

uint32_t CDynamicDiscovery::MulticastDiscoveryThread() {
    // Declared before the socket so that a failure to open it, or a stop before the second
    // request, also releases those waiting for readiness.
    const CSignalOnExit signalReady(m_hDiscoveryReady);
    CMulticastMember member(disc::kMulticastGroup, disc::kGroupPort, disc::kTimeToLive, false);
    const uint32_t t0 = plat::GetTickCount();
    // Makes the first request due at once. Unsigned wrap does no harm because only differences are
    // used: with t0 = 200 and an interval of 1000 this is 4294966496, and 200 minus that is 1000
    // again.
    uint32_t lastRequest = t0 - m_timing.requestIntervalMs;
    bool initialPhase = true;
    // Readiness is signalled with the second request, which leaves controllers one interval to
    // answer the first. The initial window runs from t0, so it must outlast the settling pauses
    // plus one interval; otherwise the event is set only when the thread ends.
    int requestsUntilReady = 2;
    WaitReadable(-1, static_cast<int>(m_timing.settleMs));
    // The requests carry the reply port: give the unicast thread its settling time too.
    const plat::HANDLE unicast[] = {m_hUnicastReady.get(), m_unicastThread.GetThreadHandle()};
    // Waits for either handle: a unicast thread that has already ended does not hold this one up.
    // The result is not needed, since requests start after the settling time in any case.
    plat::WaitForMultipleObjects(2, unicast, false, m_timing.settleMs);

    while (!Stopping()) {
        // During the initial phase no wait outlasts the time until the next request is due,
        // so the first one leaves right after the start-up pause and each one on time; after
        // it the thread only listens.
        int waitMs = kNoLimit;
        if (initialPhase) {
            // With an interval of 1000 and 300 ms gone since the last request, the wait is 700;
            // when a request is due, 0 makes poll just look.
            const uint32_t sinceRequest = plat::GetTickCount() - lastRequest;
            waitMs = sinceRequest >= m_timing.requestIntervalMs
                         ? 0
                         : static_cast<int>(m_timing.requestIntervalMs - sinceRequest);
        }
        if (WaitReadable(member.Socket(), waitMs))
            ReceiveOne(member);
        const uint32_t now = plat::GetTickCount();
        // Once false it stays false. The tick difference wraps after about 49.7 days and would
        // otherwise open the window, and the sending, again.
        initialPhase = initialPhase && (now - t0 < m_timing.initialWindowMs);
        if (initialPhase && now - lastRequest >= m_timing.requestIntervalMs) {
            SendMulticastRequest(member);
            // Counted from the actual sending, so a late request is not followed by a burst to
            // catch up.
            lastRequest = now;
            if (requestsUntilReady > 0 && --requestsUntilReady == 0)
                plat::SetEvent(m_hDiscoveryReady);
        }
    }
    return 0;
}

// True when in_socket has data or a pending error. False covers timeout, stop and failure alike,
// so callers check Stopping() themselves.
bool CDynamicDiscovery::WaitReadable(int in_socket, int in_nMs) const {
    pollfd fds[2] = {{m_wake.Get(), POLLIN, 0}, {in_socket, POLLIN, 0}};
    const int result = ::poll(fds, 2, in_nMs);
    if (result < 0) {
        // Never turn a failing poll into a busy loop.
        if (errno != EINTR && !Stopping())
            plat::Sleep(in_nMs == kNoLimit ? kPollFailurePauseMs : static_cast<uint32_t>(in_nMs));
        return false;
    }
    // A stop wins over datagrams still waiting in the socket.
    if (fds[0].revents != 0 || Stopping())
        return false;
    // An error counts as readable so that the receive call collects it; left pending, it would
    // make each following poll return immediately.
    return (fds[1].revents & (POLLIN | POLLERR)) != 0;
}

void CDynamicDiscovery::ReceiveOne(const CMulticastMember& in_member) {
    // A fresh, zeroed record for every datagram; only a whole record is taken (the first 512
    // bytes of a longer datagram). Errors and short datagrams change nothing.
    disc::DiscoveryRecord record;
    sockaddr_in sender{};
    const ssize_t received = in_member.Receive(record.bytes().data(), disc::kRecordSize, &sender);
    if (received != static_cast<ssize_t>(disc::kRecordSize))
        return;
    ProcessReceivedDiscoveryPacket(record, sender);
}

void CDynamicDiscovery::SendMulticastRequest(const CMulticastMember& in_member) {
    const disc::DiscoveryRecord request = disc::DiscoveryRecord::MakeRequest(false, ReplyPort());
    in_member.Send(request.bytes().data(), disc::kRecordSize);
    LogRequest(in_member.Destination(), request);
}

// Sends from a socket of its own, made for this call, so it does not touch those of the threads.
// The answer goes to the unicast thread through the reply port, which is known once
// CheckDiscoveryThreads has returned.
void CDynamicDiscovery::SendUnicastRequest(const in_addr& in_controller) {
    FUNCTION_TRACE();
    const disc::DiscoveryRecord request = disc::DiscoveryRecord::MakeRequest(true, ReplyPort());
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = in_controller;
    destination.sin_port = htons(disc::kControllerPort);
    const CMulticastMember sender(disc::kMulticastGroup, -1, disc::kTimeToLive, false);
    sender.SendTo(destination, request.bytes().data(), disc::kRecordSize);
    LogRequest(destination, request);
}

void CDynamicDiscovery::LogRequest(const sockaddr_in& in_destination,
                                   const disc::DiscoveryRecord& in_request) {
    const bool unicast = in_request.requestKind() == disc::kRequestUnicast;
    LOG_DEBUG_DETAIL("DISC REQ: ", plat::DottedAddress(in_destination.sin_addr),
                     unicast ? " Unicast " : " Multicast ", in_request.requestKind(),
                     " reply port ", static_cast<unsigned>(in_request.replyPort()));
}

// Runs on both discovery threads, so the sink must cope with concurrent calls. Requests seen on
// the group are dropped by the isResponse test. The address is taken from the datagram's sender,
// while name and key come from the record.
void CDynamicDiscovery::ProcessReceivedDiscoveryPacket(const disc::DiscoveryRecord& in_record,
                                                       const sockaddr_in& in_sender) {
    try {
        if (!in_record.isResponse())
            return;
        const std::u16string friendlyName = FriendlyName(in_record);
        const std::u16string key = MacAddress(in_record);
        const std::u16string address = plat::DottedAddress(in_sender.sin_addr);
        LOG_DEBUG_DETAIL("DISC RES: ", address,
                         in_record.unicastFlag() ? " Unicast #" : " Multicast #",
                         static_cast<unsigned>(in_record.seq()));
        m_sink.ProcessDiscoveryResponse(in_record, friendlyName, key, address);
    } catch (...) {
        // A record that cannot be taken is dropped; the thread goes on with the next one.
    }
}

// The timeout applies to each wait in turn: with 5000 the call can take up to about 10000 ms.
void CDynamicDiscovery::CheckDiscoveryThreads(uint32_t in_nTimeoutMs) {
    FUNCTION_TRACE();
    WaitForReady(m_unicastThread, m_hUnicastReady, in_nTimeoutMs);
    WaitForReady(m_multicastThread, m_hDiscoveryReady, in_nTimeoutMs);
}

void CDynamicDiscovery::WaitForReady(CWorkerThread& in_thread, plat::HANDLE in_hReady,
                                     uint32_t in_nTimeoutMs) {
    bool bReady = false;
    try {
        bReady = in_thread.WaitUntilReady(in_hReady, in_nTimeoutMs);
    } catch (...) {
        // Whatever ended a discovery thread, the caller learns that discovery has stopped.
        if (!in_thread.IsStopped())
            throw;
        throw TAVRIN_EXCEPTION(ERR_DISCOVERY_THREAD_STOPPED);
    }
    if (!bReady) {
        LOG_ERROR("Timeout waiting for discovery initialization after ", in_nTimeoutMs, " mSecs.");
        throw TAVRIN_EXCEPTION(ERR_TIMEOUT).SetParam(0, u"Internal proofer discovery thread");
    }
}

std::u16string CDynamicDiscovery::FriendlyName(const disc::DiscoveryRecord& in_record) {
    return WidenRecordText(in_record.friendlyName());
}

std::u16string CDynamicDiscovery::MacAddress(const disc::DiscoveryRecord& in_record) {
    return WidenRecordText(in_record.macAddress());
}

std::u16string CDynamicDiscovery::ProoferName(const disc::ProoferEntry& in_entry) {
    // At most 32 bytes of UTF-8: never more than 32 wide characters.
    return plat::Utf8ToUtf16(in_entry.name);
}

std::u16string CDynamicDiscovery::DumpRecord(const disc::DiscoveryRecord& in_record) {
    plat::WLine line;
    line << u"{dwDiscoveryType=x" << plat::Hex{in_record.code()} << u" Seq#="
         << static_cast<unsigned>(in_record.seq())
         << (in_record.unicastFlag() ? u" Unicast" : u" Multicast") << u" cFriendlyName="
         << FriendlyName(in_record) << u" cMacAddress=" << MacAddress(in_record)
         << u" cProoferCount=" << static_cast<unsigned>(in_record.prooferCount());
    // Entries are numbered from 1 in the text though entry() counts from 0: entry(0) is printed as
    // 1(Name=...).
    for (size_t i = 0; i < in_record.entryCount(); ++i) {
        const disc::ProoferEntry entry = in_record.entry(i);
        line << u' ' << static_cast<unsigned>(i + 1) << u"(Name=" << ProoferName(entry) << u" UI="
             << static_cast<unsigned>(entry.uiPort) << u" DFE="
             << static_cast<unsigned>(entry.dfePort) << u')';
    }
    line << u'}';
    return line.take();
}
