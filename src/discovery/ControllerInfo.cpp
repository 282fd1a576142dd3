/*
 * Keeps what is known of one controller: its last discovery record, the monitors of its proofers,
 * and the phantom proofers it lists over its CSD port. Discovery responses update the record and
 * set an event; a monitor thread wakes on that event and asks the controller for its phantom list.
 * The lock m_cs guards the shared state. Network exchanges, callbacks and the creation of monitors
 * happen with it left, so the code copies what it needs, leaves the lock, and looks again after
 * taking it back. Work that must wait for the lock to be left is handed to the caller in a
 * DiscoveryUpdate.
 */
#include "discovery/ControllerInfo.h"

#include <algorithm>
#include <new>

#include "discovery/DynamicDiscovery.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "frame/ProoferAddress.h"
#include "frame/ProoferName.h"
#include "frame/SettingsCache.h"
#include "monitors/AnswerRefusal.h"
#include "monitors/ProoferMonitorRemote.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/VariantConversion.h"
#include "transport/TcpipSocket.h"
#include "transport/XMLConnection.h"
#include "wire/MessageHeader.h"

namespace {

// The function name the constructor's lines and errors carry.
constexpr std::string_view kCtorName = "CControllerInfo::ctor";

// Folds A to Z only; other characters, accented letters among them, stay as they are.
char16_t FoldCase(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A CSD connection: the controller's unsolicited documents are released unread.
class CCsdConnection final : public CXMLConnection {
  public:
    CCsdConnection() : CXMLConnection(msg::kServiceCSDP) {}
    CCsdConnection(const CCsdConnection&) = delete;
    CCsdConnection& operator=(const CCsdConnection&) = delete;
    // Disconnecting here, not in the base destructor, keeps this class's OnReceiveAsync in force
    // for a document that arrives late. An exception leaving a destructor would end the process,
    // so it is swallowed.
    ~CCsdConnection() override {
        try {
            Disconnect();
        } catch (...) {
            // A failed wait for the receive thread; nothing more can be done here.
        }
    }

  protected:
    void OnReceiveAsync(plat::XmlDocument /*in_document*/) override {}
};

bool LogDiscovery() {
    return CTcpipSocket::GetLogDiscovery() != 0;
}

plat::XmlDocument CsdRequestDocument(std::u16string_view in_sType) {
    plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    request.Root().SetAttribute(u"type", in_sType);
    return request;
}

// Sends one CSD request and returns the answer when its status is true. Otherwise logs why
// (when "LogDiscovery" is set) and returns no document. An unreadable status throws.
plat::XmlDocument CsdExchange(CXMLConnection& io_connection, const plat::XmlDocument& in_request,
                              std::u16string_view in_sWhat) {
    // Blocks for up to the long monitor timeout, so m_cs must not be held around an exchange.
    plat::XmlDocument response = io_connection.SendAndWait(
        msg::kTypeXREQ, msg::kTypeXREQ, &in_request, GetMonitorTimeouts().nLongMs, nullptr, 0);
    if (!CsdAnswerAccepted(response, in_sWhat))
        return {};
    return response;
}

// An auto-reset event, not signalled at first: one set releases one wait and is then used up. An
// invalid handle is raised as ERR_EVENT_CREATE under the constructor's name.
plat::HANDLE CreateAutoResetEvent(std::u16string_view in_sWhat) {
    plat::HANDLE hEvent = plat::CreateEvent(false, false);
    if (!plat::IsValidHandle(hEvent)) {
        // Read before the logging calls, which could overwrite the thread's last error.
        const uint32_t nError = plat::GetLastError();
        if (LogEnabled(LOG_FLAG_ERROR))
            LogStatement(LOG_LEVEL_ERROR, TAVRIN_FILE, __LINE__, kCtorName, u"Can't create ",
                         in_sWhat, u" event. nError=", nError);
        throw CException(ERR_EVENT_CREATE, TAVRIN_FILE, kCtorName, __LINE__);
    }
    return hEvent;
}

}  // namespace

bool CsdAnswerAccepted(const plat::XmlDocument& in_answer, std::u16string_view in_sWhat) {
    return CsdAnswerAccepted(in_answer, in_sWhat, LogDiscovery());
}

// A `Proofer` with a missing or empty name is passed over; the others are still taken.
PhantomNames ReadPhantomList(const plat::XmlDocument& in_list) {
    PhantomNames names;
    for (const plat::XmlElement& proofer : in_list.Root().Children(u"Proofer")) {
        std::u16string sProofer = proofer.AttributeOr(u"name", u"");
        if (!sProofer.empty())
            names.insert(std::move(sProofer));
    }
    return names;
}

// The order of the monitor and phantom maps. "Lab" and "LAB" are neither less than the other, so
// they are one key, and the spelling inserted first stays.
bool LessNoCase::operator()(std::u16string_view a, std::u16string_view b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char16_t x, char16_t y) { return FoldCase(x) < FoldCase(y); });
}

