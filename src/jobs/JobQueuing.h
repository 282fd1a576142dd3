// CJobQueuing: one proof on its way to one proofer (the proof handle the host holds). The
// base of the job classes of every protocol generation: the queuing thread with the proof
// request exchange and its busy retries, the data channel, the data packets and the hand-over
// of data from the host's thread to the queuing thread. A subclass supplies the request
// document (FormatRequest), the completion message (SendProofComplete) and the conversion of
// the host's image data into the bytes that are queued.
//
// Created by the proofer's monitor (CreateJobQueuing) with the JobTarget it hands out and the
// proof request record; the job keeps copies of both and never reaches back into the monitor
// or the proofer registry.
//
// The host drives a job in this order: StartQueuing (returns once the proofer accepted the
// request and the data channel is open), then the data calls (StartSeparation and
// SendImageData per separation on halftone proofers, else SendImageData repeatedly), then
// CheckComplete or End (the proof is complete) or Abort, and finally the last Release, which
// stops the queuing thread: it sends the final packet and the completion message of a
// complete proof, or the abandon packet ("QUIT") of an incomplete one.
//
// Threads: the host's thread (StartQueuing and the data calls; one data call at a time per
// job, a second one while the first runs fails with 1001 "Calls for one proof must not
// overlap"; Abort and the abandon operations are exempt and may come from any thread, for
// example the library's shut-down while a host thread waits in StartQueuing), the queuing
// thread, the receive thread of the job's connection (ProcessAsyncMessage) and whichever
// thread releases the job.
//
// Hand-over: the host's buffer is read in place by the queuing thread while SendData waits;
// bytes are copied once, into the packet buffer, and sent from there. Three auto-reset events
// and no lock: the hand-over event admits one SendData at a time, the data-available event
// wakes the queuing thread, the ready event tells SendData its block was taken in (and tells
// StartQueuing the data channel is open). The job takes no library lock; its own small locks
// (the job GUID, the channel pointers) are taken alone and never held while waiting.
//
// Lifetime: reference counted (AddRef / Release, interlocked; 1 after construction), held
// through CJobQueuingRef. A subclass's destructor calls StopQueuing before it destroys
// anything. The last reference must not be dropped on the job's own threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/Exception.h"
#include "frame/ProofRequest.h"
#include "jobs/JobTarget.h"
#include "jobs/SeparationInfo.h"
#include "platform/CountedRef.h"
#include "platform/Guid.h"
#include "platform/Kernel.h"
#include "platform/Xml.h"
#include "support/WorkerThread.h"
#include "tavrin/tavrin.h"
#include "wire/DataPacket.h"

class CJobConnection;
class CTcpipSocket;

class CJobQueuing;
using CJobQueuingRef = plat::CCountedRef<CJobQueuing>;

class CJobQueuing {
  public:
    CJobQueuing(const CJobQueuing&) = delete;
    CJobQueuing& operator=(const CJobQueuing&) = delete;

    // ---- The proof job API's operations ----

    // Starts the queuing thread and returns once the proofer has accepted the request (after
    // its busy retries) and the data channel is open. Throws what ended the queuing thread,
    // 1016 when an event cannot be made, 1019 when a wait fails. Called once per job.
    void StartQueuing();
    // Halftone proofers: ends the current separation's file and opens the next. Base: 1040.
    void StartSeparation();
    // Hands one band of the host's image data to the job; returns when the queuing thread has
    // taken it into packets. 1037 once the proofer abandoned the job.
    void SendImageData(const ImageData& in_data);
    // Remote proofers: one whole image file. Base (local proofers): 1040.
    void SendImageFile(const std::u16string& in_sPath);
    // Ends the proof with separation information (halftone proofers); the proof is complete
    // when all its data was sent. Base: 1040.
    void End(const SeparationInfoList& in_separations);
    // The proof is complete when the last file is current and all its rows were handed over
    // (a pre-built request, which names no files to the job: when all rows were handed over).
    void CheckComplete();
    // Marks the proof incomplete: the queuing thread abandons it when it stops.
    void Abort();

