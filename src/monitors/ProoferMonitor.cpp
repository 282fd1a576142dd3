/*
 * Keeps one proofer's capabilities current on a thread of its own and answers questions from that
 * record. CreateProoferMonitor picks the concrete monitor and starts it; the start succeeds once
 * RunMonitorLoop has taken a first answer. Requested answers come in on the monitor thread and
 * pushed ones on the receive thread; TakeResponse runs a reader under m_csCapabilities and reports
 * a change through the callback. m_csStart keeps starts and address changes apart, while
 * m_csAddress guards the address itself. When the connection has ended, EnsureRunning starts the
 * thread again.
 */
#include "monitors/ProoferMonitor.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "frame/LibraryState.h"
#include "frame/Settings.h"
#include "frame/SettingsCache.h"
#include "monitors/AnswerRefusal.h"
#include "monitors/ProoferMonitor16.h"
#include "monitors/ProoferMonitor17.h"
#include "monitors/ProoferMonitorRemote.h"
#include "platform/Text.h"
#include "platform/VariantConversion.h"
#include "wire/MessageHeader.h"

namespace {

// The monitor thread asks again (while it asks at all) after this long.
constexpr uint32_t kMonitorPollMs = 60000;

// One inch in millimetres, as a factor.
constexpr double kInchesPerMillimetre = 0.03937007874015748;

}  // namespace

// The short time-out bounds one capabilities request, the long one a whole start: connecting, the
// version check and the requests up to the first answer taken.
MonitorTimeouts GetMonitorTimeouts() {
    const CSettingsCache& settings = SettingsCache();
    return {settings.timeoutShort.Get(), settings.timeoutLong.Get()};
}

// Starts no thread. The connection receives a reference to a monitor still under construction,
// which is sound because its constructor only stores it.
CProoferMonitor::CProoferMonitor(const ProoferAddress& in_address,
                                 ProoferChangedCallback in_pProoferChangedCallback,
                                 void* in_pProoferChangedArg)
    : m_connection(*this, in_address.bRemote),
      m_address(in_address),
      m_pProoferChangedCallback(in_pProoferChangedCallback),
      m_pProoferChangedArg(in_pProoferChangedArg) {
    FUNCTION_TRACE();
    if (!in_pProoferChangedCallback) {
        LOG_ERROR(u"in_pProoferChangedCallback can't be NULL");
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT)
            .SetParam(0, u"in_pProoferChangedCallback can't be NULL");
    }
    // The argument is passed back to the callback untouched, yet null is refused for it as well.
    if (!in_pProoferChangedArg) {
        LOG_ERROR(u"in_pProoferChangedArg can't be NULL");
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT)
            .SetParam(0, u"in_pProoferChangedArg can't be NULL");
    }
    m_hStopEvent = plat::CreateEvent(false, false);
    if (!m_hStopEvent.valid()) {
        // The error code is fetched before logging, since a later platform call could replace it.
        const uint32_t nError = plat::GetLastError();
        LOG_ERROR(u"Can't create shutdown event. nError=", nError);
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE);
    }
}

// Release has already closed the monitor when it deletes it. This Close covers the other way here,
// a derived constructor that throws after this base was built.
CProoferMonitor::~CProoferMonitor() {
    try {
        Close();
    } catch (...) {
        // A wait that failed while going away; nothing more can be done here.
    }
}

