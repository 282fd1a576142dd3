// CControllerInfo: what the library knows about one controller: its last discovery response,
// friendly name and address, the proofer monitors the host asked for on it, and its phantom
// proofers (proofers it reaches on behalf of other sites and lists over its CSD service).
//
// Each controller info runs one thread, the CSD monitor: once for the record it starts with
// and once after every changed discovery response it connects to the controller's CSD port,
// checks the protocol version, fetches the phantom proofer list and reports added and
// removed phantom proofers through the changed and removed callbacks (the proofer registry's
// trampolines). A query that failed is tried again on the controller's next discovery
// response (changed or not) and after "RetryDelay", until one goes through.
//
// Lifetime: reference counted (AddRef / Release, interlocked; 1 after construction), held
// through CControllerInfoRef. The proofer registry keeps one per controller key until it is
// destroyed itself. The last reference must not be dropped on the CSD monitor thread.
//
// Locks: the controller lock guards the last record, friendly name, address, both maps and
// the query state.
// It comes after the registry's controller-map lock and before the registry's callbacks lock.
// Nothing waits on the network or calls a callback with it held: monitor restarts and
// releases are handed back to the caller (DiscoveryUpdate), and a phantom proofer's monitor
// is created with the lock released.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frame/Logging.h"
#include "monitors/ProoferMonitor.h"
#include "platform/CountedRef.h"
#include "platform/Kernel.h"
#include "platform/Xml.h"
#include "support/WorkerThread.h"
#include "wire/DiscoveryRecord.h"

// Orders names without regard to (ASCII) letter case, as plat::EqualsNoCase compares them.
struct LessNoCase {
    bool operator()(std::u16string_view a, std::u16string_view b) const;
};

// Appends a name unless the list already holds one equal to it without regard to case.
// Linear in the list: for the few names of one discovery response.
void AppendUniqueName(std::vector<std::u16string>& io_list, const std::u16string& in_sName);

// A list of proofer names in the order they were appended, each once without regard to
// letter case; an append costs a lookup in the names held (the host's proofer lists, which
// hold every proofer of every controller).
class CProoferNameList {
  public:
    CProoferNameList() = default;
    explicit CProoferNameList(std::vector<std::u16string> in_names);

    // False (and nothing appended) when a name equal to it without regard to case is held.
    bool Append(const std::u16string& in_sName);
    const std::vector<std::u16string>& Names() const { return m_names; }
    std::vector<std::u16string> Take();

  private:
    std::vector<std::u16string> m_names;
    std::set<std::u16string, LessNoCase> m_held;
};

// The changed and removed callbacks: (context, full or phantom proofer name).
using ControllerCallback = ProoferChangedCallback;

// A proofer found on a controller.
struct ProoferMatch {
    std::u16string sRawName;  // empty: nothing matched
    int nIndex = 0;           // position in the proofer table; -1 for a phantom proofer
    // Given by a proofer table entry (a controller without a table gives none).
    std::optional<int> nDfePort;
    std::optional<int> nUiPort;

    explicit operator bool() const { return !sRawName.empty(); }
};

// Log lines made while a lock is held, written once it has been left (the host's logging
// callback never runs under a library lock).
class CDeferredLog {
  public:
    template <class... Parts>
    void Add(uint32_t in_nMask, int32_t in_nLevel, std::string_view in_sFile, int in_nLine,
             std::string_view in_sFunction, const Parts&... in_parts) {
        plat::WLine message;
        (message << ... << in_parts);
        m_lines.push_back({in_nMask, in_nLevel, in_sFile, in_nLine, in_sFunction, message.take()});
    }
    // Writes the lines (those whose flags are still set) and forgets them.
    void Flush();

  private:
    struct Line {
        uint32_t nMask;
        int32_t nLevel;
        std::string_view sFile;
        int nLine;
        std::string_view sFunction;
        std::u16string sMessage;
    };
    std::vector<Line> m_lines;
};

// As LOG_INFO and LOG_DEBUG_DETAIL: nothing is built when the flags are not set.
#define TAVRIN_DEFERRED_LOG_IF(log, mask, level, ...)                                        \
    do {                                                                                     \
        if (::LogEnabled(mask))                                                              \
            (log).Add((mask), (level), TAVRIN_FILE, __LINE__, TAVRIN_FUNCTION, __VA_ARGS__); \
    } while (0)
#define DEFERRED_LOG_INFO(log, ...) \
    TAVRIN_DEFERRED_LOG_IF(log, LOG_FLAG_INFO, LOG_LEVEL_INFO, __VA_ARGS__)
