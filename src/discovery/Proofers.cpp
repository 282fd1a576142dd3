/*
 * Keeps the map of known controllers, keyed by MAC address text, and hands out proofer monitors
 * from it. Discovery threads bring responses in; a controller is updated under m_csControllers,
 * and the follow-up work that results runs after the lock is released. Changed and removed names
 * pass through a queue to one callback thread, which calls the host. Host threads asking for the
 * same name share one creation, which queries a silent controller directly until it answers or
 * time runs out. Shutdown signals the threads, waits for them and for running requests, and only
 * then releases the controllers.
 */
#include "discovery/Proofers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "frame/ProoferAddress.h"
#include "frame/Settings.h"
#include "frame/SettingsCache.h"
#include "platform/Adapters.h"
#include "platform/Errors.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"
#include "transport/TcpipSocket.h"

namespace {

// The module's settings: refreshed by CProofers::OnRegistryChange, read anywhere (with the
// settings cache of the frame, which it refreshes too).
std::atomic<uint32_t> s_nDiscoveryWaitTimeout{g_settingDiscoveryWaitTimeout.DefaultNumber()};
std::atomic<uint32_t> s_nDiscoveryDisabled{g_settingDiscoveryDisabled.DefaultNumber()};
// False until "DiscoveryDisabled" is read as 0.
std::atomic<bool> s_bDiscoveryEnabled{false};

// Never destroyed: the registry monitor and detached threads may read them during exit.
plat::NoDestructor<CSettingText> s_sBlacklistSetting{g_settingControllerBlacklist.DefaultText()};
// Read by the discovery threads while the settings handler replaces its content; the object's own
// lock covers that.
plat::NoDestructor<CControllerBlacklist> s_blacklist;
// The rank of the registry's change handler: above the transport layer's.
constexpr int kRegistryChangeRank = 2;

// Set by CallbackThread for its own thread, so code reached from a host callback can tell where it
// runs without a lock.
thread_local bool t_bCallbackThread = false;

// The library's registry (g_pProofers): owned here, read through the atomic.
plat::NoDestructor<std::unique_ptr<CProofers>> s_pOwner;
// Readers load this pointer and take no lock; s_pOwner is touched just by the create and destroy
// functions below.
std::atomic<CProofers*> s_pProofers{nullptr};

// Manual reset matters to both users: the stop event must stay signalled for the callback thread
// and for pausing requests alike, and a finished creation must wake its waiters however late they
// start waiting. The returned raw handle belongs to the caller.
plat::HANDLE CreateManualResetEvent() {
    plat::HANDLE hEvent = plat::CreateEvent(true, false);
    if (!plat::IsValidHandle(hEvent)) {
        LOG_ERROR(u"Failed to create event");
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE);
    }
    return hEvent;
}

bool IsSeparator(char16_t c) {
    return c == u';' || c == u':' || c == u',';
}

[[noreturn]] void ThrowNotFound(const std::u16string& in_sName) {
    throw TAVRIN_EXCEPTION(ERR_NOT_FOUND).SetParam(0, in_sName);
}

}  // namespace

// ---- Blacklist ----------------------------------------------------------------------------

void CControllerBlacklist::Assign(std::u16string_view in_sValue) {
    // The loop runs one step past the end, so that the last entry is closed without a separator.
    // Empty pieces are skipped and the set removes duplicates; blanks are kept. For "A;;B,"
    // entries are added at i=1 (A) and i=4 (B), while i=2 and i=5 find nothing between separators.
    std::set<std::u16string> entries;
    size_t nStart = 0;
    for (size_t i = 0; i <= in_sValue.size(); ++i) {
        if (i < in_sValue.size() && !IsSeparator(in_sValue[i]))
            continue;
        if (i > nStart)
            entries.emplace(in_sValue.substr(nStart, i - nStart));
        nStart = i + 1;
    }
    {
        // The new set is built before taking the lock, so a discovery thread in Contains waits for
        // the copy at most, not for the parsing or the logging. The local set stays intact for the
        // log lines below.
        plat::CAutoLock lock(m_cs);
        m_entries = entries;
    }
    LOG_ALWAYS(LOG_LEVEL_INFO, u"Blacklisted controller count = ",
               static_cast<unsigned long>(entries.size()));
    for (const std::u16string& sEntry : entries)
        LOG_ALWAYS(LOG_LEVEL_INFO, sEntry);
}

// Compares the whole name with case, unlike the friendly name lookups further down, which ignore
// case.
bool CControllerBlacklist::Contains(const std::u16string& in_sFriendlyName) const {
    plat::CAutoLock lock(m_cs);
    return m_entries.count(in_sFriendlyName) != 0;
}

std::vector<std::u16string> CControllerBlacklist::Entries() const {
    plat::CAutoLock lock(m_cs);
    return {m_entries.begin(), m_entries.end()};
}

// ---- Notifications ------------------------------------------------------------------------