// The address is taken by value because the probe's answer may rename it before the monitor copies
// it. An error from the probe passes to the caller; only a failed allocation becomes ERR_GENERAL.
CProoferMonitorRef CProoferMonitor::CreateProoferMonitor(
    ProoferAddress in_address, ProoferChangedCallback in_pProoferChangedCallback,
    void* in_pProoferChangedArg) {
    FUNCTION_TRACE();
    CProoferMonitorRef monitor;
    try {
        if (in_address.bRemote) {
            monitor = CProoferMonitorRef::Adopt(new CProoferMonitorRemote(
                in_address, in_pProoferChangedCallback, in_pProoferChangedArg));
        } else {
            // Throws when the proofer cannot be asked or refuses: nothing is created then.
            const CProoferMonitor17::ProbeAnswer answer = CProoferMonitor17::Probe(in_address);
            // A controller known only by its address is named by its answer.
            if (in_address.sController == in_address.sHost) {
                // An empty name in the answer leaves the caller's value. With host and controller
                // both "h" and an answer of controller "C" and no friendly name, the controller
                // becomes "C" and the proofer part stays as given.
                if (!answer.sControllerName.empty())
                    in_address.sController = answer.sControllerName;
                if (!answer.sFriendlyName.empty())
                    in_address.sProoferPart = answer.sFriendlyName;
            }
            if (answer.bCompatible) {
                monitor = CProoferMonitorRef::Adopt(new CProoferMonitor17(
                    in_address, in_pProoferChangedCallback, in_pProoferChangedArg));
            } else {
                // This follows the renaming above, so the proofer part takes the controller name
                // from the answer when there was one.
                in_address.sProoferPart = in_address.sController;
                monitor = CProoferMonitorRef::Adopt(new CProoferMonitor16(
                    in_address, in_pProoferChangedCallback, in_pProoferChangedArg));
            }
        }
    } catch (const std::bad_alloc&) {
        monitor.reset();
    }
    if (!monitor) {
        LOG_ERROR(u"Can't create proofer monitor");
        throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, u"Can't create proofer monitor");
    }
    // On failure the reference goes, which stops the new monitor's thread.
    monitor->StartMonitor();
    return monitor;
}

// The new thread calls into the concrete class, so this may run only after the whole object is
// constructed.
void CProoferMonitor::StartMonitor() {
    FUNCTION_TRACE();
    plat::CAutoLock startLock(m_csStart);
    StartMonitorLocked();
}

// The caller holds m_csStart. Returns once the first capabilities are in the record; otherwise it
// throws, and a later EnsureRunning may try again.
void CProoferMonitor::StartMonitorLocked() {
    // This sets the stop event even when no thread is there to take it. Without the reset that
    // follows, the new thread could find it still set and return from its first wait.
    StopMonitorThread();
    (void)plat::ResetEvent(m_hStopEvent);
    // Cleared before the thread exists: a value left from the previous run would make
    // IsMonitorThreadRunning report the new thread as ending.
    m_bThreadEnding.store(false);

    // A fresh event for each start, so that the wait below cannot be satisfied by capabilities
    // received in an earlier run.
    plat::HANDLE hReceived = plat::CreateEvent(true, false);
    if (!plat::IsValidHandle(hReceived)) {
        LOG_ERROR(u"Failed to create event");
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE).SetParam(0, GetName());
    }
    // The thread has ended: nothing else uses the event.
    m_hCapabilitiesReceived = hReceived;

    const ProoferAddress address = GetAddress();
    const std::u16string sFullName = address.FullName();
    plat::WLine threadName;
    threadName << sFullName << u'(' << address.sHost << u':' << address.nDfePort << u") Monitor";
    const uint32_t nTimeout = GetMonitorTimeouts().nLongMs;
    // RunMonitorLoop sets the event after the first answer it takes. When that needs a second
    // request with the older identifier, both must fit into this one time-out.
    if (!m_monitorThread.StartAndWaitUntilReady(threadName.take(),
                                                &CProoferMonitor::MonitorThreadEntry, this,
                                                m_hCapabilitiesReceived, nTimeout)) {
        LOG_ERROR(u"Timeout waiting for capabilities response after ", nTimeout, u" mSecs.");
        throw TAVRIN_EXCEPTION(ERR_TIMEOUT).SetParam(0, sFullName);
    }
}

void CProoferMonitor::UpdateProoferSettings(const std::u16string& in_sHost, int in_nProoferIndex,
                                            int in_nUiPort, int in_nPort) {
    FUNCTION_TRACE();
    plat::CAutoLock startLock(m_csStart);
    // The thread reads host and port when it connects: change them only while it is stopped.
    StopMonitorThread();
    {
        // The stopped thread is not the only reader: GetAddress, GetName and the other getters may
        // run on any thread without m_csStart.
        plat::CAutoLock lock(m_csAddress);
        m_address.sHost = in_sHost;
        m_address.nIndex = in_nProoferIndex;
        m_address.nUiPort = in_nUiPort;
        m_address.nDfePort = in_nPort;
    }
    // If this throws, the new host and ports stay in the address. The controller and proofer names
    // are not touched, so the monitor keeps its name.
    StartMonitorLocked();
}

