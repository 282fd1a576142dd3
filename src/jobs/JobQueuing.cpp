/*
 * Runs a proof job on its own queuing thread, which connects to the proofer, repeats the request
 * while the proofer is busy, opens the data channel and packs the host's blocks into fixed-size
 * packets. StartQueuing must come first: it creates the events and returns once the thread can
 * take data. Blocks then pass one at a time through HandOver, paced by m_hHandOver,
 * m_hDataAvailable and m_hReady. Stopping sets m_bStop and wakes the thread; from its transfer
 * loop it goes on to EndOfJob, which closes the stream as complete or abandoned according to
 * m_bIncomplete.
 */
#include "jobs/JobQueuing.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "frame/SettingsCache.h"
#include "jobs/JobConnection.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/VariantConversion.h"
#include "transport/TcpipSocket.h"
#include "wire/MessageHeader.h"

namespace {

// A pre-built request's packet size must fit a signed 32-bit count.
constexpr uint32_t kMaxPacketSize = 0x7FFFFFFFu;
// The data port that means "data on the protocol port".
constexpr uint32_t kDataOnProtocolPort = 0xFFFFFFFFu;
constexpr uint32_t kMaxDataPort = 65535;
// How long AbandonNow lets a blocked send go on before it shuts the sockets down.
constexpr uint32_t kAbandonGraceMs = 1000;
// The packets a hand-over is copied into before they are sent: up to 2 MiB, at most 32.
constexpr size_t kPacketRingBytes = 2u << 20;
constexpr size_t kMaxPacketRing = 32;

uint32_t RetryDelayMs() {
    return SettingsCache().retryDelay.Get();
}

uint32_t NumberRetries() {
    return SettingsCache().numberRetries.Get();
}

}  // namespace

// The event starts unsignalled, and each signal releases one wait and is then used up. The
// hand-over depends on this: a signal set before the other side waits is kept, but it cannot be
// consumed twice.
plat::HANDLE CJobQueuing::CreateAutoResetEvent() {
    plat::HANDLE h = plat::CreateEvent(false, false);
    if (!h) {
        LOG_ERROR(u"Failed to create event");
        throw TAVRIN_EXCEPTION(ERR_EVENT_CREATE);
    }
    return h;
}

// The queuing thread's connection and data channel.
struct CJobQueuing::Channel {
    Channel(CJobQueuing& in_job, uint32_t in_nServiceCode) : connection(in_job, in_nServiceCode) {}

    // Declared first, so it is destroyed last: the data socket goes before the connection
    // disconnects.
    CJobConnection connection;
    std::unique_ptr<CTcpipSocket> pDataSocket;  // none: data on the protocol port
    plat::XmlDocument proofData;                // the "ProofData" document of "PRFD" messages
};

// One data call of the host at a time.
class CJobQueuing::CDataCall {
  public:
    // An overlapping call is refused at once, not made to wait. When the constructor throws, the
    // destructor does not run, so the flag of the call in progress stays set.
    explicit CDataCall(CJobQueuing& in_job) : m_job(in_job) {
        bool bExpected = false;
        if (!m_job.m_bDataCall.compare_exchange_strong(bExpected, true)) {
            LOG_ERROR(u"Calls for one proof must not overlap");
            throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT)
                .SetParam(0, u"Calls for one proof must not overlap");
        }
    }
    ~CDataCall() { m_job.m_bDataCall.store(false); }
    CDataCall(const CDataCall&) = delete;
    CDataCall& operator=(const CDataCall&) = delete;

  private:
    CJobQueuing& m_job;
};

// The job starts with a GUID of its own, which ParseResponse replaces with the one the proofer
// answers. The single packet is a start as well: a pre-built request may change its size, and
// MakePacketRing adds the others.
CJobQueuing::CJobQueuing(JobTarget in_target, const CProofRequest& in_request)
    : m_target(std::move(in_target)),
      m_request(in_request),
      m_jobGuid(plat::UuidCreateSequential()),
      m_packets(1, std::vector<uint8_t>(wire::kDefaultPacketSize, 0)) {}

CJobQueuing::~CJobQueuing() {
    // The queuing thread works on this object, so it must have ended before the members go away.
    StopQueuing();
}

void CJobQueuing::AddRef() {
    // Relaxed order is enough, because the caller already holds a reference that keeps the object
    // alive.
    m_nRefCount.fetch_add(1, std::memory_order_relaxed);
}