// Writes lines that were collected while a lock was held, so logging does not prolong the lock.
// Whether a line's mask is enabled is decided now, and clearing the list means a second call does
// not repeat lines.
void CDeferredLog::Flush() {
    for (const Line& line : m_lines) {
        if (LogEnabled(line.nMask))
            LogStatement(line.nLevel, line.sFile, line.nLine, line.sFunction, line.sMessage);
    }
    m_lines.clear();
}

// Compares without case and keeps the spelling that came first. The search is linear in the list's
// length.
void AppendUniqueName(std::vector<std::u16string>& io_list, const std::u16string& in_sName) {
    const bool bListed = std::any_of(io_list.begin(), io_list.end(), [&](const std::u16string& s) {
        return plat::EqualsNoCase(s, in_sName);
    });
    if (!bListed)
        io_list.push_back(in_sName);
}

CProoferNameList::CProoferNameList(std::vector<std::u16string> in_names) {
    for (std::u16string& sName : in_names) {
        // The set takes a copy, so the string can still be moved into the vector. The vector keeps
        // the order of first appearance and the set only answers whether a name is held.
        if (m_held.insert(sName).second)
            m_names.push_back(std::move(sName));
    }
}

bool CProoferNameList::Append(const std::u16string& in_sName) {
    if (!m_held.insert(in_sName).second)
        return false;
    m_names.push_back(in_sName);
    return true;
}

// Both containers are emptied together; a name left in the set would be refused by a later Append
// although the list no longer has it.
std::vector<std::u16string> CProoferNameList::Take() {
    m_held.clear();
    return std::move(m_names);
}

// Makes the object and, on request, starts its thread. Only a failed allocation is turned into
// ERR_GENERAL; exceptions of the constructor or of StartMonitor pass through as they are.
CControllerInfoRef CControllerInfo::CreateControllerInfo(const std::u16string& in_sFriendlyName,
                                                         const std::u16string& in_sAddress,
                                                         ControllerCallback in_pChangedCallback,
                                                         ControllerCallback in_pRemovedCallback,
                                                         void* in_pContext, bool in_bStartMonitor) {
    FUNCTION_TRACE();
    CControllerInfoRef info;
    try {
        info = CControllerInfoRef::Adopt(new CControllerInfo(
            in_sFriendlyName, in_sAddress, in_pChangedCallback, in_pRemovedCallback, in_pContext));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(u"Can't create controller info");
        throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, u"Can't create controller info");
    }
    if (in_bStartMonitor)
        info->StartMonitor();  // on failure the reference goes, which ends the new object
    return info;
}

CControllerInfo::CControllerInfo(const std::u16string& in_sFriendlyName,
                                 const std::u16string& in_sAddress,
                                 ControllerCallback in_pChangedCallback,
                                 ControllerCallback in_pRemovedCallback, void* in_pContext)
    : m_sFriendlyName(in_sFriendlyName),
      m_sAddress(in_sAddress),
      m_pChangedCallback(in_pChangedCallback),
      m_pRemovedCallback(in_pRemovedCallback),
      m_pContext(in_pContext) {
    // Gives a controller known only by name and address a port to query before its first discovery
    // record arrives.
    m_lastRecord.setCsdPort(kDefaultCsdPort);
    m_hShutdownEvent = CreateAutoResetEvent(u"shutdown");
    m_hUpdateEvent = CreateAutoResetEvent(u"update proofer list");
}

CControllerInfo::~CControllerInfo() {
    (void)plat::SetEvent(m_hShutdownEvent);
    try {
        // The thread works on this object, so it must have ended before any member goes. It could
        // also still add phantom proofers after the maps are emptied below.
        m_monitorThread.WaitForThreadExit();
    } catch (...) {
        // A failed wait; nothing more can be done here.
    }
    // Declared outside the locked block so that they outlive the lock; the swap moves the
    // references here without releasing any.
    std::map<std::u16string, CProoferMonitorRef, LessNoCase> monitors;
    std::map<std::u16string, CProoferMonitorRef, LessNoCase> phantoms;
    {
        plat::CAutoLock lock(m_cs);
        monitors.swap(m_monitors);
        phantoms.swap(m_phantomProofers);
    }
    // The monitors are released here, with the lock left.
}

void CControllerInfo::AddRef() {
    // Relaxed is enough: the caller already holds a reference, so the object cannot go away during
    // the increment.
    m_nRefCount.fetch_add(1, std::memory_order_relaxed);
}