#define DEFERRED_LOG_DEBUG_DETAIL(log, ...) \
    TAVRIN_DEFERRED_LOG_IF(log, LOG_FLAG_DEBUG | LOG_FLAG_VERBOSE, LOG_LEVEL_DEBUG, __VA_ARGS__)

// What a discovery response asks of the registry once its locks are released.
struct DiscoveryUpdate {
    struct Restart {
        CProoferMonitorRef monitor;
        std::u16string sHost;
        int nProoferIndex;
        int nUiPort;
        int nPort;
    };

    std::vector<std::u16string> changedNames;  // full names, to report as changed
    std::vector<std::u16string> removedNames;  // full names, to report as removed
    std::vector<Restart> restarts;             // UpdateProoferSettings for each
    std::vector<CProoferMonitorRef> released;  // monitors taken out of the map
    CDeferredLog log;                          // written first

    bool Empty() const {
        return changedNames.empty() && removedNames.empty() && restarts.empty() && released.empty();
    }
};

// The phantom proofer names a controller lists, each once without regard to case.
using PhantomNames = std::set<std::u16string, LessNoCase>;

// Whether a CSD answer grants its request: there is one and its "status" reads as true. A
// missing or refused answer is logged under in_sWhat when "LogDiscovery" is set. A status
// that is no truth value throws plat::CComError.
bool CsdAnswerAccepted(const plat::XmlDocument& in_answer, std::u16string_view in_sWhat);

// The non-empty names of the Proofer elements below the root of a phantom proofer list.
PhantomNames ReadPhantomList(const plat::XmlDocument& in_list);

// A counted reference to a controller info.
class CControllerInfo;
using CControllerInfoRef = plat::CCountedRef<CControllerInfo>;

class CControllerInfo final {
  public:
    static constexpr uint16_t kDefaultCsdPort = 30202;
    // The CSD monitor's idle wait: it only guards against a lost signal.
    static constexpr uint32_t kIdleWaitMs = 60000;

    // Constructs the object and starts its CSD monitor. "Can't create controller info" and
    // CException 1000 when it cannot be allocated; StartMonitor's errors pass on. Tests and
    // fuzz targets may leave the monitor stopped: then no CSD query is ever made and a
    // discovery response is only stored and reported.
    static CControllerInfoRef CreateControllerInfo(const std::u16string& in_sFriendlyName,
                                                   const std::u16string& in_sAddress,
                                                   ControllerCallback in_pChangedCallback,
                                                   ControllerCallback in_pRemovedCallback,
                                                   void* in_pContext, bool in_bStartMonitor = true);

    CControllerInfo(const CControllerInfo&) = delete;
    CControllerInfo& operator=(const CControllerInfo&) = delete;

    void AddRef();
    void Release();

    // (Re)starts the CSD monitor thread, waits at most "TAVRINTimeoutLong" for it to run, then
    // asks it for one query. Throws 1016, 1020, 1019 or the thread's own error.
    void StartMonitor();

    // Takes one discovery response (the registry holds its controller-map lock). A changed
    // record is stored; the names to report, the monitors to restart and those to release
    // are added to io_update for the caller to act on after its locks are released.
    void ProcessDiscoveryResponse(const disc::DiscoveryRecord& in_record,
                                  const std::u16string& in_sAddress, DiscoveryUpdate& io_update);

    // Holds the monitor under its raw name unless one is held there already; returns the
    // monitor held under the name (the caller releases the other one, with no lock held).
    CProoferMonitorRef AddProoferMonitor(const std::u16string& in_sRawName,
                                         const std::u16string& in_sKey,
                                         const CProoferMonitorRef& in_monitor);

    // True once a discovery response of the controller has been taken (a controller info
    // made for a name the host passed has none until then, and no proofer table).
    bool HasAnswered() const;

    // Appends this controller's proofer names (kind 0: discovered, 1: phantom, 2: both;
    // monitored proofers always).
    void GetProoferNames(CProoferNameList& io_list, uint32_t in_nKind) const;
    void GetProoferNames(std::vector<std::u16string>& io_list, uint32_t in_nKind) const;

    // A table entry of that name (without regard to case), else a phantom proofer of that
    // name (index -1); without a table, the friendly name when it equals the name exactly.
    ProoferMatch FindProofer(const std::u16string& in_sName) const;
    ProoferMatch FindFirstEntry() const;
    ProoferMatch FindEntryByPort(int in_nDfePort) const;
    ProoferMatch FindEntryByIndex(int in_nIndex) const;