    // ---- For the export layer ----

    // Stops the queuing thread as the last Release would (final packet and completion of a
    // complete proof, abandon packet otherwise), waits for it and returns what ended it:
    // code 0 after a normal end, else the error the thread recorded (a refused completion,
    // a lost connection, ...). Returns at once with the recorded error when the thread has
    // already ended; code 0 when it never started.
    CException StopQueuingAndGetError();
    // Abandons the proof now (the host's abort): marks it incomplete and stops the queuing
    // thread; when the thread has not ended within one second (a proofer that stopped
    // reading), shuts the job's sockets down so the blocked send fails, then waits for the
    // thread. Returns what ended the thread, as StopQueuingAndGetError.
    CException AbandonNow();

    // The same in steps, so that many jobs can be abandoned at once (library shut-down):
    // BeginAbandon marks the proof incomplete and wakes the queuing thread to stop; with
    // in_bShutdown the thread records 1001 "TAVRIN_Shutdown was called" as what ended it, and
    // a StartQueuing that has not started the thread yet throws that error instead. Returns
    // at once.
    void BeginAbandon(bool in_bShutdown);
    // Waits up to the time-out for the queuing thread to end (waking it every second); true
    // when it has ended or never started.
    bool WaitForQueuingThreadEnd(uint32_t in_nTimeoutMs);
    // Shuts the job's sockets down, so that a send blocked on a proofer that stopped reading
    // fails.
    void CutConnections();

    // The error a job ended by the library's shut-down records.
    static CException ShutdownError();

    // The job GUID: created with the job, replaced by the one the proofer assigns.
    plat::GUID GetJobGuid() const;
    const JobTarget& GetTarget() const { return m_target; }
    const CProofRequest& GetRequest() const { return m_request; }

    void AddRef();
    void Release();

    // ---- Used by the job's connection ----

    // An unsolicited document: a "ProofData" naming this job's GUID means the proofer
    // abandoned the job; the next SendData fails with 1037. Runs on the receive thread.
    void ProcessAsyncMessage(const plat::XmlDocument& in_document);

    // Reads a proof response ("ProofResponse"): the job GUID, the data port (all ones: data
    // on the protocol port; 0: busy, only when in_bBusyAllowed) and the file numbers. Throws
    // the proofer's error number with its text, 1014 for files that do not match, 1021 for an
    // answer that is neither an accepted proof with a usable data port (1..65535) nor busy,
    // and a COM error for attributes that are missing or do not convert.
    void ParseResponse(const plat::XmlDocument& in_response, bool in_bBusyAllowed,
                       uint32_t& io_nDataPort);

  protected:
    CJobQueuing(JobTarget in_target, const CProofRequest& in_request);
    // Stops the queuing thread if a subclass has not.
    virtual ~CJobQueuing();

    // ---- What a subclass supplies ----

    // The halftone proofer's operations; base: 1040 with its Error line.
    virtual void ProcessStartSeparation();
    virtual void ProcessImageData(const ImageData& in_data) = 0;
    virtual void ProcessImageFile(const std::u16string& in_sPath);
    virtual void ProcessEnd(const SeparationInfoList& in_separations);
    // Fills the request document for one attempt. in_bPrebuilt: io_document is the host's
    // pre-built document (possibly empty: its text did not parse); otherwise a new one is
    // made. Runs on the queuing thread, before every attempt.
    virtual void FormatRequest(plat::XmlDocument& io_document, bool in_bPrebuilt,
                               uint32_t in_nAdditionalAttempts) = 0;
    // Tells the proofer the proof is complete; runs on the queuing thread after the last
    // packet of a complete proof.
    virtual void SendProofComplete(CJobConnection& io_connection) = 0;
    // The body of the queuing thread.
    virtual uint32_t QueuingThread();
    // Runs on the host's thread at the start of StartQueuing, before the queuing thread is
    // started (nothing has been sent yet); what it throws fails StartQueuing. Base: nothing.
    virtual void PrepareQueuing() {}

    // ---- For the subclasses ----