void CControllerInfo::Release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes the other holders' earlier writes visible before the object
    // is deleted.
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// Starts the monitor thread, or restarts it: a running one is told to stop and waited for first.
// Once the new thread is ready, the update event is set, so a first query does not wait for a
// discovery response.
void CControllerInfo::StartMonitor() {
    FUNCTION_TRACE();
    (void)plat::SetEvent(m_hShutdownEvent);
    // With no thread to consume it, the shutdown event set above would stay signalled and end the
    // new thread at its first wait; hence the reset after this step.
    if (plat::IsValidHandle(m_monitorThread.GetThreadHandle()))
        m_monitorThread.WaitForThreadExit();
    (void)plat::ResetEvent(m_hShutdownEvent);

    // Made new for each start, so a signal left from an earlier start cannot pass for the new
    // thread's.
    plat::HANDLE hStarted = plat::CreateEvent(true, false);
    if (!plat::IsValidHandle(hStarted)) {
        LOG_ERROR(u"Failed to create event");
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE);
    }
    // The thread has ended: nothing else uses the event.
    m_hStartedEvent = hStarted;

    // Copied because the lock is left before the wait, and the name is needed for the timeout
    // error.
    std::u16string sFriendlyName;
    plat::WLine threadName;
    {
        plat::CAutoLock lock(m_cs);
        sFriendlyName = m_sFriendlyName;
        threadName << m_sFriendlyName << u'(' << m_sAddress << u':'
                   << static_cast<unsigned>(m_lastRecord.csdPort()) << u") CSD Monitor";
    }
    const uint32_t nTimeout = GetMonitorTimeouts().nLongMs;
    // Waits until MonitorThread has set the started event, the first thing it does. m_cs is free
    // during the wait.
    if (!m_monitorThread.StartAndWaitUntilReady(threadName.take(),
                                                &CControllerInfo::MonitorThreadEntry, this,
                                                m_hStartedEvent, nTimeout)) {
        LOG_ERROR(u"Timeout waiting for response after ", nTimeout, u" mSecs.");
        throw TAVRIN_EXCEPTION(ERR_TIMEOUT).SetParam(0, sFriendlyName);
    }
    (void)plat::SetEvent(m_hUpdateEvent);
}

// The plain function the thread is started with; it gets the object back from the context pointer.
uint32_t CControllerInfo::MonitorThreadEntry(void* in_pThis) {
    return static_cast<CControllerInfo*>(in_pThis)->MonitorThread();
}

// Sleeps until shutdown, an update or a due retry, and runs the queries one after another on this
// thread. It ends on this object's shutdown event, the library's, or the g_bShuttingDown flag.
uint32_t CControllerInfo::MonitorThread() {
    (void)plat::SetEvent(m_hStartedEvent);
    // When several handles are signalled the wait reports the lowest index, so shutdown, placed
    // first, wins over a pending update.
    const plat::HANDLE handles[3] = {m_hShutdownEvent.get(), m_hUpdateEvent.get(), ShutdownEvent()};
    // A single invalid handle would make the whole wait fail, so the library's event is counted
    // only when it exists.
    const uint32_t nHandles = plat::IsValidHandle(handles[2]) ? 3 : 2;
    while (!g_bShuttingDown.load()) {
        // After a failed query the next one comes after "RetryDelay" at the latest.
        const bool bRetryDue = IsQueryRetried();
        // Worked out anew for each wait, since the last query or a discovery response may have
        // changed whether a retry is due.
        const uint32_t nWait = bRetryDue ? SettingsCache().retryDelay.Get() : kIdleWaitMs;
        const uint32_t nWaitStatus = plat::WaitForMultipleObjects(nHandles, handles, false, nWait);
        // Taken directly after the wait, before another call can change it.
        const uint32_t nError = plat::GetLastError();
        if (nWaitStatus == plat::WAIT_OBJECT_0 || nWaitStatus == plat::WAIT_OBJECT_0 + 2)
            break;
        // An idle timeout does no query; it only brings the loop back to the g_bShuttingDown test.
        if (nWaitStatus == plat::WAIT_TIMEOUT) {
            if (bRetryDue)
                RunQuery(true);
            continue;
        }
        if (nWaitStatus != plat::WAIT_OBJECT_0 + 1) {
            if (LogDiscovery())
                LOG_ERROR(u"Unexpected wait result=", nWaitStatus, u" nError=", nError);
            continue;
        }
        RunQuery(false);
    }
    return 0;
}

