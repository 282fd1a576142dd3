// CProoferMonitor: watches one proofer. It keeps the proofer's capabilities current on its
// monitor thread, reports changes through the changed callback and answers questions about
// the proofer. One concrete class per protocol generation: CProoferMonitor16,
// CProoferMonitor17 and CProoferMonitorRemote; CreateProoferMonitor picks one and starts it.
//
// Lifetime: reference counted (AddRef / Release, interlocked; 1 after construction). Hold
// monitors through CProoferMonitorRef. The last Release stops the monitor thread and
// disconnects the connection (joining its receive thread) before anything is destroyed.
// The last reference must not be dropped on the monitor's own threads (the monitor thread,
// the receive thread, hence not from inside the changed callback).
//
// Threads that enter a monitor: host threads, the monitor thread and the connection's receive
// thread (unsolicited documents).
//
// Locks: the start lock serialises StartMonitor, UpdateProoferSettings, the restart check
// of GetProoferCapabilities and the proof status questions of QueryProofStatus. It is taken
// first and with no other library lock held, and it is the one lock held across a wait for
// the proofer (the wait for the first capabilities, a status answer). The
// capabilities lock guards the capabilities record; it is taken alone, never held while
// waiting on the network, and released before the changed callback runs, so the callback may
// call back into the monitor. The address lock guards the proofer's address; nothing else is
// taken while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/Exception.h"
#include "frame/Logging.h"
#include "frame/ProofRequest.h"
#include "frame/ProoferAddress.h"
#include "jobs/JobQueuing.h"
#include "jobs/JobTarget.h"
#include "monitors/MonitorCapabilities.h"
#include "monitors/MonitorConnection.h"
#include "platform/CountedRef.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/Kernel.h"
#include "platform/Xml.h"
#include "platform/XmlOutline.h"
#include "support/WorkerThread.h"

// A counted reference to a monitor.
class CProoferMonitor;
using CProoferMonitorRef = plat::CCountedRef<CProoferMonitor>;

// Called after each change of a proofer's capabilities, with the callback argument and the
// proofer's full name. Runs on the monitor thread or the receive thread with no monitor lock
// held. The proofer registry queues a "proofer changed" notification from it. It may read the
// monitor (GetName, GetResolution, IsHalftone) but must not start it (StartMonitor,
// UpdateProoferSettings, GetProoferCapabilities): a host thread may be waiting in a start for
// the very answer being reported.
using ProoferChangedCallback = void (*)(void* in_pArg, const std::u16string& in_sProoferName);

// "TAVRINTimeoutShort" and "TAVRINTimeoutLong" in milliseconds, as the monitors use them:
// from the settings cache of the frame.
struct MonitorTimeouts {
    uint32_t nShortMs;
    uint32_t nLongMs;
};
MonitorTimeouts GetMonitorTimeouts();

class CProoferMonitor {
  public:
    CProoferMonitor(const CProoferMonitor&) = delete;
    CProoferMonitor& operator=(const CProoferMonitor&) = delete;

    // Creates the monitor of the proofer's generation and starts it: a remote monitor when
    // the address is remote, else a protocol-17 monitor when the proofer passes the
    // compatibility test and a protocol-16 monitor when it does not. A controller known only
    // by its address (controller name == host) takes the controller and proofer names from
    // the proofer's answer; a protocol-16 proofer's name is its controller's. The monitor's
    // GetAddress holds the names it settled on. Returns once the first capabilities are in;
    // throws what StartMonitor throws (the new monitor is then released).
    static CProoferMonitorRef CreateProoferMonitor(
        ProoferAddress in_address, ProoferChangedCallback in_pProoferChangedCallback,
        void* in_pProoferChangedArg);

    // (Re)starts the monitor thread and waits at most "TAVRINTimeoutLong" for the first
    // capabilities. Throws what ended the thread, 1020 on time-out (the thread goes on
    // asking), 1019 when the wait fails, 1016 when the event cannot be created.
    void StartMonitor();
    // Stops the thread, stores the four values, then starts it (as StartMonitor). Called when
    // a discovery response shows different values for the proofer.
    void UpdateProoferSettings(const std::u16string& in_sHost, int in_nProoferIndex, int in_nUiPort,
                               int in_nPort);
    // A copy of the capabilities, with the names and connection target of the address. A
    // monitor whose thread is not running is restarted first, so a monitor that lost its
    // controller fetches fresh capabilities (or fails).
    CMonitorCapabilities GetProoferCapabilities();
    // Restarts the monitor thread (as StartMonitor) when it is not running or its
    // connection has broken off; returns at once while it runs.
    void EnsureRunning();
    // The resolution (dots per inch) of the media configuration with that guid (the last one
    // when several carry it). Throws 1001 "Media configuration not found. {GUID}".
    void GetResolution(const plat::GUID& in_mediaConfiguration, double& out_dWidth,
                       double& out_dHeight) const;