CProoferNotifications::CProoferNotifications() {
    // Auto-reset: several names queued before the callback thread wakes may end in a single
    // wake-up. That is enough, because Deliver takes whatever both lists hold.
    m_hPending = plat::CreateEvent(false, false);
    if (!m_hPending.valid()) {
        LOG_ERROR(u"Failed to create event");
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE);
    }
}

// The name goes in before the event is set. The other way round, the callback thread could wake,
// find the list empty and sleep again with the name left behind.
void CProoferNotifications::QueueChanged(const std::u16string& in_sName) {
    {
        plat::CAutoLock lock(m_cs);
        m_changed.push_back(in_sName);
    }
    (void)plat::SetEvent(m_hPending);
}

void CProoferNotifications::QueueRemoved(const std::u16string& in_sName) {
    {
        plat::CAutoLock lock(m_cs);
        m_removed.push_back(in_sName);
    }
    (void)plat::SetEvent(m_hPending);
}

// Names stay in this set even when the request for them fails. Deliver uses it to let their
// changes through while automatic discovery is off.
void CProoferNotifications::AddRequestedName(const std::u16string& in_sName) {
    plat::CAutoLock lock(m_cs);
    m_requestedNames.insert(in_sName);
}

// Function and context change under one lock, so Deliver cannot pair a new function with an old
// context. A delivery under way goes on with the pair it copied.
void CProoferNotifications::SetChangedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback,
                                               void* in_pContext) {
    plat::CAutoLock lock(m_cs);
    m_pfnChanged = in_pfnCallback;
    m_pChangedContext = in_pContext;
}

void CProoferNotifications::SetRemovedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback,
                                               void* in_pContext) {
    plat::CAutoLock lock(m_cs);
    m_pfnRemoved = in_pfnCallback;
    m_pRemovedContext = in_pContext;
}

// Takes the queued names and the callback under the lock and calls the host without it, so a
// callback may queue names or set callbacks without blocking on m_cs. With discovery off, changes
// are passed on for requested names only; removals are not filtered.
void CProoferNotifications::Deliver(bool in_bDiscoveryEnabled) {
    std::vector<std::u16string> changed;
    TAVRIN_PROOFER_CALLBACK pfnChanged = nullptr;
    void* pChangedContext = nullptr;
    std::set<std::u16string, LessNoCase> requested;
    {
        plat::CAutoLock lock(m_cs);
        changed.swap(m_changed);
        pfnChanged = m_pfnChanged;
        pChangedContext = m_pChangedContext;
        requested = m_requestedNames;
    }
    // Without a callback the names taken above are dropped. SetProoferChangedCallback makes up for
    // that by queueing the names of the monitored proofers again.
    if (pfnChanged) {
        for (const std::u16string& sName : changed) {
            if (in_bDiscoveryEnabled || requested.count(sName) != 0)
                pfnChanged(pChangedContext, sName.c_str());
        }
    }

    // Read in a second step, after the change callbacks: a removal queued or a callback set while
    // they ran is still covered by this pass.
    std::vector<std::u16string> removed;
    TAVRIN_PROOFER_CALLBACK pfnRemoved = nullptr;
    void* pRemovedContext = nullptr;
    {
        plat::CAutoLock lock(m_cs);
        removed.swap(m_removed);
        pfnRemoved = m_pfnRemoved;
        pRemovedContext = m_pRemovedContext;
    }
    if (pfnRemoved) {
        for (const std::u16string& sName : removed)
            pfnRemoved(pRemovedContext, sName.c_str());
    }
}

// ---- Settings -----------------------------------------------------------------------------

void CProofers::OnRegistryChange() {
    // Runs once from the constructor and again as the registered change handler. It writes static
    // state only, so it needs no registry instance.
    FUNCTION_TRACE();
    CSettingsCache& shared = SettingsCache();
    shared.timeoutShort.Refresh();
    shared.timeoutLong.Refresh();
    TAVRIN_UpdateRegDword(g_settingDiscoveryWaitTimeout, s_nDiscoveryWaitTimeout);
    shared.retryDelay.Refresh();
    shared.numberRetries.Refresh();
    // The flag is derived again just when the update call returns true: 0 gives enabled, another
    // number gives disabled.
    if (TAVRIN_UpdateRegDword(g_settingDiscoveryDisabled, s_nDiscoveryDisabled))
        s_bDiscoveryEnabled.store(s_nDiscoveryDisabled.load() == 0);
    // Splitting and logging the blacklist is tied to the update's result, so an unrelated settings
    // change does not have to repeat it.
    if (TAVRIN_UpdateRegDword(g_settingControllerBlacklist, *s_sBlacklistSetting))
        s_blacklist->Assign(s_sBlacklistSetting->Get());
    shared.tiffFileName.Refresh();
}

uint32_t CProofers::DiscoveryWaitTimeoutMs() {
    return s_nDiscoveryWaitTimeout.load();
}

bool CProofers::DiscoveryEnabled() {
    return s_bDiscoveryEnabled.load();
}