    CProoferMonitorRef GetFirstMonitor() const;
    CProoferMonitorRef GetMonitorByIndex(int in_nIndex) const;
    CProoferMonitorRef GetMonitorByPort(int in_nPort) const;
    // The monitor held under that raw name, else a phantom proofer's monitor, created first
    // when it has none (a remote monitor; this waits for its first capabilities, so call it
    // with no registry lock held). None when the name is neither.
    CProoferMonitorRef GetMonitorByName(const std::u16string& in_sName);
    // The monitor held under that raw name, else the monitor a phantom proofer of that name
    // has; never creates one.
    CProoferMonitorRef GetExistingMonitorByName(const std::u16string& in_sName) const;

    // The full names of every monitored proofer (the phantom proofers' monitors left out).
    std::vector<std::u16string> MonitoredProoferNames() const;

    // "{Name=... IP=... LastDisc={...} MonitoredProofers=n 0(Name=... UI=... DFE=...)}"
    std::u16string Dump() const;

    std::u16string GetFriendlyName() const;
    std::u16string GetAddress() const;
    // The full name of a raw proofer name (ProoferName::Join with the friendly name).
    std::u16string MakeProoferName(const std::u16string& in_sRawName) const;

  private:
    CControllerInfo(const std::u16string& in_sFriendlyName, const std::u16string& in_sAddress,
                    ControllerCallback in_pChangedCallback, ControllerCallback in_pRemovedCallback,
                    void* in_pContext);
    ~CControllerInfo();

    static uint32_t MonitorThreadEntry(void* in_pThis);
    uint32_t MonitorThread();
    // One CSD query (version check, phantom list, callbacks) unless the current record has
    // been queried with success already. Failures are logged as the "LogDiscovery" setting
    // says and change nothing but the failed state, which has the query tried again.
    // in_bRetryDue: "RetryDelay" has passed since a failed query.
    void RunQuery(bool in_bRetryDue);
    // True when the query went through (the list was taken).
    bool Query(const std::u16string& in_sName, const std::u16string& in_sAddress,
               uint16_t in_nCsdPort);
    // The last query failed and is to be tried again after "RetryDelay".
    bool IsQueryRetried() const;
    // Takes a phantom list; the added and removed names are reported after the lock.
    void TakePhantomList(const PhantomNames& in_names);

    // Lookups on the last record; call with the lock held.
    bool HasTable() const { return m_lastRecord.tableFlag() != 0; }
    ProoferMatch FindTableEntry(const std::u16string& in_sName) const;
    // The first valid entry of the last record's table that `in_accept` takes.
    template <class Accept>
    ProoferMatch FirstTableEntry(const Accept& in_accept) const;
    ProoferMatch MatchOfEntry(size_t in_nIndex, const disc::ProoferEntry& in_entry) const;
    ProoferMatch FriendlyNameMatch() const;
    // Decides whether a response differs from the last record, as the table flag says.
    bool RecordChanged(const disc::DiscoveryRecord& in_record) const;
    // Compares the monitors with the new record; call with the lock held.
    void CheckMonitors(bool in_bAddressChanged, DiscoveryUpdate& io_update);
    std::u16string DumpLocked() const;

    disc::DiscoveryRecord m_lastRecord;
    bool m_bAnswered = false;  // a response has been taken
    // Counts the changes of the record (0: the constructor's); the CSD query last run was for
    // m_nQueriedGeneration (none yet: the largest value) and failed when m_bQueryFailed.
    uint64_t m_nRecordGeneration = 0;
    uint64_t m_nQueriedGeneration = UINT64_MAX;
    bool m_bQueryFailed = false;
    bool m_bRetryRequested = false;  // a response came while the last query had failed
    std::u16string m_sFriendlyName;
    std::u16string m_sAddress;
    mutable plat::CCriticalSection m_cs;
    std::map<std::u16string, CProoferMonitorRef, LessNoCase> m_monitors;
    std::map<std::u16string, CProoferMonitorRef, LessNoCase> m_phantomProofers;
    const ControllerCallback m_pChangedCallback;
    const ControllerCallback m_pRemovedCallback;
    void* const m_pContext;
    plat::CAutoHandle m_hShutdownEvent;  // auto-reset
    plat::CAutoHandle m_hUpdateEvent;    // auto-reset
    CWorkerThread m_monitorThread;
    plat::CAutoHandle m_hStartedEvent;  // manual-reset; replaced while the thread is stopped
    std::atomic<long> m_nRefCount{1};
};