// Check and start happen under one lock: of two callers that find the thread gone, the second
// waits and then finds it running instead of starting it twice.
void CProoferMonitor::EnsureRunning() {
    plat::CAutoLock startLock(m_csStart);
    if (!IsMonitorThreadRunning())
        StartMonitorLocked();
}

// May block for a complete start and throw its error. The record is copied under its lock, and the
// address fields are filled in afterwards from a separate copy, so the two locks are not held
// together.
CMonitorCapabilities CProoferMonitor::GetProoferCapabilities() {
    FUNCTION_TRACE();
    EnsureRunning();
    CMonitorCapabilities caps;
    {
        plat::CAutoLock lock(m_csCapabilities);
        caps = m_capabilities;
    }
    const ProoferAddress address = GetAddress();
    caps.m_sFullName = address.FullName();
    caps.m_sControllerName = address.sController;
    caps.m_sHost = address.sHost;
    caps.m_nPort = static_cast<uint32_t>(address.nDfePort);
    caps.m_bRemote = address.bRemote;
    return caps;
}

void CProoferMonitor::GetResolution(const plat::GUID& in_mediaConfiguration, double& out_dWidth,
                                    double& out_dHeight) const {
    const MediaResolution resolution = LookUpResolution(in_mediaConfiguration).Get();
    out_dWidth = resolution.dWidth;
    out_dHeight = resolution.dHeight;
}

// An unknown guid is no error here: the lookup comes back with the guid but without a resolution.
// When several configurations carry the guid, the last one counts.
MediaResolutionLookup CProoferMonitor::LookUpResolution(
    const plat::GUID& in_mediaConfiguration) const {
    MediaResolutionLookup lookup;
    lookup.mediaConfiguration = in_mediaConfiguration;
    plat::CAutoLock lock(m_csCapabilities);
    if (const CMediaConfiguration* pFound =
            m_capabilities.FindMediaConfiguration(in_mediaConfiguration))
        lookup.resolution = MediaResolution{pFound->GetResWidth(), pFound->GetResHeight()};
    return lookup;
}

// Gathers copies, so the result stays usable when the monitor later restarts or its record
// changes. It does not start the thread, and an unknown media configuration does not stop the
// other fields from being filled.
JobTarget CProoferMonitor::GetJobTarget(const plat::GUID& in_mediaConfiguration) const {
    JobTarget target;
    target.address = GetAddress();
    target.generation = GetProtocolGeneration();
    target.bHalftone = IsHalftone();
    target.mediaResolution = LookUpResolution(in_mediaConfiguration);
    return target;
}

// The start lock is held during the query too, so no restart or UpdateProoferSettings can come in
// between. Only protocol 17 has its thread restarted first; the other generations query without
// it.
int CProoferMonitor::QueryProofStatus(const plat::GUID& in_proofGuid, int& out_nPercent) {
    plat::CAutoLock startLock(m_csStart);
    if (GetProtocolGeneration() == ProtocolGeneration::Protocol17 && !IsMonitorThreadRunning())
        StartMonitorLocked();
    return GetProofStatus(in_proofGuid, out_nPercent);
}

// The base refuses; a monitor that can queue proof jobs has to override this.
CJobQueuingRef CProoferMonitor::CreateJobQueuing(const CProofRequest&) const {
    LOG_ERROR(u"Proof jobs are not supported for proofer ", GetName());
    throw TAVRIN_EXCEPTION(ERR_NOT_SUPPORTED);
}

ProoferAddress CProoferMonitor::GetAddress() const {
    plat::CAutoLock lock(m_csAddress);
    return m_address;
}

std::u16string CProoferMonitor::GetName() const {
    plat::CAutoLock lock(m_csAddress);
    return m_address.FullName();
}

int CProoferMonitor::GetProoferIndex() const {
    plat::CAutoLock lock(m_csAddress);
    return m_address.nIndex;
}

int CProoferMonitor::GetUiPort() const {
    plat::CAutoLock lock(m_csAddress);
    return m_address.nUiPort;
}