const CControllerBlacklist& CProofers::Blacklist() {
    return *s_blacklist;
}

bool CProofers::IsCallbackThread() {
    return t_bCallbackThread;
}

// ---- Lifecycle ----------------------------------------------------------------------------

CProofers::CProofers(const DiscoveryTiming& in_timing)
    : m_registryChange(kRegistryChangeRank, &CProofers::OnRegistryChange),
      m_adapters(false),
      m_discovery(*this) {
    FUNCTION_TRACE();
    // Loads the settings before a thread starts, so the first discovery response already meets the
    // blacklist and the callback thread the enabled flag.
    OnRegistryChange();
    // Must exist before the callback thread starts, since that thread copies the handle into its
    // wait list once.
    m_hStopEvent = CreateManualResetEvent();
    m_discovery.SetTimingForTesting(in_timing);
    // A constructor that throws does not get its destructor run. When discovery fails to start,
    // the callback thread may already be using this object, so it is stopped here before the
    // exception goes on.
    try {
        m_callbackThread.Start(u"Callback", &CProofers::CallbackThreadEntry, this, true);
        m_discovery.Start();
        // The discovery threads run even when this is logged; the flag makes Deliver hold back
        // changes of proofers nobody requested.
        if (!DiscoveryEnabled())
            LOG_INFO(u"Automatic proofer discovery disabled by registry HKLM\\", kSettingsKeyPath);
    } catch (...) {
        StopThreads();
        throw;
    }
}

CProofers::~CProofers() {
    FUNCTION_TRACE();
    // Threads and requests end first, so that nothing adds a controller to the map while it is
    // emptied.
    StopThreads();
    std::map<std::u16string, CControllerInfoRef> controllers;
    {
        // The map is swapped out under the lock and emptied after it, because stopping a monitor
        // can involve threads that need this same lock.
        plat::CAutoLock lock(m_csControllers);
        controllers.swap(m_controllers);
    }
    // Released with no lock held: each one stops its CSD monitor and its monitors.
    controllers.clear();
}

// Signals everything before waiting for anything, so the threads wind down side by side. The event
// ends the callback thread and the pauses of running requests.
void CProofers::StopThreads() {
    (void)plat::SetEvent(m_hStopEvent);
    // Has to be set before the callback thread is gone: from then on ThrowWhenNotRunning would
    // throw at a monitor or discovery thread reporting a change, and this flag makes the report
    // return first.
    m_bStop.store(true);
    m_discovery.RequestStop();
    // A failed wait is logged by the worker thread; go on with the others.
    const auto join = [](auto&& in_wait) {
        // The destructor also comes through here, so an exception must not get out, and a failed
        // wait must not skip the ones after it.
        try {
            in_wait();
        } catch (...) {
        }
    };
    join([this] { m_callbackThread.WaitForThreadExit(); });
    join([this] { m_discovery.WaitForThreadsExit(); });
    // Monitor requests run on the callers' threads; they notice the stop within one pause.
    std::unique_lock<std::mutex> lock(m_activeLock);
    // Has no time limit. Requests still use the map, the locks and the discovery object, so these
    // may not go before the last one has left.
    m_activeDone.wait(lock, [this] { return m_nActiveRequests == 0; });
}

// ---- Callback thread ----------------------------------------------------------------------

uint32_t CProofers::CallbackThreadEntry(void* in_pThis) {
    return static_cast<CProofers*>(in_pThis)->CallbackThread();
}

uint32_t CProofers::CallbackThread() {
    t_bCallbackThread = true;
    // The stop event comes first: once it is the reported one the thread ends, and names still
    // queued are not delivered.
    const plat::HANDLE handles[2] = {m_hStopEvent.get(), m_notifications.PendingEvent()};
    for (;;) {
        const uint32_t nWaitStatus =
            plat::WaitForMultipleObjects(2, handles, false, plat::INFINITE);
        if (nWaitStatus == plat::WAIT_OBJECT_0)
            return 0;
        if (nWaitStatus == plat::WAIT_OBJECT_0 + 1) {
            m_notifications.Deliver(DiscoveryEnabled());
            continue;
        }
        // An unexpected result is logged and the wait repeated; the stop event remains the one way
        // out of the loop.
        LOG_ERROR(u"Unexpected nWaitStatus=", nWaitStatus, u" nError=", plat::GetLastError());
    }
}

// Queues the name and returns without calling the host, so discovery and monitor threads are not
// held up by a slow callback. A callback thread that is no longer running is reported by an
// exception, since nobody would take the name.
void CProofers::ProoferChangedCallback(const std::u16string& in_sName) {
    // Nobody is told any more once the registry is going away.
    if (m_bStop.load())
        return;
    m_callbackThread.ThrowWhenNotRunning();
    m_notifications.QueueChanged(in_sName);
}

void CProofers::ProoferRemovedCallback(const std::u16string& in_sName) {
    if (m_bStop.load())
        return;
    m_callbackThread.ThrowWhenNotRunning();
    m_notifications.QueueRemoved(in_sName);
}