bool CControllerInfo::IsQueryRetried() const {
    plat::CAutoLock lock(m_cs);
    // A controller known only by the name the host passed has no record that says it has a
    // CSD service: its guessed port is tried once per change, not again and again.
    return m_bQueryFailed && m_bAnswered;
}

// Works in three steps: under the lock it decides whether to ask and copies the inputs, without
// the lock it asks, and under the lock again it stores the outcome. The middle step can block for
// long, and discovery responses must still get in.
void CControllerInfo::RunQuery(bool in_bRetryDue) {
    std::u16string sName;
    std::u16string sAddress;
    uint16_t nCsdPort = 0;
    uint64_t nGeneration = 0;
    {
        plat::CAutoLock lock(m_cs);
        // One query per change of the record: a second signal for the same record (its
        // start and its first response) finds it queried. A failed query goes again when
        // its retry is due or a response of the controller asked for it.
        const bool bRetry = m_bQueryFailed && (in_bRetryDue || m_bRetryRequested);
        // Used up here even if the query is not needed or fails again, so each response that finds
        // a failed query asks for one more try.
        m_bRetryRequested = false;
        if (m_nQueriedGeneration == m_nRecordGeneration && !bRetry)
            return;
        // Name, address, port and generation are copied together so that they describe the same
        // record.
        sName = m_sFriendlyName;
        sAddress = m_sAddress;
        nCsdPort = m_lastRecord.csdPort();
        nGeneration = m_nRecordGeneration;
    }
    bool bDone = nCsdPort == 0;  // no CSD service: nothing to ask
    if (!bDone) {
        // Nothing thrown by the query leaves this method, so the monitor thread lives on. After
        // any exception bDone is still false, which counts as a failed query.
        try {
            bDone = Query(sName, sAddress, nCsdPort);
        } catch (const CException& e) {
            // An unreachable controller is no news.
            if (e.Code() != ERR_CONNECT && LogDiscovery())
                LOG_ERROR(u"Caught exception error code ", e.Code(), u" ", e.GetMessage());
        } catch (const plat::CComError& e) {
            if (LogDiscovery())
                (void)TAVRIN_COM_ERROR_TO_EXCEPTION(e);
        } catch (...) {
            if (LogDiscovery())
                (void)TAVRIN_UNKNOWN_TO_EXCEPTION();
        }
    }
    plat::CAutoLock lock(m_cs);
    // Stores the generation that was asked about, not the current one. If generation 3 was queried
    // and a response raised it to 4 meanwhile, 3 is stored, and the event set by that response
    // leads to a query for 4.
    m_nQueriedGeneration = nGeneration;
    m_bQueryFailed = !bDone;
}

// Asks over a connection of its own: first the protocol check, then the list. False means an
// answer was not accepted; connection errors come out as exceptions. In both cases the phantom
// proofers already known stay untouched.
bool CControllerInfo::Query(const std::u16string& in_sName, const std::u16string& in_sAddress,
                            uint16_t in_nCsdPort) {
    PhantomNames names;
    {
        CCsdConnection connection;
        connection.Connect(in_sName, in_sName, in_sAddress, in_nCsdPort, false);

        plat::XmlDocument versionCheck = CsdRequestDocument(u"versionCheck");
        versionCheck.Root().SetAttribute(
            u"protocolGuid", plat::GuidToString(CProoferMonitorRemote::RemoteProtocolId()));
        // A controller that refuses this protocol is not asked for its list.
        if (!CsdExchange(connection, versionCheck, u"Protocol version check"))
            return false;

        const plat::XmlDocument list =
            CsdExchange(connection, CsdRequestDocument(u"listPhantomProofers"), u"List Proofers");
        if (!list)
            return false;
        names = ReadPhantomList(list);
    }  // disconnected before anyone is told
    TakePhantomList(names);
    return true;
}

// Brings the phantom map in line with the list and reports the differences. With A and B held and
// B and C listed, C is added, A is removed, and B keeps its monitor. The callbacks run on the
// monitor thread.
void CControllerInfo::TakePhantomList(const PhantomNames& in_names) {
    std::vector<std::u16string> added;
    std::vector<std::u16string> removed;
    std::vector<CProoferMonitorRef> released;
    {
        plat::CAutoLock lock(m_cs);
        for (const std::u16string& sName : in_names) {
            // New names start without a monitor; GetMonitorByName creates one on demand. emplace
            // leaves an existing entry alone, so its monitor survives a repeated list.
            if (m_phantomProofers.emplace(sName, CProoferMonitorRef()).second)
                added.push_back(sName);
        }
        for (auto it = m_phantomProofers.begin(); it != m_phantomProofers.end();) {
            if (in_names.count(it->first) != 0) {
                ++it;
                continue;
            }
            // The name is copied and the monitor moved out before the erase destroys both. Erasing
            // returns the next valid iterator, so this branch does not advance it.
            removed.push_back(it->first);
            released.push_back(std::move(it->second));
            it = m_phantomProofers.erase(it);
        }
    }
    // Drops the map's references to the removed monitors after the lock is left and before the
    // host is told.
    released.clear();
    // Called with the lock left, so a callback can wait for another thread that needs this object.
    // Additions are reported before removals.
    for (const std::u16string& sName : added)
        m_pChangedCallback(m_pContext, sName);
    for (const std::u16string& sName : removed)
        m_pRemovedCallback(m_pContext, sName);
}

