// CProofers: the library's registry of controllers and the one way in for everything that
// starts from a proofer name. TAVRIN_Initialize creates the one instance, TAVRIN_Shutdown
// destroys it.
//
// It runs discovery (CDynamicDiscovery, whose responses it takes as their sink) and keeps
// one CControllerInfo per controller key, answers the host's proofer lists, turns a proofer
// name into a running proofer monitor on the caller's thread (asking an unknown controller
// by unicast first), and delivers the proofer-changed and proofer-removed notifications to
// the host's callbacks from its "Callback" thread. Controllers are never dropped: a
// controller info stays in the map until the registry ends.
//
// Monitor requests: a name whose monitor exists is served at once. Otherwise the first
// caller for a name creates the monitor on its own thread while later callers for the same
// name wait for that creation and share its answer; creations for other names (other
// controllers, other proofers) run at the same time. Two forms of one proofer's name created
// at once end with the monitor held first.
//
// Threads: "Callback" and the two discovery threads, from construction to destruction.
// Callers: host threads, the registry monitor (OnRegistryChange), the CSD monitors and the
// proofer monitors (through the trampolines).
//
// Locks, in this order when nested: the monitor lock (guards the creations in progress, held
// only to look one up), the controller-map lock, one controller's lock, the callbacks lock
// (inside CProoferNotifications). The blacklist lock is taken alone. No lock is held while a
// host callback runs, while a monitor is created or restarted, or while anything waits on the
// network.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/AdapterInfo.h"
#include "discovery/ControllerInfo.h"
#include "discovery/DynamicDiscovery.h"
#include "frame/ProoferName.h"
#include "frame/Settings.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Kernel.h"
#include "support/WorkerThread.h"
#include "tavrin/tavrin.h"

// The controllers whose discovery responses are ignored, by exact friendly name.
class CControllerBlacklist {
  public:
    // Replaces the entries by the pieces of a setting value, split at every ";", ":" and
    // ","; empty pieces are left out, the others taken as written. Logs the count and each
    // entry at information level whatever the logging flags.
    void Assign(std::u16string_view in_sValue);
    bool Contains(const std::u16string& in_sFriendlyName) const;
    std::vector<std::u16string> Entries() const;

  private:
    mutable plat::CCriticalSection m_cs;
    std::set<std::u16string> m_entries;
};

// The queues of proofer notifications and the host's callbacks, guarded by the callbacks
// lock, which is never held while another lock is taken or a callback runs.
class CProoferNotifications {
  public:
    CProoferNotifications();  // creates the pending event; 1016 when it cannot
    CProoferNotifications(const CProoferNotifications&) = delete;
    CProoferNotifications& operator=(const CProoferNotifications&) = delete;

    // Appends a name to its queue and signals the pending event.
    void QueueChanged(const std::u16string& in_sName);
    void QueueRemoved(const std::u16string& in_sName);
    // A name the host asked a monitor for (kept for good).
    void AddRequestedName(const std::u16string& in_sName);

    void SetChangedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext);
    void SetRemovedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext);

    // Takes both queues and calls the callbacks for them, no lock held: the changed names in
    // order (while discovery is disabled only those the host asked for, without regard to
    // case; the others are dropped), then the removed names in order.
    void Deliver(bool in_bDiscoveryEnabled);

    // Auto-reset: there is something to deliver.
    plat::HANDLE PendingEvent() const { return m_hPending.get(); }

  private:
    mutable plat::CCriticalSection m_cs;
    std::vector<std::u16string> m_changed;
    std::vector<std::u16string> m_removed;
    TAVRIN_PROOFER_CALLBACK m_pfnChanged = nullptr;
    void* m_pChangedContext = nullptr;
    TAVRIN_PROOFER_CALLBACK m_pfnRemoved = nullptr;
    void* m_pRemovedContext = nullptr;
    std::set<std::u16string, LessNoCase> m_requestedNames;
    plat::CAutoHandle m_hPending;
};

class CProofers final : public IDiscoveryResponseSink {
  public:
    static constexpr uint32_t kUnicastIntervalMs = 2000;
    static constexpr uint32_t kControllerPollMs = 100;

    // Reads the settings, starts "Callback" and the discovery threads.
    explicit CProofers(const DiscoveryTiming& in_timing = {});
    CProofers(const CProofers&) = delete;
    CProofers& operator=(const CProofers&) = delete;
    // Stops every thread, then releases every controller (and with them every monitor).
    ~CProofers();

    // Refreshes this module's settings and the settings cache of the frame (the time-outs
    // and the proof job settings every module reads there). Registered with the registry
    // monitor while a registry lives.
    static void OnRegistryChange();

    // The proofer names of every controller in key order (kind 0 discovered, 1 phantom,
    // 2 both; monitored proofers always), each once. Waits for initial discovery first.
    std::vector<std::u16string> GetProoferList(uint32_t in_nKind);
    // The proofer's monitor, created and started when there is none (see the monitor requests
    // above). Throws CException.
    CProoferMonitorRef GetProoferMonitor(const std::u16string& in_sName);