// Controllers and monitors get a plain function pointer with this object as context, and this
// turns the pair back into a member call. The registry therefore has to outlive their reports.
void CProofers::ProoferChangedTrampoline(void* in_pThis, const std::u16string& in_sName) {
    static_cast<CProofers*>(in_pThis)->ProoferChangedCallback(in_sName);
}

void CProofers::ProoferRemovedTrampoline(void* in_pThis, const std::u16string& in_sName) {
    static_cast<CProofers*>(in_pThis)->ProoferRemovedCallback(in_sName);
}

void CProofers::SetProoferChangedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback,
                                          void* in_pContext) {
    // The callback is set before the names are gathered. A monitor that reports in between may be
    // announced twice, but it is not missed.
    m_notifications.SetChangedCallback(in_pfnCallback, in_pContext);
    if (!in_pfnCallback)
        return;
    // Names are copied under the lock and queued after it, so the notification lock is not taken
    // while the controller map is held.
    std::vector<std::u16string> names;
    {
        plat::CAutoLock lock(m_csControllers);
        for (const auto& [sKey, controller] : m_controllers) {
            for (std::u16string& sName : controller->MonitoredProoferNames())
                names.push_back(std::move(sName));
        }
    }
    for (const std::u16string& sName : names)
        ProoferChangedCallback(sName);
}

void CProofers::SetProoferRemovedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback,
                                          void* in_pContext) {
    // Nothing is replayed here, unlike for the change callback: removals delivered before a
    // callback was set are gone.
    m_notifications.SetRemovedCallback(in_pfnCallback, in_pContext);
}

// ---- Discovery ----------------------------------------------------------------------------

void CProofers::CheckDiscoveryThreads() {
    // The limit is read on each call, so a changed setting applies to the next one. It counts per
    // thread: with 5000 ms the two waits can take up to 10000 ms together.
    m_discovery.CheckDiscoveryThreads(DiscoveryWaitTimeoutMs());
}

void CProofers::ProcessDiscoveryResponse(const disc::DiscoveryRecord& in_record,
                                         const std::u16string& in_sFriendlyName,
                                         const std::u16string& in_sKey,
                                         const std::u16string& in_sAddress) {
    // Checked by friendly name before the map is touched, so a blacklisted controller gets no new
    // entry. An entry made earlier stays, but is no longer updated.
    if (Blacklist().Contains(in_sFriendlyName)) {
        LOG_DEBUG_DETAIL(u"Ignoring blacklisted controller ", in_sFriendlyName);
        return;
    }
    // A new controller takes its first response before its CSD monitor starts, so that its
    // first query goes to the port the response names, and only one query is made for it.
    CControllerInfoRef controller = GetController(in_sKey);
    // Stays empty for a known controller; further down it tells whether this call made the entry.
    CControllerInfoRef created;
    if (!controller) {
        // The final false leaves the CSD monitor stopped; StartMonitor follows below once the
        // response has been taken in.
        created = CControllerInfo::CreateControllerInfo(
            in_sFriendlyName, in_sAddress, &CProofers::ProoferChangedTrampoline,
            &CProofers::ProoferRemovedTrampoline, this, false);
        // The other discovery thread may have added the key since the lookup. emplace then keeps
        // that entry, and the object made here is released when the function returns, after the
        // lock is gone.
        plat::CAutoLock lock(m_csControllers);
        controller = m_controllers.emplace(in_sKey, created).first->second;
    }
    DiscoveryUpdate update;
    {
        // Both discovery threads and the host's list calls use the controller, so the response is
        // merged under the lock. What has to happen as a result is collected in the update and
        // carried out later without it.
        plat::CAutoLock lock(m_csControllers);
        controller->ProcessDiscoveryResponse(in_record, in_sAddress, update);
    }
    // True just for the thread whose object went into the map, so two threads with the same new
    // key do not both start a monitor.
    if (created && controller.get() == created.get()) {
        LOG_DEBUG_DETAIL(u"Adding controller key=", in_sKey, u" Info=", controller->Dump());
        try {
            controller->StartMonitor();
        } catch (...) {
            // Taken out again: the next response of the controller makes a new one.
            {
                plat::CAutoLock lock(m_csControllers);
                const auto it = m_controllers.find(in_sKey);
                // Compares the object as well as the key, so an entry that has since been replaced
                // by another controller is left alone.
                if (it != m_controllers.end() && it->second.get() == created.get())
                    m_controllers.erase(it);
            }
            throw;
        }
    }
    // Runs with no lock held, since it restarts monitors and queues names. When StartMonitor
    // threw, this step is skipped and the controller's next response brings the data again.
    ApplyDiscoveryUpdate(update);
}