void CJobQueuing::Release() {
    // The release half publishes this thread's writes and the acquire half lets the last holder
    // see them before it deletes. The caller must not touch the job after this.
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// ---- The proof job API's operations ----

void CJobQueuing::StartQueuing() {
    // An early refusal that saves the preparation; the check that decides is the one under
    // m_csStart below.
    if (m_bShutdown.load())
        throw ShutdownError();
    PrepareQueuing();
    {
        // An abandon by the library's shut-down either comes first and refuses the start, or
        // finds the thread started and waits for it.
        plat::CAutoLock lock(m_csStart);
        if (m_bShutdown.load())
            throw ShutdownError();
        // Once per job: the events of a running queuing thread are never replaced.
        if (m_bThreadStarted) {
            LOG_ERROR(u"The proof is already queuing");
            throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT)
                .SetParam(0, u"The proof is already queuing");
        }
        // The events must exist before the thread starts, since it signals and waits on them from
        // its first steps.
        m_hHandOver = CreateAutoResetEvent();
        m_hReady = CreateAutoResetEvent();
        m_hDataAvailable = CreateAutoResetEvent();
        m_hRetry = CreateAutoResetEvent();

        plat::WLine name;
        name << m_target.address.sController << u'(' << m_target.address.sHost << u':'
             << m_target.address.nDfePort << u") Queuing";
        m_queuingThread.Start(name.str(), &QueuingThreadEntry, this, true);
        // Set only after Start returned, so a failed start leaves a job that BeginAbandon and
        // WaitForQueuingThreadEnd treat as having no thread.
        m_bThreadStarted = true;
    }
    // The thread's handle is in the array because a connection or request that fails ends the
    // thread without a ready signal. When several handles are signalled the lowest index is
    // reported, so an ended thread is noticed before a ready event.
    for (;;) {
        const plat::HANDLE handles[3] = {m_queuingThread.GetThreadHandle(), m_hReady.get(),
                                         m_hRetry.get()};
        const uint32_t nResult = plat::WaitForMultipleObjects(3, handles, false, plat::INFINITE);
        if (nResult == plat::WAIT_OBJECT_0) {
            m_queuingThread.ThrowWhenNotRunning();
        } else if (nResult == plat::WAIT_OBJECT_0 + 1) {
            plat::SetEvent(m_hHandOver);  // the first SendData may proceed
            return;
        } else if (nResult != plat::WAIT_OBJECT_0 + 2) {
            // (The retry event: the proofer is busy and the queuing thread waits before it
            // asks again; this thread just goes on waiting.)
            LOG_ERROR(u"Wait failed with unexpected result=0x", plat::Hex{nResult}, u" nError=",
                      plat::GetLastError());
            throw TAVRIN_EXCEPTION(ERR_WAIT_FAILED);
        }
    }
}

void CJobQueuing::StartSeparation() {
    const CDataCall call(*this);
    ProcessStartSeparation();
}

void CJobQueuing::SendImageData(const ImageData& in_data) {
    const CDataCall call(*this);
    ProcessImageData(in_data);
}

void CJobQueuing::SendImageFile(const std::u16string& in_sPath) {
    const CDataCall call(*this);
    ProcessImageFile(in_sPath);
}

void CJobQueuing::End(const SeparationInfoList& in_separations) {
    const CDataCall call(*this);
    ProcessEnd(in_separations);
}

void CJobQueuing::CheckComplete() {
    const CDataCall call(*this);
    MarkCompleteWhenAllSent();
}

// Clears the incomplete mark that would make EndOfJob abandon the proof. The order of the two
// tests matters: the row count may include a block that SendDataTakenLater left with the thread,
// so that block must have been taken first.
void CJobQueuing::MarkCompleteWhenAllSent() {
    // Rows given to the queuing thread count once it took them.
    if (PendingHandOverTaken() && AllDataSent())
        m_bIncomplete.store(false);
}

// A band with nRows 0 holds data that is already encoded, and its nWidth is then a byte count:
// nWidth 5000 hands over 5000 bytes from pData. The full image height is reported as sent after
// the hand-over, so a failed one does not count. False tells the caller that the band holds rows
// it has to encode itself.
bool CJobQueuing::QueueEncodedBand(const ImageData& in_data) {
    if (in_data.nRows != 0)
        return false;
    SendData(in_data.pData, in_data.nWidth, false);
    SetRowsSent(m_request.ProofSettings.ImageHeightPixels);
    return true;
}

// Rows can be taken only with an encoder and only at the exact width of the proof image; a
// narrower band is refused too, not padded.
void CJobQueuing::CheckBand(const ImageData& in_data, bool in_bHasEncoder) const {
    if (!in_bHasEncoder) {
        LOG_ERROR(u"Failed IPRF encoding: a pre-built request takes encoded data only");
        throw TAVRIN_EXCEPTION(ERR_RASTER_ENCODING);
    }
    const uint32_t nWidth = m_request.ProofSettings.ImageWidthPixels;
    if (in_data.nWidth != nWidth) {
        plat::WLine text;
        text << u"Invalid buffer width (" << in_data.nWidth
             << u") does not match proof image width (" << nWidth << u")";
        LOG_ERROR(text.str());
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, text.str());
    }
}

void CJobQueuing::Abort() {
    // Only marks the proof and wakes nobody. While the mark stands, EndOfJob sends the quit packet
    // in place of the completion.
    m_bIncomplete.store(true);
}

// This and the two functions below refuse the operation. The CDataCall of the public function that
// called them is released as the exception passes.
void CJobQueuing::ProcessStartSeparation() {
    LOG_ERROR(u"StartSeparation is not supported for non-HALFTONE proofers");
    throw TAVRIN_EXCEPTION(ERR_NOT_SUPPORTED);
}

void CJobQueuing::ProcessImageFile(const std::u16string&) {
    LOG_ERROR(u"SendImageFile is not supported for local proofers");
    throw TAVRIN_EXCEPTION(ERR_NOT_SUPPORTED);
}

void CJobQueuing::ProcessEnd(const SeparationInfoList&) {
    LOG_ERROR(u"End with separation info is not supported for non-HALFTONE proofers");
    throw TAVRIN_EXCEPTION(ERR_NOT_SUPPORTED);
}

// ---- Stopping ----