    // A copy of the proofer's address (the host, index and ports as last updated).
    ProoferAddress GetAddress() const;
    std::u16string GetName() const;  // the full name
    int GetProoferIndex() const;
    int GetUiPort() const;
    int GetPort() const;

    void AddRef();
    void Release();

    // Whether the proofer takes one separation at a time.
    virtual bool IsHalftone() const { return false; }
    // The protocol generation this monitor speaks.
    virtual ProtocolGeneration GetProtocolGeneration() const = 0;
    // What a job for a proof printed with that media configuration needs of this proofer:
    // its address, generation, halftone flag and the media configuration's resolution (or
    // that it has none, which the job reports when it needs the resolution).
    JobTarget GetJobTarget(const plat::GUID& in_mediaConfiguration) const;
    // A new job queue of this generation for one proof (reference count 1, the caller's).
    // The job copies the record and GetJobTarget for the record's media configuration, and
    // never touches the monitor afterwards. A generation whose jobs this library does not
    // build yet: Error line and CException 1040.
    virtual CJobQueuingRef CreateJobQueuing(const CProofRequest& in_request) const;
    // The state of a proof at the proofer (0 notFound .. 6 printed) and its percent.
    virtual int GetProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent) = 0;
    // GetProofStatus for the host: under the start lock, so the question never goes out on a
    // connection the monitor thread is replacing; a protocol-17 monitor whose thread has ended
    // is restarted first (as GetProoferCapabilities does). Generations that cannot be asked
    // answer without the network and are not restarted.
    int QueryProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent);
    // Called once on each freshly opened connection to the controller.
    virtual void CheckProtocolVersion(CXMLConnection& io_connection);
    // An unsolicited document: a "ProoferCapabilitiesResponse" is taken into the
    // capabilities (unless it is a refusal, which is logged), anything else is ignored. Runs
    // on the receive thread.
    virtual void ProcessAsyncMessage(const plat::XmlDocument& in_document);
    // The same for an unsolicited document read as an outline (see AsyncOutlineDepth).
    void ProcessAsyncMessage(const plat::XmlOutline& in_outline);
    // How deep the monitor's connection reads unsolicited documents as outlines (a fraction
    // of the work of their DOM); -1 (the default) reads them as documents.
    virtual int AsyncOutlineDepth() const { return -1; }

  protected:
    CProoferMonitor(const ProoferAddress& in_address,
                    ProoferChangedCallback in_pProoferChangedCallback, void* in_pProoferChangedArg);
    virtual ~CProoferMonitor();

    // Takes a capabilities response into the record; true when it was taken, false when the
    // request is to go again at once (it asked in a way the proofer does not know).
    virtual bool ProcessProoferCapabilities(const plat::XmlDocument& in_document) = 0;
    // The same for an answer read as an outline, by the monitors whose AsyncOutlineDepth reads
    // them (the base throws std::logic_error).
    virtual bool ProcessProoferCapabilities(const plat::XmlOutline& in_outline);
    // The request that asks for the capabilities (an empty document: a bare message).
    virtual plat::XmlDocument ProoferCapabilitiesRequest() = 0;

    // Calls the changed callback with the full name (no lock held).
    void NotifyChanged();
    // Throws when the connection's receive thread has ended: the error that ended it, or
    // 1010 with the connection's name when it ended quietly. Returns while it runs.
    static void ThrowWhenReceiveEnded(const CXMLConnection& in_connection);
    // Reads an attribute of a response, see ProoferMonitor.cpp for the forms. The readers take
    // an element of either form of a response: a document's (plat::XmlElement) or an
    // outline's (plat::XmlOutlineElement), with the same results.
    template <class Element>
    static std::u16string RequiredText(const Element& in_element, std::u16string_view in_sName);
    template <class Element>
    static bool RequiredBool(const Element& in_element, std::u16string_view in_sName);
    template <class Element>
    static bool OptionalBool(const Element& in_element, std::u16string_view in_sName,
                             bool in_bDefault);
    template <class Element>
    static double RequiredDouble(const Element& in_element, std::u16string_view in_sName);
    template <class Element>
    static int RequiredInt(const Element& in_element, std::u16string_view in_sName);
    template <class Element>
    static plat::GUID RequiredGuid(const Element& in_element, std::u16string_view in_sName);
    // The default layout of a layouts section: its attribute in_sName, required while the
    // section holds an entry (an in_sEntry child); a section without entries and without the
    // attribute names the nil GUID.
    template <class Element>
    static plat::GUID DefaultLayoutOf(const Element& in_section, std::u16string_view in_sName,
                                      std::u16string_view in_sEntry);
    // The layout fields both generations share: guid, name, cell size in inches (cellUnits
    // other than "in" are millimetres).
    template <class Element>
    static CLayout ReadLayoutCell(const Element& in_element);
    // profileId, description, mediaName, profileClass, usageComment (optional) and, when
    // in_bWithMediaConfigurationGuid, the optional mediaConfigurationGuid.
    template <class Element>
    static CICCProfile ReadICCProfile(const Element& in_element,
                                      bool in_bWithMediaConfigurationGuid);

    // An entry of a response left out because it could not be read, logged once the
    // capabilities lock has been left.
    struct SkippedEntry {
        plat::CComError error;
        std::u16string_view sText;  // "Skipping over corrupted ..."
    };
    using SkippedEntries = std::vector<SkippedEntry>;

    // Takes a response into the record: runs `read` (true when something changed) under the
    // capabilities lock, then logs the skipped entries and calls the changed callback. An
    // error outside the per-entry handling is logged and passed on: a CException as it is, a
    // COM error or anything else converted (1033, 1031). Returns true.
    bool TakeResponse(const std::function<bool(SkippedEntries&)>& in_read);

    // Merges one section of a response into one list of the record: Begin, each element read
    // with `read` and merged, End. An entry whose reading fails with a COM error is left out
    // and noted with `skipText`. Other errors pass on. True when changed.
    template <class Entry, class Element, class Read>
    static bool MergeSection(CMonitorCapabilities& io_caps, const CapabilitiesList<Entry>& in_list,
                             const std::vector<Element>& in_elements, Read&& read,
                             std::u16string_view in_sSkipText, SkippedEntries& io_skipped) {
        CPreviousEntries<Entry> previous = (io_caps.*in_list.pBegin)();
        bool bChanged = false;
        for (const Element& element : in_elements) {
            try {
                bChanged |= (io_caps.*in_list.pMerge)(read(element), previous);
            } catch (const plat::CComError& e) {
                io_skipped.push_back({e, in_sSkipText});
            }
        }
        bChanged |= (io_caps.*in_list.pEnd)(previous);
        return bChanged;
    }

    // Cleared by the protocol-17 and remote readers once the controller pushes its changes.
    std::atomic<bool> m_bRequestCapabilities{false};
    mutable plat::CCriticalSection m_csCapabilities;
    CMonitorCapabilities m_capabilities;  // guarded by m_csCapabilities
    CMonitorConnection m_connection;

  private:
    // ProcessAsyncMessage for either form of a document.
    template <class Document>
    void TakeAsyncMessage(const Document& in_document);

    // What became of a capabilities answer in the monitor loop.
    enum class AnswerUse { kTaken, kAskAgain, kIgnored };

    static uint32_t MonitorThreadEntry(void* in_pParameter);
    uint32_t MonitorThread();
    // The loop between connecting and disconnecting.
    void RunMonitorLoop(uint32_t in_nRequestType);
    // A refusal of the first capabilities request throws 1021 with the full name (the start
    // fails); a later one is logged and ignored. Anything else goes to
    // ProcessProoferCapabilities.
    AnswerUse TakeCapabilitiesAnswer(const plat::XmlDocument& in_answer, bool in_bReceivedBefore);
    // StartMonitor with the start lock held.
    void StartMonitorLocked();
    // Signals the stop event and waits for the monitor thread to end.
    void StopMonitorThread();
    // Stops the monitor thread and disconnects (joining the receive thread).
    void Close();
    // Running, and not on its way out.
    bool IsMonitorThreadRunning();

    // The resolution of a media configuration under the capabilities lock.
    MediaResolutionLookup LookUpResolution(const plat::GUID& in_mediaConfiguration) const;

    mutable plat::CCriticalSection m_csAddress;
    ProoferAddress m_address;  // guarded by m_csAddress
    const ProoferChangedCallback m_pProoferChangedCallback;
    void* const m_pProoferChangedArg;
    plat::CCriticalSection m_csStart;
    plat::CAutoHandle m_hStopEvent;  // auto-reset
    CWorkerThread m_monitorThread;
    plat::CAutoHandle m_hCapabilitiesReceived;  // manual-reset; replaced while stopped
    // Set by the monitor thread as soon as it leaves its loop, before it disconnects.
    std::atomic<bool> m_bThreadEnding{false};
    std::atomic<long> m_nRefCount{1};
};