// Decides whether a response brings news. The caller has already copied the code and the unicast
// flag into m_lastRecord; without that, the comparison of the whole bytes could differ in those
// fields alone.
bool CControllerInfo::RecordChanged(const disc::DiscoveryRecord& in_record) const {
    if (in_record.tableFlag() != 0) {
        // A sequence number other than 0 decides alone: 7 after 7 is no change, whatever the other
        // bytes say. With 0 the whole record is compared.
        if (in_record.seq() != 0)
            return in_record.seq() != m_lastRecord.seq();
        return in_record.bytes() != m_lastRecord.bytes();
    }
    return in_record.text() != m_lastRecord.text() ||
           in_record.friendlyName() != m_lastRecord.friendlyName();
}

// Takes in one discovery response. The lock is held to the end, so effects outside this object,
// such as restarts, released monitors, changed names and log lines, are only collected in
// io_update for the caller.
void CControllerInfo::ProcessDiscoveryResponse(const disc::DiscoveryRecord& in_record,
                                               const std::u16string& in_sAddress,
                                               DiscoveryUpdate& io_update) {
    plat::CAutoLock lock(m_cs);
    // The two fields that say nothing about the controller never count as a change.
    std::copy_n(in_record.bytes().begin() + disc::kOffCode, 4,
                m_lastRecord.bytes().begin() + disc::kOffCode);
    m_lastRecord.bytes()[disc::kOffUnicastFlag] = in_record.bytes()[disc::kOffUnicastFlag];

    m_bAnswered = true;
    const bool bChanged = RecordChanged(in_record);
    // Kept apart from the record's own change, because a new address makes the monitors restart
    // even if their ports stay the same.
    const bool bAddressChanged = !plat::EqualsNoCase(in_sAddress, m_sAddress);
    if (!bChanged && !bAddressChanged) {
        // The controller is there: a query that failed is tried again now.
        if (m_bQueryFailed) {
            m_bRetryRequested = true;
            (void)plat::SetEvent(m_hUpdateEvent);
        }
        return;
    }

    m_lastRecord = in_record;
    // Also raised when only the address changed, so the phantom list is asked for again at the new
    // address.
    ++m_nRecordGeneration;
    // At this point the dump shows the new record together with the name and address held until
    // now.
    DEFERRED_LOG_DEBUG_DETAIL(io_update.log, u"DiscoveryUpdate ", DumpLocked());
    // Set before the names are built and the monitors checked, since both use the current friendly
    // name.
    m_sFriendlyName = CDynamicDiscovery::FriendlyName(in_record);
    m_sAddress = in_sAddress;

    if (HasTable()) {
        for (size_t i = 0; i < m_lastRecord.entryCount(); ++i) {
            // MakeProoferName enters m_cs again on this thread, so the lock has to stay a
            // re-entrant one.
            const disc::ProoferEntry entry = m_lastRecord.entry(i);
            if (entry.valid())
                AppendUniqueName(io_update.changedNames,
                                 MakeProoferName(CDynamicDiscovery::ProoferName(entry)));
        }
    } else {
        // Without a table the controller counts as a single proofer that bears its friendly name.
        AppendUniqueName(io_update.changedNames, m_sFriendlyName);
    }
    CheckMonitors(bAddressChanged, io_update);
    (void)plat::SetEvent(m_hUpdateEvent);
}