bool CJobQueuing::WaitForQueuingThread(uint32_t in_nTimeoutMs) {
    // Callers set m_bStop before they come here. A thread woken without it would take the wake-up
    // for a hand-over and signal m_hReady for a block that was never given.
    const uint32_t nStart = plat::GetTickCount();
    for (;;) {
        const plat::HANDLE hThread = m_queuingThread.GetThreadHandle();
        if (!plat::IsValidHandle(hThread) || m_queuingThread.IsStopped())
            break;
        // Repeated on every turn, because the event is auto-reset and an earlier signal may have
        // been used up by another wait. It exists whenever the thread handle is valid, since
        // StartQueuing creates it first.
        plat::SetEvent(m_hDataAvailable);
        uint32_t nWait = 1000;
        if (in_nTimeoutMs != plat::INFINITE) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
            // it gives 512 ms. With a time-out of 2500 the waits are 1000, 1000 and 500 ms, and
            // then the result is false.
            const uint32_t nElapsed = plat::GetTickCount() - nStart;
            if (nElapsed >= in_nTimeoutMs)
                return false;
            nWait = std::min(nWait, in_nTimeoutMs - nElapsed);
        }
        (void)plat::WaitForSingleObject(hThread, nWait);
    }
    // The thread's function has returned; let its worker finish recording.
    m_queuingThread.WaitForThreadExit();
    return true;
}

void CJobQueuing::StopQueuing() {
    // Leaves m_bIncomplete alone, so a proof already marked complete is still finished with its
    // completion message. The wait has no limit, and no exception leaves this function, because
    // the destructor calls it.
    m_bStop.store(true);
    try {
        WaitForQueuingThread(plat::INFINITE);
    } catch (...) {
        // The wait itself failed; the thread cannot be waited for any more.
    }
}

CException CJobQueuing::RecordedError() const {
    // Without a started thread there is nothing recorded, and an empty exception stands for no
    // error.
    if (!plat::IsValidHandle(m_queuingThread.GetThreadHandle()))
        return {};
    return m_queuingThread.GetException();
}

CException CJobQueuing::StopQueuingAndGetError() {
    StopQueuing();
    return RecordedError();
}

// The thread first gets a short time to send its quit packet in the normal way. If it is still
// blocked after that, shutting the sockets down makes the blocked call return, and the second wait
// can then do without a limit.
CException CJobQueuing::AbandonNow() {
    BeginAbandon(false);
    if (!WaitForQueuingThreadEnd(kAbandonGraceMs)) {
        LOG_WARNING(u"Proofer ", m_target.address.FullName(),
                    u" does not take the proof's data; closing the job's connections");
        CutConnections();
        StopQueuing();
    }
    return RecordedError();
}

void CJobQueuing::BeginAbandon(bool in_bShutdown) {
    // The same lock as in StartQueuing, so the flags are set either before its check or after the
    // thread is recorded as started.
    plat::CAutoLock lock(m_csStart);
    if (in_bShutdown)
        m_bShutdown.store(true);
    // Set before m_bStop, so a thread that leaves its transfer loop because of the stop finds the
    // proof marked as abandoned when it reaches EndOfJob.
    m_bIncomplete.store(true);
    m_bStop.store(true);
    // Before the start there is no event to signal.
    if (m_bThreadStarted)
        plat::SetEvent(m_hDataAvailable);
}

// A job whose thread was never started counts as ended. The lock is released before the wait, so
// that other callers of BeginAbandon are not held up by it.
bool CJobQueuing::WaitForQueuingThreadEnd(uint32_t in_nTimeoutMs) {
    {
        plat::CAutoLock lock(m_csStart);
        if (!m_bThreadStarted)
            return true;
    }
    try {
        return WaitForQueuingThread(in_nTimeoutMs);
    } catch (...) {
        return false;  // the wait itself failed
    }
}

CException CJobQueuing::ShutdownError() {
    return TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, u"TAVRIN_Shutdown was called");
}

// True for a shut-down announced to this job by BeginAbandon as well as for the library-wide flag,
// whichever is set first.
bool CJobQueuing::EndedByShutdown() const {
    return m_bShutdown.load() || g_bShuttingDown.load();
}

// ---- The job GUID ----

plat::GUID CJobQueuing::GetJobGuid() const {
    plat::CAutoLock lock(m_csGuid);
    return m_jobGuid;
}

void CJobQueuing::SetJobGuid(const plat::GUID& in_guid) {
    // The queuing thread stores the proofer's GUID while the receive thread may be comparing it in
    // ProcessAsyncMessage; the lock keeps that thread from seeing half of each.
    plat::CAutoLock lock(m_csGuid);
    m_jobGuid = in_guid;
}

// ---- Files ----

void CJobQueuing::SetFileNames(std::vector<std::u16string> in_fileNames) {
    m_fileNames = std::move(in_fileNames);
}

size_t CJobQueuing::FileCount() const {
    return m_fileNames.size();
}

uint32_t CJobQueuing::CurrentFileNumber() const {
    // Only numbers the proofer answered: before the first file, the first file's.
    if (m_fileNumbers.empty())
        return 0;
    const int64_t nLast = static_cast<int64_t>(m_fileNumbers.size()) - 1;
    // With the numbers 7, 8 and 9, index -1 gives 7 and index 3 gives 9.
    const int64_t nCurrent = std::clamp<int64_t>(m_nCurrentFile.load(), 0, nLast);
    return m_fileNumbers[static_cast<size_t>(nCurrent)];
}

bool CJobQueuing::AllDataSent() const {
    // A pre-built request names no files to the job: its one stream is done when the host
    // ends it with all rows sent.
    const bool bLastFile = m_fileNumbers.empty() ||
                           m_nCurrentFile.load() == static_cast<int64_t>(m_fileNumbers.size()) - 1;
    // With three files, index 1 is never enough, however many rows were sent; index 2 needs at
    // least the image height.
    return bLastFile && m_nRowsSent.load() >= m_request.ProofSettings.ImageHeightPixels;
}