    // Hands one block to the queuing thread and returns once it was taken into packets. A
    // count of 0 with in_bLastOfFile ends the current file. The block is read in place: it
    // must stay valid until the call returns. Throws 1037 (the proofer abandoned the job),
    // or what ended the queuing thread.
    void SendData(const uint8_t* in_pData, size_t in_nCount, bool in_bLastOfFile);
    // The same for a block that stays valid until the next hand-over has begun (an encoder's
    // output): returns as soon as the queuing thread was given it, so the caller may encode
    // the next band while it is taken into packets. The next hand-over waits until it was
    // taken, and throws what ended the queuing thread before; a proof is marked complete
    // only once it was taken.
    void SendDataTakenLater(const uint8_t* in_pData, size_t in_nCount);
    // Sets the stop flag and waits for the queuing thread to end (waking it every second).
    void StopQueuing();
    // CheckComplete without the overlap guard (for a data call that ends the proof).
    void MarkCompleteWhenAllSent();
    // A band of 0 rows carries bytes that are already encoded: they are queued as they are
    // and the proof counts as fully sent (true). Other bands: false, nothing done.
    bool QueueEncodedBand(const ImageData& in_data);
    // Refuses a band of rows before any of its bytes is read: 1026 without an encoder (a
    // pre-built request takes encoded data only), 1001 with the encoder's text for a width
    // other than the image's.
    void CheckBand(const ImageData& in_data, bool in_bHasEncoder) const;

    // The data files of the proof, in the order their data is sent (set by FormatRequest).
    void SetFileNames(std::vector<std::u16string> in_fileNames);
    size_t FileCount() const;
    int32_t GetCurrentFile() const { return m_nCurrentFile.load(); }
    void SetCurrentFile(int32_t in_nFile) { m_nCurrentFile.store(in_nFile); }
    uint32_t GetRowsSent() const { return m_nRowsSent.load(); }
    void SetRowsSent(uint32_t in_nRows) { m_nRowsSent.store(in_nRows); }
    uint32_t GetPacketSize() const { return m_nPacketSize; }
    bool IsHalftone() const { return m_target.bHalftone; }

    // "TAVRINTimeoutLong" in milliseconds.
    static uint32_t LongTimeoutMs();
    // A new auto-reset event, not signalled; 1016 "Failed to create event" when none can be
    // made.
    static plat::HANDLE CreateAutoResetEvent();
    // The job is being ended by the library's shut-down.
    bool EndedByShutdown() const;
    // The proof request's proofer name, parameter 0 of the time-out and response errors.
    const std::u16string& ProoferName() const { return m_request.ProoferName; }

    // For a subclass with its own queuing thread (remote proofers).
    // The body of a queuing thread: connects the job's connection (the service code, the
    // target's host and port; reachable for abandon-now), runs in_body on it, then closes it
    // on every path. A failure, and an incomplete proof, once the library shuts down end the
    // thread with ShutdownError. Returns 0.
    uint32_t RunOnChannel(uint32_t in_nServiceCode,
                          const std::function<void(CJobConnection&)>& in_body);
    // No response document: logs and throws 1020 naming the proofer.
    void ThrowWhenNoResponse(const plat::XmlDocument& in_response, uint32_t in_nTimeoutMs) const;
    // Waits, without time-out, for the data-available event or the library's shut-down; false
    // when the job is to stop.
    bool WaitForData();
    // Waits, without time-out, for `in_hEvent` or the library's shut-down; false when
    // `in_bStop` is set or the library is shutting down, before the wait or after it.
    static bool WaitForEventUnlessStopped(plat::HANDLE in_hEvent,
                                          const std::atomic<bool>& in_bStop);
    // Tells StartQueuing, or the SendData that handed over a block, that it was taken.
    void SignalReady();
    void SetJobGuid(const plat::GUID& in_guid);
    bool IsMarkedIncomplete() const { return m_bIncomplete.load(); }
    bool IsAbortedByProofer() const { return m_bAbortedByProofer.load(); }
    // Whether all of the proof's data was handed over (checked when the host ends it).
    virtual bool AllDataSent() const;

  private:
    class CDataCall;
    struct Channel;