// Compares each monitor with the new record and queues a restart or a removal; it restarts nothing
// itself. The caller holds m_cs and has already stored the new record, name and address.
void CControllerInfo::CheckMonitors(bool in_bAddressChanged, DiscoveryUpdate& io_update) {
    for (auto it = m_monitors.begin(); it != m_monitors.end();) {
        const CProoferMonitorRef& monitor = it->second;
        // Only the proofers of the record itself: a phantom proofer of the same name is
        // not where a monitored proofer went.
        const ProoferMatch match =
            HasTable() ? FindTableEntry(it->first)
                       : (it->first == m_sFriendlyName ? FriendlyNameMatch() : ProoferMatch{});
        // No match means the table has no valid entry of that name or, without a table, that the
        // friendly name is no longer exactly the monitor's key.
        if (!match) {
            const std::u16string sFullName = monitor->GetName();
            AppendUniqueName(io_update.removedNames, sFullName);
            DEFERRED_LOG_INFO(io_update.log, u"Proofer ", m_sFriendlyName, u"/", it->first,
                              u" no longer exists.");
            DEFERRED_LOG_INFO(io_update.log, u"Removing prooferMonitor ", sFullName,
                              u" from controller Info=", DumpLocked());
            // The reference moves to the caller, so the monitor is not destroyed under the lock.
            // `monitor` refers to the same map entry and must not be used from here on.
            io_update.released.push_back(std::move(it->second));
            it = m_monitors.erase(it);
            continue;
        }
        // Only a match from the table carries ports; one by friendly name leaves them unset.
        if (match.nDfePort) {
            const int nPort = *match.nDfePort;
            const int nUiPort = match.nUiPort.value_or(monitor->GetUiPort());
            // Any one difference is enough. If an entry moves from index 1 to 0 with the same
            // ports, the monitor is still restarted with its new index.
            if (in_bAddressChanged || monitor->GetPort() != nPort ||
                monitor->GetProoferIndex() != match.nIndex || monitor->GetUiPort() != nUiPort)
                io_update.restarts.push_back({monitor, m_sAddress, match.nIndex, nUiPort, nPort});
        } else if (in_bAddressChanged) {
            // Without a table the record names no ports: the monitor keeps its own.
            io_update.restarts.push_back({monitor, m_sAddress, monitor->GetProoferIndex(),
                                          monitor->GetUiPort(), monitor->GetPort()});
        }
        ++it;
    }
}

CProoferMonitorRef CControllerInfo::AddProoferMonitor(const std::u16string& in_sRawName,
                                                      const std::u16string& in_sKey,
                                                      const CProoferMonitorRef& in_monitor) {
    CDeferredLog log;
    CProoferMonitorRef held;
    {
        plat::CAutoLock lock(m_cs);
        // emplace does not replace: if the name is already held, the earlier monitor stays and is
        // returned, so callers must go on with the returned one and not with in_monitor.
        held = m_monitors.emplace(in_sRawName, in_monitor).first->second;
        DEFERRED_LOG_DEBUG_DETAIL(log, u"Adding prooferMonitor ", in_sRawName,
                                  u" to controller key=", in_sKey, u" Info=", DumpLocked());
    }
    log.Flush();
    return held;
}

// Set by the first discovery response, even one that matches what is already held.
bool CControllerInfo::HasAnswered() const {
    plat::CAutoLock lock(m_cs);
    return m_bAnswered;
}

// Kind 0 asks for discovered proofers, 1 for phantom ones and 2 for both. Monitored proofers are
// listed first and for every kind. The list itself drops repeated names.
void CControllerInfo::GetProoferNames(CProoferNameList& io_list, uint32_t in_nKind) const {
    const bool bDiscovered = in_nKind == 0 || in_nKind == 2;
    const bool bPhantom = in_nKind == 1 || in_nKind == 2;
    plat::CAutoLock lock(m_cs);
    for (const auto& [sRawName, monitor] : m_monitors)
        io_list.Append(monitor->GetName());
    if (!HasTable()) {
        // With a monitor present, its name already stands for the one proofer. The return below
        // also means that phantom proofers are not listed while the record has no table.
        if (bDiscovered && m_monitors.empty())
            io_list.Append(m_sFriendlyName);
        return;
    }
    if (bDiscovered) {
        for (size_t i = 0; i < m_lastRecord.entryCount(); ++i) {
            const disc::ProoferEntry entry = m_lastRecord.entry(i);
            if (!entry.valid())
                continue;
            const std::u16string sRawName = CDynamicDiscovery::ProoferName(entry);
            // An entry with a monitor was listed above under the monitor's own name. The map
            // ignores ASCII case, so a different spelling in the table does not add it twice.
            if (m_monitors.count(sRawName) == 0)
                io_list.Append(ProoferName::Join(m_sFriendlyName, sRawName));
        }
    }
    if (bPhantom) {
        // Phantom names go in as the controller gave them, without the friendly name joined on.
        for (const auto& [sName, monitor] : m_phantomProofers)
            io_list.Append(sName);
    }
}

void CControllerInfo::GetProoferNames(std::vector<std::u16string>& io_list,
                                      uint32_t in_nKind) const {
    // Names already in the caller's vector keep their place in front, and duplicates among them
    // are dropped as well.
    CProoferNameList list(std::move(io_list));
    GetProoferNames(list, in_nKind);
    io_list = list.Take();
}