uint32_t CJobQueuing::LongTimeoutMs() {
    return SettingsCache().timeoutLong.Get();
}

// ---- The hand-over ----

void CJobQueuing::SendData(const uint8_t* in_pData, size_t in_nCount, bool in_bLastOfFile) {
    // Returns after the thread has copied the block, so the caller may reuse its buffer at once.
    HandOver(in_pData, in_nCount, in_bLastOfFile, true);
}

// Returns as soon as the thread has been told of the block. The buffer must stay valid and
// unchanged until PendingHandOverTaken returns true or the next hand-over has got past its wait
// for this block.
void CJobQueuing::SendDataTakenLater(const uint8_t* in_pData, size_t in_nCount) {
    HandOver(in_pData, in_nCount, false, false);
}

bool CJobQueuing::PendingHandOverTaken() {
    if (!m_bHandOverPending)
        return true;
    // The ready signal first: a thread that took the block and then ended took it.
    const plat::HANDLE handles[2] = {m_hReady.get(), m_queuingThread.GetThreadHandle()};
    if (plat::WaitForMultipleObjects(2, handles, false, plat::INFINITE) != plat::WAIT_OBJECT_0)
        return false;
    // The wait has used up the ready signal, so the flag must go with it; another wait for the
    // same block would find no signal.
    m_bHandOverPending = false;
    return true;
}

// Passes one block to the queuing thread. The caller takes m_hHandOver as a token, waits for a
// block still outstanding, publishes the new one, signals m_hDataAvailable and then waits for
// m_hReady or notes it as pending. An abort by the proofer is noticed at the start of a call; a
// call already waiting goes on.
void CJobQueuing::HandOver(const uint8_t* in_pData, size_t in_nCount, bool in_bLastOfFile,
                           bool in_bWait) {
    if (m_bAbortedByProofer.load()) {
        LOG_ERROR(u"Job was aborted at the proofer");
        throw TAVRIN_EXCEPTION(ERR_JOB_ABORTED);
    }
    // Waits for an event or the end of the thread, with the thread first, so that a dead thread
    // never leaves the host waiting. If ThrowWhenNotRunning returns, the code falls through to the
    // wait error.
    const auto wait = [this](plat::HANDLE in_hEvent) {
        const plat::HANDLE handles[2] = {m_queuingThread.GetThreadHandle(), in_hEvent};
        const uint32_t nResult = plat::WaitForMultipleObjects(2, handles, false, plat::INFINITE);
        if (nResult == plat::WAIT_OBJECT_0 + 1)
            return;
        if (nResult == plat::WAIT_OBJECT_0)
            m_queuingThread.ThrowWhenNotRunning();
        LOG_ERROR(u"Wait failed. Error=", plat::GetLastError(), u" dwResult=", nResult);
        throw TAVRIN_EXCEPTION(ERR_WAIT_FAILED);
    };
    wait(m_hHandOver);
    try {
        if (m_bHandOverPending) {
            m_bHandOverPending = false;
            wait(m_hReady);  // the block before was taken
        }
        // The thread reads and advances these fields without a lock. That works because they are
        // written before m_hDataAvailable is signalled and left alone here until m_hReady comes
        // back.
        m_pPending = in_pData;
        m_nPending = in_nCount;
        m_bPendingLast = in_bLastOfFile;
        plat::SetEvent(m_hDataAvailable);
        if (in_bWait)
            wait(m_hReady);
        else
            m_bHandOverPending = true;
    } catch (...) {
        // The token goes back on failure too; without it a later call would wait for an event that
        // nobody signals.
        plat::SetEvent(m_hHandOver);
        throw;
    }
    plat::SetEvent(m_hHandOver);
}

// ---- Unsolicited documents and the proof response ----

void CJobQueuing::ProcessAsyncMessage(const plat::XmlDocument& in_document) {
    // Runs on the connection's receive thread. Documents with another root, without a jobGuid or
    // for another job are ignored. The effect is just a flag, which makes the next HandOver throw.
    const plat::XmlElement root = in_document.Root();
    if (root.Name() != u"ProofData")
        return;
    const std::optional<std::u16string> sGuid = root.Attribute(u"jobGuid");
    if (sGuid && plat::GuidFromText(*sGuid) == GetJobGuid()) {
        // Set before the line is logged: whoever reads the line finds the job aborted.
        m_bAbortedByProofer.store(true);
        LOG_WARNING(u"The proofer abandoned proof ", *sGuid);
    }
}