int CProoferMonitor::GetPort() const {
    plat::CAutoLock lock(m_csAddress);
    return m_address.nDfePort;
}

// Relaxed order is enough because the caller already holds a reference, so the object cannot go
// away meanwhile.
void CProoferMonitor::AddRef() {
    m_nRefCount.fetch_add(1, std::memory_order_relaxed);
}

void CProoferMonitor::Release() {
    // fetch_sub returns the count before the subtraction: 1 means this was the last reference. The
    // acquire-release order makes the writes of earlier holders visible before the object is
    // deleted.
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Both threads call into the concrete class: end them while it is still whole.
    try {
        // Leaving this to the base destructor would be too late: the derived part is already
        // destroyed when that runs.
        Close();
    } catch (...) {
        // A wait that failed while going away; nothing more can be done here.
    }
    delete this;
}

// Accepts every version. It is called after connecting and before the first request, so an
// override that throws ends the thread before any capabilities are taken.
void CProoferMonitor::CheckProtocolVersion(CXMLConnection& /*io_connection*/) {}

// Runs on the receive thread for both forms of a pushed document, and ignores documents with
// another root. The result of the merge is dropped because asking again belongs to the monitor
// thread. An exception ends the receive thread, which wakes RunMonitorLoop.
template <class Document>
void CProoferMonitor::TakeAsyncMessage(const Document& in_document) {
    if (!in_document || in_document.Root().Name() != u"ProoferCapabilitiesResponse")
        return;
    // A pushed refusal says nothing about the capabilities: the record stays as it is.
    if (const std::optional<AnswerRefusal> refusal = AnswerRefusal::Of(in_document)) {
        LOG_WARNING(u"Ignoring refused capabilities from ", GetName(), u": ", refusal->Describe());
        return;
    }
    (void)ProcessProoferCapabilities(in_document);
}

void CProoferMonitor::ProcessAsyncMessage(const plat::XmlDocument& in_document) {
    TakeAsyncMessage(in_document);
}

void CProoferMonitor::ProcessAsyncMessage(const plat::XmlOutline& in_outline) {
    TakeAsyncMessage(in_outline);
}

// A monitor whose AsyncOutlineDepth asks for outlines must override this as well.
bool CProoferMonitor::ProcessProoferCapabilities(const plat::XmlOutline& /*in_outline*/) {
    throw std::logic_error("this monitor reads no outlines");
}

// Returns quietly when there is no receive thread or it has not been marked as stopped; callers
// need their own error for that case. Otherwise the thread's own exception is preferred over the
// general ERR_CONNECTION_CLOSED.
void CProoferMonitor::ThrowWhenReceiveEnded(const CXMLConnection& in_connection) {
    const CWorkerThread& receiveThread = in_connection.GetReceiveThread();
    if (!plat::IsValidHandle(receiveThread.GetThreadHandle()) || !receiveThread.IsStopped())
        return;
    // The stopped flag (acquire) makes the receive thread's exception readable.
    if (receiveThread.GetException().Code() != 0)
        throw CException(receiveThread.GetException());
    throw TAVRIN_EXCEPTION(ERR_CONNECTION_CLOSED).SetParam(0, in_connection.GetName());
}

// Runs on the thread that took the answer. The name is a copy, so the address lock is free again
// when the host's callback runs.
void CProoferMonitor::NotifyChanged() {
    m_pProoferChangedCallback(m_pProoferChangedArg, GetName());
}

// True means the answer was taken, not that something changed; a reader that fails leaves by
// exception instead. Errors of other kinds are turned into CException, so callers meet one type.
bool CProoferMonitor::TakeResponse(const std::function<bool(SkippedEntries&)>& in_read) {
    SkippedEntries skipped;
    // Entries the reader skipped are logged on success and on failure alike. Each call comes after
    // the lock's scope has ended, so logging does not hold up readers of the record.
    const auto logSkipped = [&skipped] {
        for (const SkippedEntry& entry : skipped) {
            (void)TAVRIN_COM_ERROR_TO_EXCEPTION(entry.error);
            LOG_INFO(entry.sText);
        }
    };
    bool bChanged = false;
    try {
        plat::CAutoLock lock(m_csCapabilities);
        bChanged = in_read(skipped);
    } catch (const CException&) {
        logSkipped();
        throw;
    } catch (const plat::CComError& e) {
        logSkipped();
        throw TAVRIN_COM_ERROR_TO_EXCEPTION(e);
    } catch (...) {
        logSkipped();
        throw TAVRIN_UNKNOWN_TO_EXCEPTION();
    }
    logSkipped();
    // The lock must be free here: the callback may ask for the capabilities, possibly from another
    // thread, and would otherwise wait for this one.
    if (bChanged)
        NotifyChanged();
    return true;
}