// The index is the entry's position in the table, with empty slots counted.
ProoferMatch CControllerInfo::MatchOfEntry(size_t in_nIndex,
                                           const disc::ProoferEntry& in_entry) const {
    ProoferMatch match;
    match.sRawName = CDynamicDiscovery::ProoferName(in_entry);
    match.nIndex = static_cast<int>(in_nIndex);
    match.nDfePort = in_entry.dfePort;
    match.nUiPort = in_entry.uiPort;
    return match;
}

// Leaves the ports unset, which is how CheckMonitors tells a record without a table.
ProoferMatch CControllerInfo::FriendlyNameMatch() const {
    ProoferMatch match;
    match.sRawName = m_sFriendlyName;
    return match;
}

template <class Accept>
ProoferMatch CControllerInfo::FirstTableEntry(const Accept& in_accept) const {
    // Takes the first match in table order and tests validity before the caller's condition, so
    // the condition never sees an invalid entry. The caller holds m_cs.
    for (size_t i = 0; i < m_lastRecord.entryCount(); ++i) {
        const disc::ProoferEntry entry = m_lastRecord.entry(i);
        if (entry.valid() && in_accept(entry))
            return MatchOfEntry(i, entry);
    }
    return {};
}

ProoferMatch CControllerInfo::FindTableEntry(const std::u16string& in_sName) const {
    return FirstTableEntry([&](const disc::ProoferEntry& in_entry) {
        return plat::EqualsNoCase(CDynamicDiscovery::ProoferName(in_entry), in_sName);
    });
}

// Looks in the table first, so a discovered proofer hides a phantom one of the same name. Without
// a table only the exact friendly name matches, and phantom proofers are not searched.
ProoferMatch CControllerInfo::FindProofer(const std::u16string& in_sName) const {
    plat::CAutoLock lock(m_cs);
    if (!HasTable())
        return in_sName == m_sFriendlyName ? FriendlyNameMatch() : ProoferMatch{};
    if (ProoferMatch match = FindTableEntry(in_sName))
        return match;
    const auto phantom = m_phantomProofers.find(in_sName);
    if (phantom == m_phantomProofers.end())
        return {};
    ProoferMatch match;
    match.sRawName = phantom->first;
    // -1 cannot be a table position, and port 0 is a set value, so a phantom match differs from
    // one by friendly name, whose port is unset.
    match.nIndex = -1;
    match.nDfePort = 0;
    return match;
}

ProoferMatch CControllerInfo::FindFirstEntry() const {
    plat::CAutoLock lock(m_cs);
    if (!HasTable())
        return FriendlyNameMatch();
    return FirstTableEntry([](const disc::ProoferEntry& /*in_entry*/) { return true; });
}

ProoferMatch CControllerInfo::FindEntryByPort(int in_nDfePort) const {
    plat::CAutoLock lock(m_cs);
    // Without a table there is no port to compare, so the single proofer answers to 30208 and to
    // no other port.
    if (!HasTable())
        return in_nDfePort == 30208 ? FriendlyNameMatch() : ProoferMatch{};
    return FirstTableEntry(
        [&](const disc::ProoferEntry& in_entry) { return in_entry.dfePort == in_nDfePort; });
}

ProoferMatch CControllerInfo::FindEntryByIndex(int in_nIndex) const {
    plat::CAutoLock lock(m_cs);
    if (!HasTable())
        return in_nIndex == 0 ? FriendlyNameMatch() : ProoferMatch{};
    // Positions are not closed up: with slots 0 and 2 in use, index 1 finds nothing and index 2
    // finds the second proofer.
    if (in_nIndex < 0 || static_cast<size_t>(in_nIndex) >= m_lastRecord.entryCount())
        return {};
    const disc::ProoferEntry entry = m_lastRecord.entry(static_cast<size_t>(in_nIndex));
    if (entry.dfePort == 0)
        return {};
    return MatchOfEntry(static_cast<size_t>(in_nIndex), entry);
}

CProoferMonitorRef CControllerInfo::GetFirstMonitor() const {
    plat::CAutoLock lock(m_cs);
    // First in the map's name order, which need not be the first entry of the table.
    return m_monitors.empty() ? CProoferMonitorRef() : m_monitors.begin()->second;
}

CProoferMonitorRef CControllerInfo::GetMonitorByIndex(int in_nIndex) const {
    plat::CAutoLock lock(m_cs);
    // Searched one by one, because the map is keyed by name and the index belongs to the monitor.
    // The returned reference keeps the monitor alive after the lock is left.
    for (const auto& [sRawName, monitor] : m_monitors) {
        if (monitor->GetProoferIndex() == in_nIndex)
            return monitor;
    }
    return {};
}