// Has three outcomes: an accepted proof stores its GUID and file numbers and gives a port other
// than 0, a busy proofer leaves or sets the port at 0, and everything else throws. RequestLoop
// starts with port 0 and reads 0 as the sign to ask again.
void CJobQueuing::ParseResponse(const plat::XmlDocument& in_response, bool in_bBusyAllowed,
                                uint32_t& io_nDataPort) {
    const auto invalid = [this] {
        LOG_ERROR(u"Invalid proofer response");
        throw TAVRIN_EXCEPTION(ERR_INVALID_PROOFER_RESPONSE).SetParam(0, ProoferName());
    };
    const plat::XmlElement root = in_response.Root();
    if (root.LocalName() != u"ProofResponse") {
        // Taken as busy while attempts remain; after the last one it is no answer at all.
        if (!in_bBusyAllowed)
            invalid();
        return;
    }
    if (const plat::XmlElement proof = root.FirstChild(u"Proof")) {
        const plat::GUID guid = plat::GuidFromText(RequiredAttribute(proof, u"guid"));
        uint32_t nPort = VariantTextToUInt32(RequiredAttribute(proof, u"dataPort"));
        const std::optional<std::u16string> sOnProtocolPort =
            proof.Attribute(u"acceptsDataOnProtocolPort");
        // The attribute outranks the port number: dataPort 0 with it true gives
        // kDataOnProtocolPort, while 0 or 70000 without it is refused.
        if (sOnProtocolPort && VariantTextToBool(*sOnProtocolPort))
            nPort = kDataOnProtocolPort;
        else if (nPort == 0 || nPort > kMaxDataPort)
            invalid();

        // Both lists run parallel to m_fileNames, so the order of the answer does not matter. For
        // the files a and b, an answer of b=2 followed by a=1 gives the numbers 1, 2.
        std::vector<uint32_t> numbers(m_fileNames.size(), 0);
        std::vector<bool> seen(m_fileNames.size(), false);
        const auto badFormat = [this] {
            LOG_ERROR(u"Response format invalid ", m_target.address.sController);
            throw TAVRIN_EXCEPTION(ERR_INVALID_FORMAT).SetParam(0, m_target.address.sController);
        };
        for (const plat::XmlElement& file : proof.Children(u"File")) {
            const int32_t nNumber = VariantTextToInt32(RequiredAttribute(file, u"fileNumber"));
            const std::u16string sName = RequiredAttribute(file, u"name");
            const auto it = std::find(m_fileNames.begin(), m_fileNames.end(), sName);
            if (it == m_fileNames.end())
                badFormat();
            const size_t nIndex = static_cast<size_t>(it - m_fileNames.begin());
            numbers[nIndex] = static_cast<uint32_t>(nNumber);
            seen[nIndex] = true;
        }
        // A file left without a number would send its packets under number 0, so a partial answer
        // is refused. A job without file names passes with an empty list.
        if (std::find(seen.begin(), seen.end(), false) != seen.end())
            badFormat();
        // Stored after the last check, so a refused response leaves the job's GUID and numbers as
        // they were. From here on ProcessAsyncMessage matches the proofer's GUID.
        SetJobGuid(guid);
        m_fileNumbers = std::move(numbers);
        io_nDataPort = nPort;
        return;
    }
    const plat::XmlElement error = root.FirstChild(u"Error");
    if (!error)
        invalid();
    const int32_t nError = VariantTextToInt32(RequiredAttribute(error, u"errorNumber"));
    const std::u16string sText = error.Text();
    // Error 34 is taken as busy while attempts remain; on the last attempt it is thrown like any
    // other error.
    if (nError == 34 && in_bBusyAllowed) {
        io_nDataPort = 0;
        return;
    }
    LOG_ERROR(nError, u" ", sText);
    // The proofer's own error number and text become the exception, which reaches the host through
    // the queuing thread's recorded error.
    throw TAVRIN_EXCEPTION(static_cast<uint32_t>(nError)).SetMessage(sText);
}

// ---- The queuing thread ----

uint32_t CJobQueuing::QueuingThreadEntry(void* in_pParameter) {
    return static_cast<CJobQueuing*>(in_pParameter)->QueuingThread();
}

uint32_t CJobQueuing::QueuingThread() {
    // The order is fixed: the answer supplies the port, the GUID and the file numbers that the
    // data channel needs, and the ready signal may come only when packets can be filled. A failure
    // before it ends the thread, which StartQueuing sees through the thread's handle.
    return RunOnChannel(msg::kServiceBRSQ, [this](CJobConnection& io_connection) {
        bool bRaw = false;
        const uint32_t nDataPort = RequestLoop(io_connection, bRaw);
        OpenDataChannel(nDataPort);
        plat::SetEvent(m_hReady);  // StartQueuing returns
        if (bRaw)
            TransferRaw();
        else
            TransferFramed();
        EndOfJob(bRaw);
    });
}

// Connects, runs the body and closes the channel on both ways out before the result is decided. An
// exception leaves the thread function and is recorded as the job's error, except that a shut-down
// replaces it with its own.
uint32_t CJobQueuing::RunOnChannel(uint32_t in_nServiceCode,
                                   const std::function<void(CJobConnection&)>& in_body) {
    try {
        in_body(ConnectChannel(in_nServiceCode));
    } catch (...) {
        CloseChannel();
        // Whatever failed once the library began to shut down (a wait it cut short, a socket
        // it shut), the shut-down ended the proof.
        if (EndedByShutdown())
            throw ShutdownError();
        throw;
    }
    CloseChannel();
    // Abandoned because the library shut down: the host's ending call learns it.
    if (m_bIncomplete.load() && EndedByShutdown())
        throw ShutdownError();
    return 0;
}

// An empty document means that no answer came within the time given.
void CJobQueuing::ThrowWhenNoResponse(const plat::XmlDocument& in_response,
                                      uint32_t in_nTimeoutMs) const {
    if (in_response)
        return;
    LOG_ERROR(u"Proofer response not received, timeout = ", in_nTimeoutMs);
    throw TAVRIN_EXCEPTION(ERR_TIMEOUT).SetParam(0, ProoferName());
}