template <class Element>
std::u16string CProoferMonitor::RequiredText(const Element& in_element,
                                             std::u16string_view in_sName) {
    return RequiredAttribute(in_element, in_sName);
}

template <class Element>
bool CProoferMonitor::RequiredBool(const Element& in_element, std::u16string_view in_sName) {
    return VariantTextToBool(RequiredAttributeValue(in_element, in_sName));
}

template <class Element>
bool CProoferMonitor::OptionalBool(const Element& in_element, std::u16string_view in_sName,
                                   bool in_bDefault) {
    // The default stands in only for an absent attribute. One that is present goes through the
    // conversion, even when its text is empty.
    const auto value = AttributeValue(in_element, in_sName);
    return value ? VariantTextToBool(*value) : in_bDefault;
}

template <class Element>
double CProoferMonitor::RequiredDouble(const Element& in_element, std::u16string_view in_sName) {
    return VariantTextToDouble(RequiredAttributeValue(in_element, in_sName));
}

template <class Element>
int CProoferMonitor::RequiredInt(const Element& in_element, std::u16string_view in_sName) {
    return VariantTextToInt32(RequiredAttributeValue(in_element, in_sName));
}

template <class Element>
plat::GUID CProoferMonitor::RequiredGuid(const Element& in_element, std::u16string_view in_sName) {
    return plat::GuidFromText(RequiredAttributeValue(in_element, in_sName));
}

// Absent attribute and no entries give a zero guid. An absent attribute with at least one entry
// goes on to RequiredGuid, and a present one is read even when the section lists no layouts.
template <class Element>
plat::GUID CProoferMonitor::DefaultLayoutOf(const Element& in_section, std::u16string_view in_sName,
                                            std::u16string_view in_sEntry) {
    // A section without layouts has no default to name.
    if (!in_section.HasAttribute(in_sName) && !in_section.FirstChild(in_sEntry))
        return plat::GUID{};
    return RequiredGuid(in_section, in_sName);
}

template <class Element>
CLayout CProoferMonitor::ReadLayoutCell(const Element& in_element) {
    CLayout layout;
    layout.m_guid = RequiredGuid(in_element, u"guid");
    layout.m_sName = RequiredText(in_element, u"name");
    double dWidth = RequiredDouble(in_element, u"cellWidth");
    double dHeight = RequiredDouble(in_element, u"cellHeight");
    // Cells are kept in inches, and every unit other than "in" is taken as millimetres: a width of
    // 254 becomes 254 * 0.03937..., about 10.
    if (RequiredAttributeValue(in_element, u"cellUnits") != u"in") {
        dWidth *= kInchesPerMillimetre;
        dHeight *= kInchesPerMillimetre;
    }
    layout.m_dCellWidth = dWidth;
    layout.m_dCellHeight = dHeight;
    layout.m_nUnits = 0;
    return layout;
}

template <class Element>
CICCProfile CProoferMonitor::ReadICCProfile(const Element& in_element,
                                            bool in_bWithMediaConfigurationGuid) {
    CICCProfile profile;
    profile.m_profileId = RequiredGuid(in_element, u"profileId");
    profile.m_sDescription = RequiredText(in_element, u"description");
    profile.m_sMediaName = RequiredText(in_element, u"mediaName");
    // Only the exact text "output" gives 1; every other class gives 0.
    profile.m_nOutput = RequiredAttributeValue(in_element, u"profileClass") == u"output" ? 1 : 0;
    profile.m_sUsageComment = in_element.AttributeOr(u"usageComment", u"");
    if (in_bWithMediaConfigurationGuid) {
        // The flag distinguishes a profile that names no media configuration from one whose guid
        // happens to be zero.
        if (const auto guid = AttributeValue(in_element, u"mediaConfigurationGuid")) {
            profile.m_mediaConfigurationGuid = plat::GuidFromText(*guid);
            profile.m_bHasMediaConfigurationGuid = true;
        }
    }
    return profile;
}

