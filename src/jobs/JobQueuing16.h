// CJobQueuing16: the proof job of a proofer that speaks the older protocol. Its request is the
// protocol-16 proof request document (ProofRequestDocument16.h), which names one data file,
// "image.iprf"; the data is always IPRF of 1 bit per sample in 4 planes, and there are no
// separations and no completion request.
//
// The host's bands are encoded on the job's processing thread (controller + "(" + server +
// ":" + port + ") ProcessData"), one band at a time: 1-bit data as it comes, 8-bit data after
// it was colour-converted with the proofer's colour table and screened with its screen set
// (CContoneScreener), the rows of a band spread over the library's worker pool and encoded
// and sent in order (the same bytes as on one thread). For 8-bit data the processing thread first
// opens the UI connection
// ("USER", to the proofer's UI port), takes the screen set from the process-wide cache or
// asks for the screen tiles (CScreenSetCache), and asks for the colour table; only then does
// it report ready, so these requests and their failures (1024, 1025, a connection error) come
// before the proof request is sent.
//
// Threads: the host's thread (StartQueuing, SendImageData), the processing thread and the
// base's queuing thread. A band passes as follows: SendImageData takes the band slot (one band
// at a time), hands the band over, and waits until the processing thread has encoded it and
// queued its bytes with SendData; the host's buffer is read only while it waits. The
// processing thread waits for its next band or the library's shut-down. The encoder is made
// by FormatRequest on the queuing thread before StartQueuing returns and used by the
// processing thread only for bands handed over afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "jobs/ContoneScreener.h"
#include "jobs/JobQueuing.h"
#include "jobs/UiRequests16.h"
#include "raster/Iprf.h"

class CXMLConnection;

class CJobQueuing16 : public CJobQueuing {
  public:
    // A new job holding its first reference. in_key: the media configuration's media, ink,
    // resolution text and screening (empty when the proofer has none with the request's GUID).
    // Throws 1013 "Failed allocating memory" when the job cannot be made.
    static CJobQueuingRef CreateJobQueuing(JobTarget in_target, const CProofRequest& in_request,
                                           ColorKey in_key);
    // Stops the "ScreenTile" keeper of the process-wide screen set (TAVRIN_Shutdown).
    static void StopScreenThread();

  protected:
    CJobQueuing16(JobTarget in_target, const CProofRequest& in_request, ColorKey in_key);
    // Ends the processing thread, then stops the queuing thread.
    ~CJobQueuing16() override;

    // Starts the processing thread and waits until it is ready (for 8-bit data: the screen
    // set and the colour table are there). Throws what ended the processing thread.
    void PrepareQueuing() override;
    // A band of 0 rows is queued as it is (already encoded) and marks the proof as fully
    // sent. Otherwise, on the host's thread before any byte is read: 1026 without an encoder
    // (a pre-built request), 1001 with the encoder's text for a band whose width is not the
    // image's; then the band is handed to the processing thread. Throws what ended it.
    void ProcessImageData(const ImageData& in_data) override;
    void FormatRequest(plat::XmlDocument& io_document, bool in_bPrebuilt,
                       uint32_t in_nAdditionalAttempts) override;
    // This protocol has no completion request.
    void SendProofComplete(CJobConnection&) override {}

  private:
    static uint32_t ProcessDataThreadEntry(void* in_pParameter);
    void Process1BitData();
    void Process8BitData();
    // Waits for the next band; false when the job stops or the library shuts down.
    bool WaitForBand();
    // The bands of 8-bit data, screened a part at a time.
    void ScreenBand(const ImageData& in_band, const CContoneScreener& in_screener);
    void EncodeAndSend(const ImageData& in_rows);
    // Rows of the band that belong to the image (rows beyond its height are not encoded).
    uint32_t RowsInImage(const ImageData& in_band) const;
    plat::CCountedRef<IScreenSet> GetScreenSet(CXMLConnection& io_ui);
    plat::CCountedRef<IColorTable> GetPrecisionColor(CXMLConnection& io_ui);
    // Waits for the event or the processing thread's end; throws what ended the thread, 1019
    // when the wait fails.
    void WaitForProcessing(plat::HANDLE in_hEvent);
    // Threads that convert and screen the rows of one band ("EncoderThreads": 0 = as many as
    // the worker pool gives a batch, 1 = the processing thread alone).
    static unsigned ScreeningThreads();
    // Grows a buffer that is reused for every band (it never shrinks); 1013 when it cannot.
    static void Grow(std::vector<uint8_t>& io_buffer, uint64_t in_nBytes);

    CWorkerThread m_processingThread;
    bool m_bProcessingStarted = false;
    plat::CAutoHandle m_hBandSlot;
    plat::CAutoHandle m_hBandDone;
    plat::CAutoHandle m_hBandReady;
    const ImageData* m_pPendingBand = nullptr;  // valid while SendImageData waits
    std::atomic<bool> m_bStopProcessing{false};
    const ColorKey m_key;
    plat::GUID m_calibrationGuid{};  // of the colour table, written before the thread is ready
    std::unique_ptr<CIprf> m_pEncoder;
    uint32_t m_nRowsQueued = 0;        // rows handed to the encoder (the next row's index)
    unsigned m_nThreads = 1;           // converting and screening the rows of a band
    std::vector<uint8_t> m_converted;  // one converted row per thread
    std::vector<uint8_t> m_screened;
};