CJobConnection& CJobQueuing::ConnectChannel(uint32_t in_nServiceCode) {
    {
        auto pChannel = std::make_unique<Channel>(*this, in_nServiceCode);
        // The channel is published before it connects, so CutConnections can reach the socket
        // during a long connection attempt. The lock covers just the exchange of the pointer.
        plat::CAutoLock lock(m_csChannel);
        m_pChannel = std::move(pChannel);
    }
    // Used without the lock, because the pointer is set and cleared on this same thread, here and
    // in CloseChannel; the lock is for CutConnections on other threads.
    CJobConnection& connection = m_pChannel->connection;
    connection.Connect(m_target.address.sController, m_target.address.FullName(),
                       m_target.address.sHost, m_target.address.nDfePort, true);
    return connection;
}

void CJobQueuing::SignalReady() {
    plat::SetEvent(m_hReady);
}

// Parses the request the host supplied and, when it contains a Proof element, takes the packet
// size from it and selects raw transfer. A document with another root or without a Proof leaves
// out_bRaw as it was. It runs again for each attempt, since the number of attempts left is written
// into the document.
void CJobQueuing::ReadPrebuiltRequest(plat::XmlDocument& io_document, bool& out_bRaw,
                                      uint32_t in_nAttempts) {
    try {
        io_document = plat::XmlDocument::ParseText(m_request.JDFXml);
    } catch (const plat::XmlParseError&) {
        io_document = {};  // still handed on, as an empty pre-built document
        return;
    }
    plat::XmlElement root = io_document.Root();
    if (root.Name() != u"ProofRequest")
        return;
    root.SetAttribute(u"numberAdditionalAttempts", in_nAttempts);
    const plat::XmlElement proof = root.FirstChild(u"Proof");
    if (!proof)
        return;
    const std::optional<std::u16string> sSize = proof.Attribute(u"packetSize");
    // A missing packetSize and one that is not a number are treated alike, as a type mismatch.
    const std::optional<int64_t> nSize = sSize ? plat::ParseInt(*sSize) : std::nullopt;
    if (!nSize)
        throw plat::CComError(DISP_E_TYPEMISMATCH);
    // The upper limit matters because SendQueuedPackets passes the size as a signed int; a larger
    // one would turn negative there.
    if (*nSize <= 0 || *nSize > kMaxPacketSize) {
        LOG_ERROR(u"Invalid packet size ", *sSize);
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, u"Invalid packet size");
    }
    try {
        // Just one packet for now; MakePacketRing adds more of the same size once the proofer has
        // accepted.
        m_packets.assign(1, std::vector<uint8_t>(static_cast<size_t>(*nSize), 0));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(u"Failed allocating a data packet of ", *nSize, u" bytes");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
    // Follows the allocation, so the recorded size always has a buffer of that size behind it.
    m_nPacketSize = static_cast<uint32_t>(*nSize);
    out_bRaw = true;
}

// Waits for the retry delay and returns false if the job or the library stops meanwhile. Signals
// on m_hDataAvailable can only mean a stop here, because StartQueuing has not yet released
// m_hHandOver and so no block can arrive.
bool CJobQueuing::WaitBeforeRetry() {
    plat::SetEvent(m_hRetry);
    // Woken early by the library's shut-down and by a job that is being stopped.
    const plat::HANDLE hShutdown = ShutdownEvent();
    const plat::HANDLE handles[2] = {m_hDataAvailable.get(), hShutdown};
    // The shut-down event is last in the array, so an invalid handle is left out by counting one
    // less.
    const uint32_t nCount = plat::IsValidHandle(hShutdown) ? 2 : 1;
    // Each wake-up works out the rest of the delay anew, so an early one does not shorten it. The
    // setting is read again as well: if it was raised from 5000 to 8000 ms meanwhile, the wait
    // goes on for 3000 ms more.
    for (const uint32_t nStart = plat::GetTickCount();;) {
        const uint32_t nElapsed = plat::GetTickCount() - nStart;
        const uint32_t nDelay = RetryDelayMs();
        if (m_bStop.load() || g_bShuttingDown.load())
            return false;
        if (nElapsed >= nDelay)
            return true;
        (void)plat::WaitForMultipleObjects(nCount, handles, false, nDelay - nElapsed);
    }
}

// Asks until the proofer names a data port. With a NumberRetries of 2 there are at most three
// requests, which announce 2, 1 and 0 further attempts; on the third a busy answer is no longer
// allowed, so ParseResponse throws.
uint32_t CJobQueuing::RequestLoop(CJobConnection& io_connection, bool& out_bRaw) {
    uint32_t nRemaining = NumberRetries();
    uint32_t nDataPort = 0;
    for (;;) {
        plat::XmlDocument document;
        const bool bPrebuilt = !m_request.JDFXml.empty();
        if (bPrebuilt)
            ReadPrebuiltRequest(document, out_bRaw, nRemaining);
        FormatRequest(document, bPrebuilt, nRemaining);
        // Read once per attempt, so that the time-out in the error line is the one that was used.
        const uint32_t nTimeout = LongTimeoutMs();
        const plat::XmlDocument response =
            io_connection.SendAndWait(msg::kTypePRF, &document, nTimeout);
        ThrowWhenNoResponse(response, nTimeout);
        ParseResponse(response, nRemaining != 0, nDataPort);
        if (nDataPort != 0)
            return nDataPort;
        --nRemaining;  // not 0: busy answers are taken only while attempts remain
        LOG_INFO(u"Proofer ", m_target.address.FullName(),
                 u" is busy; the request is sent again in ", RetryDelayMs(), u" ms");
        if (!WaitBeforeRetry()) {
            LOG_ERROR(u"The job is stopping; the busy proofer is not asked again");
            throw TAVRIN_EXCEPTION(ERR_TIMEOUT).SetParam(0, ProoferName());
        }
    }
}