    // The host's side of a hand-over: in_bWait, return once the block was taken.
    void HandOver(const uint8_t* in_pData, size_t in_nCount, bool in_bLastOfFile, bool in_bWait);
    // Waits until a block of SendDataTakenLater was taken: false when the queuing thread
    // ended without taking it.
    bool PendingHandOverTaken();

    static uint32_t QueuingThreadEntry(void* in_pParameter);
    // Steps of the queuing thread.
    uint32_t RequestLoop(CJobConnection& io_connection, bool& out_bRaw);
    void ReadPrebuiltRequest(plat::XmlDocument& io_document, bool& out_bRaw, uint32_t in_nAttempts);
    bool WaitBeforeRetry();
    void OpenDataChannel(uint32_t in_nDataPort);
    void TransferFramed();
    void TransferRaw();
    void EndOfJob(bool in_bRaw);
    CJobConnection& ConnectChannel(uint32_t in_nServiceCode);
    // Disconnects and destroys the connection (no lock held while it is joined).
    void CloseChannel();
    // The packet ring: packets are filled in turn and queued; the queued ones are sent once
    // the hand-over is taken in (or when the ring is full).
    void MakePacketRing();
    uint8_t* CurrentPacket();
    void QueueCurrentPacket();
    void SendQueuedPackets();
    // Writes the header of the current packet (host-order payload length made network order).
    void WriteHeader(uint32_t in_nMagic, uint32_t in_nFlags);
    uint32_t CurrentFileNumber() const;
    // Waits for the thread, waking it every second; true when it ended within the time
    // (INFINITE: until it ends).
    bool WaitForQueuingThread(uint32_t in_nTimeoutMs);
    CException RecordedError() const;

    const JobTarget m_target;
    const CProofRequest m_request;
    uint32_t m_nPacketSize = wire::kDefaultPacketSize;
    mutable plat::CCriticalSection m_csGuid;  // guards m_jobGuid
    plat::GUID m_jobGuid;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bIncomplete{true};
    std::atomic<bool> m_bAbortedByProofer{false};
    std::atomic<bool> m_bDataCall{false};  // a data call is running
    // Guards the start of the queuing thread against an abandon by the library's shut-down.
    plat::CCriticalSection m_csStart;
    bool m_bThreadStarted = false;         // guarded by m_csStart
    std::atomic<bool> m_bShutdown{false};  // abandoned by the library's shut-down
    plat::CAutoHandle m_hReady;
    plat::CAutoHandle m_hDataAvailable;
    plat::CAutoHandle m_hHandOver;
    CWorkerThread m_queuingThread;
    std::vector<std::u16string> m_fileNames;
    std::vector<uint32_t> m_fileNumbers;
    std::atomic<int32_t> m_nCurrentFile{0};
    std::atomic<uint32_t> m_nRowsSent{0};
    plat::CAutoHandle m_hRetry;
    // The packets, each exactly the packet size: one until the data channel opens, then a
    // ring of them. The caller's data is copied once, into the current packet; packets are
    // sent from where they are.
    std::vector<std::vector<uint8_t>> m_packets;
    size_t m_nFirstQueued = 0;  // the oldest packet waiting to be sent
    size_t m_nQueued = 0;       // packets waiting to be sent; the current one follows them
    uint32_t m_nPayload = 0;    // payload bytes in the current packet
    uint32_t m_nLastFlags = 0;  // of the last packet header written
    // The hand-over slot: written by the SendData that holds the hand-over event, read by the
    // queuing thread between the data-available and ready signals.
    const uint8_t* m_pPending = nullptr;
    size_t m_nPending = 0;
    bool m_bPendingLast = false;
    // The host's side: a block of SendDataTakenLater was given and its ready signal is due.
    bool m_bHandOverPending = false;
    // The connection and data socket of the queuing thread; the pointers are guarded so that
    // abandon-now can shut the sockets down from another thread.
    plat::CCriticalSection m_csChannel;
    std::unique_ptr<Channel> m_pChannel;
    std::atomic<long> m_nRefCount{1};
};