// Both forms of a response.
#define TAVRIN_RESPONSE_READERS(Element)                                                        \
    template std::u16string CProoferMonitor::RequiredText(const Element&, std::u16string_view); \
    template bool CProoferMonitor::RequiredBool(const Element&, std::u16string_view);           \
    template bool CProoferMonitor::OptionalBool(const Element&, std::u16string_view, bool);     \
    template double CProoferMonitor::RequiredDouble(const Element&, std::u16string_view);       \
    template int CProoferMonitor::RequiredInt(const Element&, std::u16string_view);             \
    template plat::GUID CProoferMonitor::RequiredGuid(const Element&, std::u16string_view);     \
    template plat::GUID CProoferMonitor::DefaultLayoutOf(const Element&, std::u16string_view,   \
                                                         std::u16string_view);                  \
    template CLayout CProoferMonitor::ReadLayoutCell(const Element&);                           \
    template CICCProfile CProoferMonitor::ReadICCProfile(const Element&, bool);
// The reader templates are defined in this source file, so other files can link only to the forms
// instantiated here. A further element type needs its own line.
TAVRIN_RESPONSE_READERS(plat::XmlElement)
TAVRIN_RESPONSE_READERS(plat::XmlOutlineElement)
#undef TAVRIN_RESPONSE_READERS

uint32_t CProoferMonitor::MonitorThreadEntry(void* in_pParameter) {
    return static_cast<CProoferMonitor*>(in_pParameter)->MonitorThread();
}

// Connects, checks the version and stays in the loop until a stop or an error. An exception leaves
// through the thread entry, after the connection has been closed.
uint32_t CProoferMonitor::MonitorThread() {
    FUNCTION_TRACE();
    // Host and port change only while this thread is stopped.
    const ProoferAddress address = GetAddress();
    try {
        m_connection.Connect(address.sController, address.FullName(), address.sHost,
                             address.nDfePort, true);
        CheckProtocolVersion(m_connection);
        // Set on every run, because the monitor object is reused and an earlier connection may
        // have left the flag cleared.
        m_bRequestCapabilities.store(true);
        RunMonitorLoop(address.bRemote ? msg::kTypeXREQ : msg::kTypePCAP);
    } catch (...) {
        // From here on the capabilities are no longer kept current.
        m_bThreadEnding.store(true);
        try {
            // An error while closing is swallowed so that the rethrow below still carries the one
            // that ended the loop.
            m_connection.Disconnect();
        } catch (...) {
            LOG_WARNING(u"Ignoring exception during close");
        }
        throw;
    }
    // Set before disconnecting, so that IsMonitorThreadRunning already answers false while the
    // connection is being closed.
    m_bThreadEnding.store(true);
    m_connection.Disconnect();
    return 0;
}