void CJobQueuing::OpenDataChannel(uint32_t in_nDataPort) {
    // Comes after the request loop, because a pre-built request may have changed the packet size
    // until then.
    MakePacketRing();
    m_nPayload = 0;
    // Sets m_nLastFlags to 0, so a job abandoned before its first packet has defined flags for the
    // quit packet. In raw transfer the data later overwrites this header.
    WriteHeader(wire::kPacketMagicData, 0);
    Channel& channel = *m_pChannel;
    if (in_nDataPort == kDataOnProtocolPort) {
        // One document serves as the head of each PRFD message; it needs the GUID from the
        // proofer's answer, which ParseResponse has stored by now.
        channel.proofData = plat::XmlDocument::Create(u"ProofData");
        plat::XmlElement root = channel.proofData.Root();
        root.SetAttribute(u"jobGuid", plat::GuidToString(GetJobGuid()));
        root.SetAttribute(u"packetSize", m_nPacketSize);
        return;
    }
    auto pSocket = std::make_unique<CTcpipSocket>();
    {
        // Reachable for abandon-now while it connects.
        plat::CAutoLock lock(m_csChannel);
        channel.pDataSocket = std::move(pSocket);
    }
    channel.pDataSocket->Connect(m_target.address.sController, m_target.address.FullName(),
                                 m_target.address.sHost, static_cast<int>(in_nDataPort), true);
}

bool CJobQueuing::WaitForData() {
    return WaitForEventUnlessStopped(m_hDataAvailable.get(), m_bStop);
}

// Returns true when the event may be acted on. The flags are checked before the wait because the
// stop's signal may already have been used up, and after it because a stop wakes the same event. A
// stop wins over a block that arrives at the same moment, and that block is not taken.
bool CJobQueuing::WaitForEventUnlessStopped(plat::HANDLE in_hEvent,
                                            const std::atomic<bool>& in_bStop) {
    const auto stopping = [&in_bStop] { return in_bStop.load() || g_bShuttingDown.load(); };
    if (stopping())
        return false;
    const plat::HANDLE hShutdown = ShutdownEvent();
    const plat::HANDLE handles[2] = {in_hEvent, hShutdown};
    const uint32_t nCount = plat::IsValidHandle(hShutdown) ? 2 : 1;
    (void)plat::WaitForMultipleObjects(nCount, handles, false, plat::INFINITE);
    return !stopping();
}