CProoferMonitorRef CControllerInfo::GetMonitorByPort(int in_nPort) const {
    plat::CAutoLock lock(m_cs);
    for (const auto& [sRawName, monitor] : m_monitors) {
        if (monitor->GetPort() == in_nPort)
            return monitor;
    }
    return {};
}

// A lookup only: for a phantom proofer whose monitor has not been created yet the result is empty.
// GetMonitorByName is the one that creates it.
CProoferMonitorRef CControllerInfo::GetExistingMonitorByName(const std::u16string& in_sName) const {
    plat::CAutoLock lock(m_cs);
    if (const auto held = m_monitors.find(in_sName); held != m_monitors.end())
        return held->second;
    const auto phantom = m_phantomProofers.find(in_sName);
    return phantom == m_phantomProofers.end() ? CProoferMonitorRef() : phantom->second;
}

// Finds a monitor, and creates one for a phantom proofer that has none. Creation happens between
// two locked sections, so the second checks again what the first found. An unknown name gives an
// empty reference.
CProoferMonitorRef CControllerInfo::GetMonitorByName(const std::u16string& in_sName) {
    std::u16string sPhantom;
    std::u16string sAddress;
    int nCsdPort = 0;
    {
        plat::CAutoLock lock(m_cs);
        if (const auto held = m_monitors.find(in_sName); held != m_monitors.end())
            return held->second;
        const auto phantom = m_phantomProofers.find(in_sName);
        if (phantom == m_phantomProofers.end())
            return {};
        if (phantom->second)
            return phantom->second;
        // Copies, because the iterator may be invalid once the lock is left: a new list can erase
        // the entry.
        sPhantom = phantom->first;
        sAddress = m_sAddress;
        nCsdPort = m_lastRecord.csdPort();
    }

    // Created with the lock left: the new monitor waits for its first capabilities.
    CProoferMonitorRef monitor = CProoferMonitor::CreateProoferMonitor(
        ProoferAddress::OfPhantom(sPhantom, sAddress, nCsdPort), m_pChangedCallback, m_pContext);

    // Locals are destroyed in reverse order, so standing above the lock makes this one outlive it.
    CProoferMonitorRef unused;  // released once the lock is left
    plat::CAutoLock lock(m_cs);
    // Searched again by name, as the map may have changed while the monitor was being created.
    const auto phantom = m_phantomProofers.find(sPhantom);
    if (phantom == m_phantomProofers.end())
        return monitor;  // the controller stopped listing it meanwhile: the caller's alone
    // Another thread created a monitor for the same name in the meantime. The stored one wins, so
    // callers share a single monitor for each listed phantom proofer.
    if (phantom->second) {
        unused = std::move(monitor);
        return phantom->second;
    }
    phantom->second = monitor;
    return monitor;
}

std::vector<std::u16string> CControllerInfo::MonitoredProoferNames() const {
    std::vector<std::u16string> names;
    plat::CAutoLock lock(m_cs);
    for (const auto& [sRawName, monitor] : m_monitors)
        names.push_back(monitor->GetName());
    return names;
}

std::u16string CControllerInfo::Dump() const {
    plat::CAutoLock lock(m_cs);
    return DumpLocked();
}

// Builds the text for the log. The caller holds m_cs, which is why the locking variant is
// separate; phantom proofers are not part of it.
std::u16string CControllerInfo::DumpLocked() const {
    plat::WLine line;
    line << u"{Name=" << m_sFriendlyName << u" IP=" << m_sAddress << u" LastDisc="
         << CDynamicDiscovery::DumpRecord(m_lastRecord) << u" MonitoredProofers="
         << static_cast<unsigned long>(m_monitors.size());
    for (const auto& [sRawName, monitor] : m_monitors) {
        line << u' ' << monitor->GetProoferIndex() << u"(Name=" << monitor->GetName() << u" UI="
             << monitor->GetUiPort() << u" DFE=" << monitor->GetPort() << u')';
    }
    line << u'}';
    return line.take();
}

// Returns a copy made under the lock, since a discovery response can replace the name at any
// moment.
std::u16string CControllerInfo::GetFriendlyName() const {
    plat::CAutoLock lock(m_cs);
    return m_sFriendlyName;
}

std::u16string CControllerInfo::GetAddress() const {
    plat::CAutoLock lock(m_cs);
    return m_sAddress;
}

// Uses the friendly name of this moment, so the same raw name gives another full name after the
// controller was renamed.
std::u16string CControllerInfo::MakeProoferName(const std::u16string& in_sRawName) const {
    plat::CAutoLock lock(m_cs);
    return ProoferName::Join(m_sFriendlyName, in_sRawName);
}