// Gives a controller named by the host an entry before it has answered. A later response under the
// same key finds this entry in ProcessDiscoveryResponse and fills it in instead of making a second
// one.
CControllerInfoRef CProofers::FindOrAddUndiscoveredController(
    const std::u16string& in_sKey, const std::u16string& in_sFriendlyName,
    const std::u16string& in_sAddress) {
    if (CControllerInfoRef known = GetController(in_sKey))
        return known;
    // Created with no lock held; when another thread added the key meanwhile, that one
    // stays and the new one goes again.
    CControllerInfoRef created = CControllerInfo::CreateControllerInfo(
        in_sFriendlyName, in_sAddress, &CProofers::ProoferChangedTrampoline,
        &CProofers::ProoferRemovedTrampoline, this);
    CControllerInfoRef controller;
    {
        plat::CAutoLock lock(m_csControllers);
        controller = m_controllers.emplace(in_sKey, created).first->second;
    }
    if (controller.get() == created.get())
        LOG_INFO(u"Adding undiscovered controller key=", in_sKey, u" Info=", controller->Dump());
    return controller;
}

// Carries out what a response led to, and must be called without m_csControllers. Released objects
// go before the restarts, and the names come last, so that the host hears of a change after its
// monitor was given the new settings.
void CProofers::ApplyDiscoveryUpdate(DiscoveryUpdate& io_update) {
    io_update.log.Flush();
    io_update.released.clear();
    for (DiscoveryUpdate::Restart& restart : io_update.restarts) {
        // Each restart has its own handler: one that fails with a library or COM error keeps
        // neither the other restarts nor the notifications from going ahead.
        try {
            restart.monitor->UpdateProoferSettings(restart.sHost, restart.nProoferIndex,
                                                   restart.nUiPort, restart.nPort);
        } catch (const CException& e) {
            // The monitor's thread goes on trying, or the next request restarts it.
            LOG_WARNING(u"Restart of proofer monitor ", restart.monitor->GetName(),
                        u" failed with error code ", e.Code());
        } catch (const plat::CComError& e) {
            (void)TAVRIN_COM_ERROR_TO_EXCEPTION(e);
        }
    }
    io_update.restarts.clear();
    for (const std::u16string& sName : io_update.changedNames)
        ProoferChangedCallback(sName);
    for (const std::u16string& sName : io_update.removedNames)
        ProoferRemovedCallback(sName);
}

// Copies the reference under the lock, so the caller can go on using the controller after its
// entry leaves the map. An unknown key gives an empty reference.
CControllerInfoRef CProofers::GetController(const std::u16string& in_sKey) const {
    plat::CAutoLock lock(m_csControllers);
    const auto found = m_controllers.find(in_sKey);
    return found == m_controllers.end() ? CControllerInfoRef() : found->second;
}

std::vector<std::u16string> CProofers::ControllerKeys() const {
    std::vector<std::u16string> keys;
    plat::CAutoLock lock(m_csControllers);
    for (const auto& [sKey, controller] : m_controllers)
        keys.push_back(sKey);
    return keys;
}

// ---- Proofer lists ------------------------------------------------------------------------

std::vector<std::u16string> CProofers::GetProoferList(uint32_t in_nKind) {
    FUNCTION_TRACE();
    // Waits for discovery first, so that an early call does not return a list from before the
    // requests went out.
    CheckDiscoveryThreads();
    CProoferNameList names;
    // Held until the names are collected, so a response cannot change a controller's table halfway
    // through.
    plat::CAutoLock lock(m_csControllers);
    for (const auto& [sKey, controller] : m_controllers)
        controller->GetProoferNames(names, in_nKind);
    return names.Take();
}

// ---- Addresses ----------------------------------------------------------------------------

in_addr CProofers::ResolveIpAddress(const std::u16string& in_sHost) const {
    // Tries the host as an address or network name first and as a controller's friendly name
    // second, so a friendly name the resolver does not know still works.
    in_addr address{};
    if (CTcpipSocket::GetIpAddress(in_sHost, &address))
        return address;
    // The address is copied out under the lock and parsed after it.
    std::u16string sStored;
    {
        plat::CAutoLock lock(m_csControllers);
        for (const auto& [sKey, controller] : m_controllers) {
            if (plat::EqualsNoCase(controller->GetFriendlyName(), in_sHost)) {
                sStored = controller->GetAddress();
                break;
            }
        }
    }
    // A controller that matched but has no valid stored address ends in the same not-found error
    // as a name nobody knows.
    if (!sStored.empty() && ::inet_pton(AF_INET, plat::Utf16ToUtf8(sStored).c_str(), &address) == 1)
        return address;
    ThrowNotFound(in_sHost);
}

std::u16string CProofers::GetIpAddress(const std::u16string& in_sHost) const {
    return plat::DottedAddress(ResolveIpAddress(in_sHost));
}