// Each round sends a request while the flag is set, then waits. An answer that is missing or
// ignored is not retried at once: the wait runs up to 60000 ms first, unless a stop or a lost
// connection ends it.
void CProoferMonitor::RunMonitorLoop(uint32_t in_nRequestType) {
    bool bReceived = false;    // the first capabilities have been taken
    bool bAskedAgain = false;  // the one immediate second request has been sent
    while (!g_bShuttingDown.load()) {
        if (m_bRequestCapabilities.load()) {
            const plat::XmlDocument request = ProoferCapabilitiesRequest();
            const plat::XmlDocument response = m_connection.SendAndWait(
                in_nRequestType, request ? &request : nullptr, GetMonitorTimeouts().nShortMs);
            const AnswerUse use =
                response ? TakeCapabilitiesAnswer(response, bReceived) : AnswerUse::kIgnored;
            // Setting the event again after later answers does no harm: only the start waits for
            // it.
            if (use == AnswerUse::kTaken) {
                bReceived = true;
                (void)plat::SetEvent(m_hCapabilitiesReceived);
            } else if (use == AnswerUse::kAskAgain && !bAskedAgain) {
                // A protocol-17 proofer that knows only the older identifier: the next
                // request carries that one, and goes now rather than a poll later.
                bAskedAgain = true;
                // Happens at most once per run. A second kAskAgain falls through to the wait,
                // which keeps a proofer that knows neither identifier from being asked in a tight
                // loop.
                continue;
            }
        }
        // The receive thread ends when the controller goes away or sends what cannot be
        // read: then this thread ends with its error, and the next GetProoferCapabilities
        // starts afresh rather than handing out capabilities nobody keeps current.
        // Once the controller pushes its changes there is nothing to do on a time-out: the
        // thread sleeps until it is stopped or the connection ends.
        const CWorkerThread& receiveThread = m_connection.GetReceiveThread();
        // The order matters: when several handles are signalled the lowest index is reported, so a
        // requested stop wins over an ended receive thread and the loop returns without an error.
        const plat::HANDLE handles[3] = {m_hStopEvent.get(), receiveThread.GetThreadHandle(),
                                         ShutdownEvent()};
        // Without a valid shutdown event only the first two handles are waited for, as an invalid
        // handle would make the whole wait fail.
        const uint32_t nHandles = plat::IsValidHandle(handles[2]) ? 3 : 2;
        const uint32_t nWaitStatus = plat::WaitForMultipleObjects(
            nHandles, handles, false,
            m_bRequestCapabilities.load() ? kMonitorPollMs : plat::INFINITE);
        const uint32_t nError = plat::GetLastError();
        if (nWaitStatus == plat::WAIT_OBJECT_0 || nWaitStatus == plat::WAIT_OBJECT_0 + 2)
            return;
        if (nWaitStatus == plat::WAIT_OBJECT_0 + 1) {
            // Returns without throwing if the thread's stopped flag is not yet set, so the general
            // error below is needed.
            ThrowWhenReceiveEnded(m_connection);
            throw TAVRIN_EXCEPTION(ERR_CONNECTION_CLOSED).SetParam(0, m_connection.GetName());
        }
        if (nWaitStatus != plat::WAIT_TIMEOUT)
            LOG_ERROR(u"Unexpected wait result=", nWaitStatus, u" nError=", nError);
    }
}

// Sorts an answer into taken, ignored or ask again. A refusal before the first taken answer
// throws; the same refusal later is only logged.
CProoferMonitor::AnswerUse CProoferMonitor::TakeCapabilitiesAnswer(
    const plat::XmlDocument& in_answer, bool in_bReceivedBefore) {
    if (const std::optional<AnswerRefusal> refusal = AnswerRefusal::Of(in_answer)) {
        // The first answer decides whether the monitor starts: a refusal fails the start
        // (the thread ends with the error). Later ones leave the capabilities as they are.
        if (!in_bReceivedBefore)
            refusal->Throw(u"Capabilities request", GetName());
        LOG_WARNING(u"Capabilities request refused by ", GetName(), u": ", refusal->Describe());
        return AnswerUse::kIgnored;
    }
    return ProcessProoferCapabilities(in_answer) ? AnswerUse::kTaken : AnswerUse::kAskAgain;
}

// The thread looks at the event only in the wait of RunMonitorLoop, so a stop during a request
// takes effect after SendAndWait has returned. Also called before the first start, when there is
// no thread yet.
void CProoferMonitor::StopMonitorThread() {
    (void)plat::SetEvent(m_hStopEvent);
    m_monitorThread.WaitForThreadExit();
}

// The monitor thread goes first because it uses the connection; disconnecting then ends the
// receive thread. Release and the destructor may both call this, so it must bear repetition.
void CProoferMonitor::Close() {
    StopMonitorThread();
    m_connection.Disconnect();
}

// Called under m_csStart, so no start is half done. The ending flag covers the time between
// leaving the loop and the thread being marked as stopped.
bool CProoferMonitor::IsMonitorThreadRunning() {
    // A connection whose receive thread has ended is as good as none: the monitor thread is
    // on its way out.
    return plat::IsValidHandle(m_monitorThread.GetThreadHandle()) && !m_monitorThread.IsStopped() &&
           !m_bThreadEnding.load() && m_connection.IsReceiving();
}