void CJobQueuing::MakePacketRing() {
    // Packets of 64 KiB give 32, those of 256 KiB give 8, and one of 4 MiB gives 0, which is
    // raised to 1; with a ring of one, each packet is sent as soon as it is queued.
    const size_t nPackets = std::clamp<size_t>(kPacketRingBytes / m_nPacketSize, 1, kMaxPacketRing);
    try {
        m_packets.resize(nPackets, std::vector<uint8_t>(m_nPacketSize, 0));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(u"Failed allocating ", nPackets, u" data packets of ", m_nPacketSize, u" bytes");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
    m_nFirstQueued = 0;
    m_nQueued = 0;
}

uint8_t* CJobQueuing::CurrentPacket() {
    // The packet being filled follows the queued ones: with 4 packets, the first queued at 3 and 2
    // queued, it is index 1. Sending moves the start on by as much as it lowers the count, so a
    // partly filled packet stays the current one.
    return m_packets[(m_nFirstQueued + m_nQueued) % m_packets.size()].data();
}

// Fills in the header of the current packet from m_nPayload and the current file, so it must run
// after the payload is in place and before the packet is queued. The flags are kept for the quit
// packet.
void CJobQueuing::WriteHeader(uint32_t in_nMagic, uint32_t in_nFlags) {
    wire::PacketHeader header;
    header.magic = in_nMagic;
    header.flags = in_nFlags;
    header.fileNumber = CurrentFileNumber();
    header.payloadLength = m_nPayload;
    wire::WritePacketHeader(CurrentPacket(), header);
    m_nLastFlags = in_nFlags;
}

void CJobQueuing::QueueCurrentPacket() {
    // Makes the next buffer the current one; the transfer loops then set m_nPayload back to 0.
    ++m_nQueued;
    if (m_nQueued == m_packets.size())
        SendQueuedPackets();  // the ring is full: its buffers are needed again
}

void CJobQueuing::SendQueuedPackets() {
    Channel& channel = *m_pChannel;
    // Sends in the order of queuing. A packet leaves the ring only after it was sent in full, so
    // one whose send fails is still counted.
    for (; m_nQueued != 0; --m_nQueued, m_nFirstQueued = (m_nFirstQueued + 1) % m_packets.size()) {
        const uint8_t* pPacket = m_packets[m_nFirstQueued].data();
        int nSent;
        if (channel.pDataSocket) {
            // Packets go out at their full size whatever they hold; in framed transfer the header
            // says how much of it is payload.
            nSent = channel.pDataSocket->Send(pPacket, static_cast<int>(m_nPacketSize), 0);
        } else {
            nSent = channel.connection.SendAndWait(msg::kTypePRFD, &channel.proofData, pPacket,
                                                   static_cast<int>(m_nPacketSize));
        }
        if (nSent != static_cast<int>(m_nPacketSize)) {
            LOG_ERROR(u"Failed sending data to server ", m_target.address.sController);
            throw TAVRIN_EXCEPTION(ERR_SEND).SetParam(0, m_target.address.sController);
        }
    }
}

// Copies blocks into packets with headers. With a maximum payload of 1000, a block of 2500 bytes
// that ends a file gives packets of 1000, 1000 and 500, the last one flagged. If the file goes on,
// the 500 bytes stay in the current packet and the next block is added to them.
void CJobQueuing::TransferFramed() {
    const uint32_t nMaxPayload = wire::MaxPayload(m_nPacketSize);
    while (WaitForData()) {
        for (;;) {
            if (m_nPending == 0 && !m_bPendingLast)
                break;
            const bool bEndOfFile = m_bPendingLast && m_nPending == 0;
            // A full packet is closed on the turn after it was filled, when it is known whether
            // the file ends there. A final block of exactly 1000 bytes thus carries the flag
            // itself and needs no empty packet after it.
            if (m_nPayload == nMaxPayload || bEndOfFile) {
                WriteHeader(wire::kPacketMagicData, bEndOfFile ? wire::kPacketFlagLastOfFile : 0);
                QueueCurrentPacket();
                m_nPayload = 0;
                if (bEndOfFile)
                    m_bPendingLast = false;
            }
            const size_t n = std::min<size_t>(nMaxPayload - m_nPayload, m_nPending);
            if (n != 0)  // (an end of file may come without data at all)
                std::memcpy(CurrentPacket() + wire::kPacketHeaderSize + m_nPayload, m_pPending, n);
            m_nPayload += static_cast<uint32_t>(n);
            m_pPending += n;
            m_nPending -= n;
        }
        // The caller's data is all copied: it may go on while the packets are sent.
        plat::SetEvent(m_hReady);
        // After m_hReady the pending fields belong to the caller again, so this may touch nothing
        // but the ring. A block larger than the free part of the ring has already caused sends
        // during the copy, and the caller waited for those.
        SendQueuedPackets();
    }
}

// Copies a pre-built stream without headers, so the whole packet is data. With packets of 1000
// bytes, a block of 2500 queues two and keeps 500; 500 more fill the third, which is held until
// further data comes or EndOfJob sends it.
void CJobQueuing::TransferRaw() {
    while (WaitForData()) {
        while (m_nPending != 0) {
            if (m_nPayload == m_nPacketSize) {
                QueueCurrentPacket();
                m_nPayload = 0;
            }
            const size_t n = std::min<size_t>(m_nPacketSize - m_nPayload, m_nPending);
            std::memcpy(CurrentPacket() + m_nPayload, m_pPending, n);
            m_nPayload += static_cast<uint32_t>(n);
            m_pPending += n;
            m_nPending -= n;
        }
        // File ends have no mark in a raw stream, so the flag is just cleared.
        m_bPendingLast = false;
        plat::SetEvent(m_hReady);
        SendQueuedPackets();
    }
}

void CJobQueuing::EndOfJob(bool in_bRaw) {
    // Missing rows or files turn the proof into an abandoned one, even if it was marked complete
    // before.
    if (!AllDataSent())
        m_bIncomplete.store(true);
    const bool bComplete = !m_bIncomplete.load();
    if (bComplete) {
        // The closing packet takes along whatever payload is left in the current packet. A raw
        // stream gets no header here, since that would overwrite its data.
        if (!in_bRaw)
            WriteHeader(wire::kPacketMagicData, wire::kPacketFlagLastOfFile);
    } else {
        // Abandon: the flags as the last packet left them, the current file's number.
        wire::PacketHeader header;
        header.magic = wire::kPacketMagicQuit;
        header.flags = m_nLastFlags;
        header.fileNumber = CurrentFileNumber();
        header.payloadLength = 0;
        // Written over the start of the current packet in raw transfer too; the payload length of
        // 0 discards data that was still waiting there.
        wire::WritePacketHeader(CurrentPacket(), header);
    }
    QueueCurrentPacket();
    SendQueuedPackets();
    std::unique_ptr<CTcpipSocket> pDataSocket;
    {
        plat::CAutoLock lock(m_csChannel);
        // Taken out under the lock, so that CutConnections either finds a whole socket or none,
        // and closed without the lock.
        pDataSocket = std::move(m_pChannel->pDataSocket);
    }
    if (pDataSocket)
        pDataSocket->Close();
    pDataSocket.reset();
    // The completion goes over the protocol connection, and only after the last packet was sent
    // and the data socket, if there was one, closed.
    if (bComplete)
        SendProofComplete(m_pChannel->connection);
}

void CJobQueuing::CloseChannel() {
    std::unique_ptr<Channel> pChannel;
    {
        // Only the pointer is moved under the lock. The receive thread may still be handling a
        // document while it is joined, and AbandonNow must not be blocked in CutConnections for
        // that time.
        plat::CAutoLock lock(m_csChannel);
        pChannel = std::move(m_pChannel);
    }
    // Closes the data socket and disconnects (joining the receive thread), no lock held.
    pChannel.reset();
}

void CJobQueuing::CutConnections() {
    // Holding the lock keeps the channel from being destroyed during the calls. The sockets are
    // shut down and not deleted, because the queuing thread may be inside a call on them; that
    // thread then fails and closes the channel itself.
    plat::CAutoLock lock(m_csChannel);
    if (!m_pChannel)
        return;
    if (m_pChannel->pDataSocket)
        m_pChannel->pDataSocket->Shutdown();
    m_pChannel->connection.GetSocket().Shutdown();
}