// Finds the key under which a host's controller is, or would be, in the map. It tries the friendly
// name, then whether the address is local, then the stored addresses, and finally makes up a key.
// An unresolvable host makes GetIpAddress throw.
std::u16string CProofers::GetMacAddress(const std::u16string& in_sHost) const {
    {
        plat::CAutoLock lock(m_csControllers);
        for (const auto& [sKey, controller] : m_controllers) {
            if (plat::EqualsNoCase(controller->GetFriendlyName(), in_sHost))
                return sKey;
        }
    }
    // Resolved with no lock held: a host name may take the resolver a while.
    const std::u16string sAddress = GetIpAddress(in_sHost);
    // Whatever local address was given, this machine gets the key of its first adapter, so its
    // different addresses lead to one entry.
    if (m_adapters.IsLocalConnection(sAddress))
        return m_adapters.MacAddress(0);
    plat::CAutoLock lock(m_csControllers);
    for (const auto& [sKey, controller] : m_controllers) {
        if (plat::EqualsNoCase(controller->GetAddress(), sAddress))
            return sKey;
    }
    // Built from the address alone, so repeated requests for a silent host arrive at the same key
    // until its real one is known.
    return u"FakeMAC" + sAddress;
}

// ---- Monitor requests ---------------------------------------------------------------------

// One creation of a monitor, shared by every caller that asks for the same name meanwhile.
class CProofers::CPendingMonitor {
  public:
    CPendingMonitor() : m_hDone(CreateManualResetEvent()) {}