    // Null removes a callback. A changed callback makes every monitored proofer announce
    // itself once.
    void SetProoferChangedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext);
    void SetProoferRemovedCallback(TAVRIN_PROOFER_CALLBACK in_pfnCallback, void* in_pContext);

    // Queue one notification; the error of a dead "Callback" thread passes to the caller.
    void ProoferChangedCallback(const std::u16string& in_sName);
    void ProoferRemovedCallback(const std::u16string& in_sName);
    // The callbacks given to every controller info and monitor (context: the registry).
    static void ProoferChangedTrampoline(void* in_pThis, const std::u16string& in_sName);
    static void ProoferRemovedTrampoline(void* in_pThis, const std::u16string& in_sName);

    // A dotted address or resolvable host name, else the stored address of the controller
    // of that friendly name; 1003 with the host otherwise.
    in_addr ResolveIpAddress(const std::u16string& in_sHost) const;
    std::u16string GetIpAddress(const std::u16string& in_sHost) const;
    // The controller key: of a known controller (by friendly name, then by address), this
    // machine's first MAC address for a controller on this machine, else "FakeMAC" + address.
    std::u16string GetMacAddress(const std::u16string& in_sHost) const;

    // Returns once discovery is ready ("DiscoveryWaitTimeoutMsecs" per thread).
    void CheckDiscoveryThreads();

    // The discovery threads' hand-over of one response.
    void ProcessDiscoveryResponse(const disc::DiscoveryRecord& in_record,
                                  const std::u16string& in_sFriendlyName,
                                  const std::u16string& in_sKey,
                                  const std::u16string& in_sAddress) override;

    // The controller info under a key (none when unknown), and every key in order.
    CControllerInfoRef GetController(const std::u16string& in_sKey) const;
    std::vector<std::u16string> ControllerKeys() const;

    // True on the "Callback" thread, where the host's proofer callbacks run.
    static bool IsCallbackThread();

    // The discovery settings the registry refreshes.
    static uint32_t DiscoveryWaitTimeoutMs();
    static bool DiscoveryEnabled();  // "DiscoveryDisabled" is 0
    static const CControllerBlacklist& Blacklist();

  private:
    static uint32_t CallbackThreadEntry(void* in_pThis);
    uint32_t CallbackThread();
    // Ends every thread (the destructor, or a constructor that failed half-way).
    void StopThreads();

    // An existing monitor, else the one creation of this name (this caller's, or the one
    // already in progress, whose answer it shares).
    CProoferMonitorRef ShareMonitorRequest(const std::u16string& in_sName);
    // The monitor the registry already has for a parsed name; no network, nothing created.
    CProoferMonitorRef FindExistingMonitor(const ProoferName& in_parts) const;
    // The full search: the phantom proofers, then the controller (waited for and asked by
    // unicast while it has not answered), then the creation of the monitor.
    CProoferMonitorRef InternalGetProoferMonitor(ProoferName parts);
    // The first controller in key order that has a proofer (or phantom proofer) of that name.
    CControllerInfoRef FindControllerWithProofer(const std::u16string& in_sName) const;
    // The controller of a key; created with no lock held when absent, for a controller only
    // the host has named (logged as "Adding undiscovered controller").
    CControllerInfoRef FindOrAddUndiscoveredController(const std::u16string& in_sKey,
                                                       const std::u16string& in_sFriendlyName,
                                                       const std::u16string& in_sAddress);
    // Restarts, releases and notifications of a discovery response, with no lock held.
    void ApplyDiscoveryUpdate(DiscoveryUpdate& io_update);
    // Waits a little for a controller that has not answered yet; false when stopping.
    bool PauseForController();

    const CRegistryChangeRegistration m_registryChange;
    std::atomic<bool> m_bStop{false};
    plat::CAutoHandle m_hStopEvent;  // manual-reset: ends "Callback" and the controller waits
    const CAdapterInfo m_adapters;

    CProoferNotifications m_notifications;
    CWorkerThread m_callbackThread;

    // The monitor lock: guards the creations in progress (taken alone, never while waiting).
    class CPendingMonitor;
    plat::CCriticalSection m_csMonitor;
    std::map<std::u16string, std::shared_ptr<CPendingMonitor>, LessNoCase> m_pendingMonitors;
    // The host threads inside GetProoferMonitor; the destructor waits until none is left.
    std::mutex m_activeLock;
    std::condition_variable m_activeDone;
    int m_nActiveRequests = 0;
    mutable plat::CCriticalSection m_csControllers;
    std::map<std::u16string, CControllerInfoRef> m_controllers;

    // Last, so that it is destroyed first: its threads call the members above.
    CDynamicDiscovery m_discovery;
};

// The library's one registry (g_pProofers). Create destroys an earlier one first; "Can't
// allocate proofer list" and 1013 when it cannot be allocated.
void CreateProofersInstance();
void DestroyProofersInstance();
// The registry, or null outside TAVRIN_Initialize .. TAVRIN_Shutdown.
CProofers* GetProofersInstance();
// The registry; CException 1001 "TAVRIN_Initialize has not been called" when there is none.
CProofers& RequireProofers();