    // The creator's answer; wakes every waiter.
    void Finish(CProoferMonitorRef in_result, const CException& in_error) {
        {
            // Result and error are in place before the event is set, so a waiter that wakes finds
            // the final answer.
            std::lock_guard<std::mutex> lock(m_lock);
            m_result = std::move(in_result);
            m_error = in_error;
        }
        (void)plat::SetEvent(m_hDone);
    }
    // Waits for the creator's answer: the monitor, or a copy of its error.
    CProoferMonitorRef Wait() {
        if (plat::WaitForSingleObject(m_hDone, plat::INFINITE) != plat::WAIT_OBJECT_0) {
            LOG_ERROR(u"Unexpected nWaitStatus=", plat::WAIT_FAILED, u" nError=",
                      plat::GetLastError());
            throw TAVRIN_EXCEPTION(ERR_WAIT_FAILED);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        // An empty result means the creation failed. The event stays signalled, so each waiter
        // reads the same answer in its own time and throws its own copy of the error.
        if (m_result)
            return m_result;
        throw CException(m_error);
    }

  private:
    plat::CAutoHandle m_hDone;  // manual-reset
    std::mutex m_lock;          // guards the two below (written once, before m_hDone)
    CProoferMonitorRef m_result;
    CException m_error;
};

CProoferMonitorRef CProofers::GetProoferMonitor(const std::u16string& in_sName) {
    FUNCTION_TRACE();
    // Recorded before the search, so that changes reported while the monitor is being created
    // already reach the host when discovery is off.
    m_notifications.AddRequestedName(in_sName);
    // Counted, so that the registry does not go while a host thread is still in here.
    {
        std::lock_guard<std::mutex> lock(m_activeLock);
        ++m_nActiveRequests;
    }
    // Must run on both ways out, or StopThreads would wait for good. The notification is sent
    // under the lock: the waiting thread cannot return and destroy the condition variable before
    // this call is done with it.
    const auto leave = [this] {
        std::lock_guard<std::mutex> lock(m_activeLock);
        if (--m_nActiveRequests == 0)
            m_activeDone.notify_all();
    };
    try {
        CProoferMonitorRef monitor = ShareMonitorRequest(in_sName);
        leave();
        return monitor;
    } catch (...) {
        leave();
        throw;
    }
}

CProoferMonitorRef CProofers::ShareMonitorRequest(const std::u16string& in_sName) {
    // Throws when discovery is not ready in time, before an entry for other callers to wait on
    // exists.
    CheckDiscoveryThreads();
    const ProoferName parts = ProoferName::Parse(in_sName);
    // A monitor that exists is served at once, whatever other requests are waiting for.
    if (CProoferMonitorRef monitor = FindExistingMonitor(parts))
        return monitor;

    // Shared ownership lets waiters go on using the object after the creator has taken it out of
    // the map.
    std::shared_ptr<CPendingMonitor> pending;
    bool bCreator = false;
    {
        plat::CAutoLock lock(m_csMonitor);
        // The first caller finds an empty slot and becomes the creator; later ones find it filled
        // and wait. Slots go by the name asked for, so two forms of one proofer's name can be
        // created side by side; AddProoferMonitor settles that.
        std::shared_ptr<CPendingMonitor>& slot = m_pendingMonitors[in_sName];
        if (!slot) {
            try {
                slot = std::make_shared<CPendingMonitor>();
            } catch (...) {
                // Takes the empty slot out again, so the map holds no entry without a creator. The
                // reference slot is invalid from here on.
                m_pendingMonitors.erase(in_sName);
                throw;
            }
            bCreator = true;
        }
        pending = slot;
    }
    if (!bCreator)
        return pending->Wait();

    // This caller creates it; the errors are kept as library errors for the others.
    CProoferMonitorRef result;
    CException error;
    // Every exception has to be caught and kept: one that left here would skip Finish, and the
    // other callers would wait without end.
    try {
        result = InternalGetProoferMonitor(parts);
    } catch (const CException& e) {
        error = e;
    } catch (const plat::CComError& e) {
        error = TAVRIN_COM_ERROR_TO_EXCEPTION(e);
    } catch (...) {
        error = TAVRIN_UNKNOWN_TO_EXCEPTION();
    }
    // The monitor is in its controller's map by now: a later request finds it there.
    {
        plat::CAutoLock lock(m_csMonitor);
        // Removed whether it worked or not, so a failure is passed to those already waiting but
        // not remembered; the next request tries afresh.
        m_pendingMonitors.erase(in_sName);
    }
    pending->Finish(result, error);
    if (result)
        return result;
    throw CException(error);
}

CControllerInfoRef CProofers::FindControllerWithProofer(const std::u16string& in_sName) const {
    plat::CAutoLock lock(m_csControllers);
    for (const auto& [sKey, controller] : m_controllers) {
        if (controller->FindProofer(in_sName))
            return controller;
    }
    return {};
}

// True means the full pause went by and the request may go on. A stop signal, a failed wait or the
// library's shutdown gives false.
bool CProofers::PauseForController() {
    return plat::WaitForSingleObject(m_hStopEvent, kControllerPollMs) == plat::WAIT_TIMEOUT &&
           !g_bShuttingDown.load();
}

namespace {

// The monitor a controller holds for a parsed name. With in_bCreatePhantom, a phantom proofer
// of the name gets its monitor created (which waits for its first capabilities).
CProoferMonitorRef ExistingMonitor(CControllerInfo& io_controller, const ProoferName& in_parts,
                                   bool in_bCreatePhantom) {
    // The flag matters for ByName alone; the other modes look up by position or port and pass no
    // wish to create.
    switch (in_parts.mode) {
        case ProoferName::Mode::FirstProofer:
            return io_controller.GetFirstMonitor();
        case ProoferName::Mode::ByName:
            return in_bCreatePhantom
                       ? io_controller.GetMonitorByName(in_parts.sProoferPart)
                       : io_controller.GetExistingMonitorByName(in_parts.sProoferPart);
        case ProoferName::Mode::ByIndex:
            return io_controller.GetMonitorByIndex(in_parts.nIndex);
        case ProoferName::Mode::ByPort:
            return io_controller.GetMonitorByPort(in_parts.nDfePort);
    }
    return {};
}

// The counterpart of ExistingMonitor for the discovery data: it picks the proofer's table entry by
// the same four modes, whether or not a monitor exists.
ProoferMatch FindEntry(const CControllerInfo& in_controller, const ProoferName& in_parts) {
    switch (in_parts.mode) {
        case ProoferName::Mode::FirstProofer:
            return in_controller.FindFirstEntry();
        case ProoferName::Mode::ByName:
            return in_controller.FindProofer(in_parts.sProoferPart);
        case ProoferName::Mode::ByIndex:
            return in_controller.FindEntryByIndex(in_parts.nIndex);
        case ProoferName::Mode::ByPort:
            return in_controller.FindEntryByPort(in_parts.nDfePort);
    }
    return {};
}

}  // namespace

// The quick look before a caller joins or starts a creation. It creates nothing and sends no
// request, and an empty result just means that the full search has to decide.
CProoferMonitorRef CProofers::FindExistingMonitor(const ProoferName& in_parts) const {
    if (!in_parts.sProoferPart.empty()) {
        // The combined name is tried on each controller first, because a phantom proofer may be
        // held by a controller other than the one the name seems to give.
        if (const CControllerInfoRef controller =
                FindControllerWithProofer(in_parts.PhantomName())) {
            if (CProoferMonitorRef monitor =
                    controller->GetExistingMonitorByName(in_parts.PhantomName()))
                return monitor;
        }
    }
    std::u16string sKey;
    try {
        sKey = GetMacAddress(in_parts.sController);
    } catch (const CException&) {
        return {};  // not a controller name: the full search says what it is
    }
    const CControllerInfoRef controller = GetController(sKey);
    // Passing false keeps this path from creating a phantom's monitor, which could wait for
    // capabilities and hold up the caller outside the shared request.
    return controller ? ExistingMonitor(*controller, in_parts, false) : CProoferMonitorRef();
}

// Takes the parsed name by value, because the search overwrites its parts with what the controller
// reports.
CProoferMonitorRef CProofers::InternalGetProoferMonitor(ProoferName parts) {
    FUNCTION_TRACE();
    if (!parts.sProoferPart.empty()) {
        const std::u16string sPhantom = parts.PhantomName();
        LOG_INFO(u"Looking for phantom proofer ", sPhantom);
        if (const CControllerInfoRef controller = FindControllerWithProofer(sPhantom)) {
            // Unlike the quick look, this may create the phantom's monitor. An empty result falls
            // through to the search by controller.
            if (CProoferMonitorRef monitor = controller->GetMonitorByName(sPhantom))
                return monitor;
        }
    }

    // Wait for the controller, asking it directly while it has not answered. A controller
    // that is known but never answered (only named by the host before) has no proofer table
    // to look in: it is waited for the same way, and meanwhile only its monitors count.
    const uint32_t nStart = plat::GetTickCount();
    const uint32_t nTimeout = SettingsCache().timeoutShort.Get();
    // Empty at first, so the first pass sends a request at once instead of after an interval.
    std::optional<uint32_t> nLastRequest;
    for (;;) {
        // Looked up anew in each pass: a controller that answers meanwhile moves from a made-up
        // key to its MAC address, and a key kept from the first pass would miss it.
        const std::u16string sKey = GetMacAddress(parts.sController);
        const CControllerInfoRef controller = GetController(sKey);
        if (controller) {
            if (CProoferMonitorRef monitor = ExistingMonitor(*controller, parts, true))
                return monitor;
        }
        if (controller && controller->HasAnswered()) {
            const ProoferMatch entry = FindEntry(*controller, parts);
            // A controller that has answered and does not list the proofer settles the matter, so
            // the error comes at once without using up the time-out.
            if (!entry)
                ThrowNotFound(parts.sName);
            // The name as typed gives way to the controller's own naming, so a proofer asked for
            // by index or port ends up with its real name. Ports the entry lacks keep their parsed
            // values.
            parts.sController = controller->GetFriendlyName();
            parts.sProoferPart = entry.sRawName;
            parts.nIndex = entry.nIndex;
            if (entry.nDfePort)
                parts.nDfePort = *entry.nDfePort;
            if (entry.nUiPort)
                parts.nUiPort = *entry.nUiPort;
            break;
        }
        const uint32_t nNow = plat::GetTickCount();
        // The unsigned difference stays right when the tick counter wraps: with a last request at
        // 4294967290 and now at 5, it is 11 ms.
        if (!nLastRequest || nNow - *nLastRequest > kUnicastIntervalMs) {
            m_discovery.SendUnicastRequest(ResolveIpAddress(parts.sController));
            nLastRequest = nNow;
        }
        if (!PauseForController())
            throw TAVRIN_EXCEPTION(ERR_TIMEOUT).SetParam(0, parts.sController);
        // Running out of time is not an error here. The loop ends and a monitor is created from
        // the name as parsed, so a host that does not answer discovery can still be reached.
        if (plat::GetTickCount() - nStart >= nTimeout)
            break;
    }

    // Create the monitor; a controller that never answered gets a controller info too.
    const std::u16string sHost = GetIpAddress(parts.sController);
    // Determined again after the loop, since the friendly name may have been replaced above and
    // the controller may have answered since the last pass.
    const std::u16string sKey = GetMacAddress(parts.sController);
    CProoferMonitorRef monitor = CProoferMonitor::CreateProoferMonitor(
        ProoferAddress::OfName(parts, sHost), &CProofers::ProoferChangedTrampoline, this);
    // The proofer's answer may have named the controller and the proofer.
    const ProoferAddress address = monitor->GetAddress();
    // Uses the controller name the monitor reports, while key and address are those found from the
    // host's request.
    const CControllerInfoRef controller =
        FindOrAddUndiscoveredController(sKey, address.sController, sHost);
    // Another request may have created the same proofer's monitor meanwhile (under another
    // form of its name): the one held first stays, and the new one goes (no lock held).
    return controller->AddProoferMonitor(address.sProoferPart, sKey, monitor);
}

// ---- The library's instance ---------------------------------------------------------------

void CreateProofersInstance() {
    // The old registry is gone completely before the new one starts, so the threads and sockets of
    // the two do not overlap.
    DestroyProofersInstance();
    // Running out of memory becomes a library error; other exceptions from the constructor pass
    // through. In both cases no instance is left and the pointer stays null.
    try {
        *s_pOwner = std::make_unique<CProofers>();
    } catch (const std::bad_alloc&) {
        LOG_ERROR(u"Can't allocate proofer list");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
    // Published after construction has finished, so a reader sees either null or a registry whose
    // threads are running.
    s_pProofers.store(s_pOwner->get());
}

void DestroyProofersInstance() {
    // Cleared before the teardown, so calls that arrive during it get null instead of a registry
    // that is shutting down.
    s_pProofers.store(nullptr);
    std::unique_ptr<CProofers> pOld = std::move(*s_pOwner);
    // Blocks until the threads and the running monitor requests have ended. Without an instance it
    // does nothing, so a repeated call has no effect.
    pOld.reset();
}

// Null before creation and from the start of destruction, so the caller has to check;
// RequireProofers turns that case into an exception.
CProofers* GetProofersInstance() {
    return s_pProofers.load();
}

CProofers& RequireProofers() {
    CProofers* pProofers = s_pProofers.load();
    if (!pProofers)
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT)
            .SetParam(0, u"TAVRIN_Initialize has not been called");
    return *pProofers;
}
