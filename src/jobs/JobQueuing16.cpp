/*
 * Turns the host's raster bands into a 1-bit, four-plane IPRF stream on a processing thread that
 * belongs to the job. Three auto-reset events carry a band across: the slot admits one host call,
 * ready wakes the processing thread, and done releases the host. The host's waits also watch the
 * thread handle, so an error on the processing thread surfaces in the host's call. 1-bit bands go
 * straight to the encoder, while 8-bit bands are first screened in parts; both paths meet in
 * EncodeAndSend, which advances the image row that screening relies on.
 */
#include "jobs/JobQueuing16.h"

#include <algorithm>
#include <new>
#include <utility>

#include "frame/LibraryState.h"
#include "frame/Logging.h"
#include "frame/Settings.h"
#include "jobs/ProofRequestDocument16.h"
#include "jobs/ScreenSetCache.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "support/WorkerPool.h"
#include "transport/XMLConnection.h"
#include "wire/MessageHeader.h"

namespace {

// 8-bit bands are screened and encoded in parts of at most this many screened bytes.
constexpr uint64_t kScreenedPartBytes = 1u << 20;
// Rows a task of the worker pool converts and screens at least.
constexpr uint32_t kRowsPerTask = 4;

}  // namespace

// Translates a failed allocation to the library's own error; other exceptions of the constructor
// pass through unchanged.
CJobQueuingRef CJobQueuing16::CreateJobQueuing(JobTarget in_target, const CProofRequest& in_request,
                                               ColorKey in_key) {
    try {
        return CJobQueuingRef::Adopt(
            new CJobQueuing16(std::move(in_target), in_request, std::move(in_key)));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(u"Failed allocating memory");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
}

void CJobQueuing16::StopScreenThread() {
    CScreenSetCache::StopKeeper();
}

// Events and thread do not exist yet after construction. PrepareQueuing makes them, which is why
// the destructor asks m_bProcessingStarted before it signals anything.
CJobQueuing16::CJobQueuing16(JobTarget in_target, const CProofRequest& in_request, ColorKey in_key)
    : CJobQueuing(std::move(in_target), in_request), m_key(std::move(in_key)) {}

// The processing thread uses this object's buffers, encoder and events and queues data through
// SendData, so it has to end before StopQueuing and before the members are destroyed.
CJobQueuing16::~CJobQueuing16() {
    if (m_bProcessingStarted) {
        // The flag is set before the event, so a thread woken by the event finds it set.
        m_bStopProcessing.store(true);
        plat::SetEvent(m_hBandReady);
        try {
            m_processingThread.WaitForThreadExit();
        } catch (...) {
            // The wait itself failed; nothing more can be done for the thread.
        }
    }
    StopQueuing();
}

// ---- The host's thread ----

void CJobQueuing16::PrepareQueuing() {
    m_hBandSlot = CreateAutoResetEvent();
    m_hBandDone = CreateAutoResetEvent();
    m_hBandReady = CreateAutoResetEvent();
    m_bStopProcessing.store(false);
    const ProoferAddress& a = GetTarget().address;
    plat::WLine name;
    name << a.sController << u'(' << a.sHost << u':' << a.nDfePort << u") ProcessData";
    m_processingThread.Start(name.str(), &ProcessDataThreadEntry, this, true);
    // Set after Start has returned, so a failed start leaves the destructor no thread to wait for.
    m_bProcessingStarted = true;
    try {
        // The first done signal means ready: the thread raises it before its first WaitForBand.
        // The slot is signalled after this wait, so no band is handed over to a thread still
        // fetching its tables.
        WaitForProcessing(m_hBandDone);
    } catch (...) {
        if (EndedByShutdown())
            throw ShutdownError();
        throw;
    }
    plat::SetEvent(m_hBandSlot);
}

// Returns normally in one case, when the event was signalled. With both handles signalled the wait
// reports the lower index, so a band finished just before the thread ended still counts as done.
// Otherwise an exception leaves the function, ERR_WAIT_FAILED being the last resort.
void CJobQueuing16::WaitForProcessing(plat::HANDLE in_hEvent) {
    const plat::HANDLE handles[2] = {in_hEvent, m_processingThread.GetThreadHandle()};
    const uint32_t nResult = plat::WaitForMultipleObjects(2, handles, false, plat::INFINITE);
    if (nResult == plat::WAIT_OBJECT_0)
        return;
    if (nResult == plat::WAIT_OBJECT_0 + 1) {
        m_processingThread.WaitForThreadExit();
        // A thread the shut-down ended without an error of its own.
        if (m_processingThread.GetException().Code() == 0 && EndedByShutdown())
            throw ShutdownError();
        m_processingThread.ThrowWhenNotRunning();
    }
    LOG_ERROR(u"Wait failed. ", plat::GetLastError());
    throw TAVRIN_EXCEPTION(ERR_WAIT_FAILED);
}

void CJobQueuing16::ProcessImageData(const ImageData& in_data) {
    if (QueueEncodedBand(in_data))
        return;
    // Checked before the slot is taken, so a refused band leaves the handover untouched.
    CheckBand(in_data, m_pEncoder != nullptr);
    WaitForProcessing(m_hBandSlot);
    // A plain pointer to the caller's band, not a copy: this call may not return normally before
    // the done signal.
    m_pPendingBand = &in_data;
    plat::SetEvent(m_hBandReady);
    try {
        WaitForProcessing(m_hBandDone);
    } catch (...) {
        // The slot is given back on failure too. A later call then gets through the first wait
        // and, if the thread has ended, throws at the second.
        plat::SetEvent(m_hBandSlot);
        throw;
    }
    plat::SetEvent(m_hBandSlot);
    // Counted once queued: a band that did not go out never makes the proof complete.
    SetRowsSent(GetRowsSent() + in_data.nRows);
}

void CJobQueuing16::FormatRequest(plat::XmlDocument& io_document, bool in_bPrebuilt,
                                  uint32_t /*in_nAdditionalAttempts*/) {
    ProofRequestInputs16 inputs;
    inputs.nPacketSize = GetPacketSize();
    inputs.sMedia = m_key.sMedia;
    inputs.sInk = m_key.sInk;
    // For 1-bit data this keeps its initial value, since the colour table that supplies it is
    // requested by Process8BitData alone.
    inputs.calibrationGuid = m_calibrationGuid;
    inputs.mediaResolution = GetTarget().mediaResolution;
    ProofRequestFiles16 files =
        BuildProofRequestDocument16(GetRequest(), inputs, io_document, in_bPrebuilt);
    if (!files.bDescribesData)
        return;
    SetFileNames(std::move(files.fileNames));
    const CProofSettings& p = GetRequest().ProofSettings;
    // 1 bit and 4 planes whatever BitsPerSample the request has, because 8-bit bands are already
    // screened when they reach the encoder.
    m_pEncoder =
        std::make_unique<CIprf>(p.ImageWidthPixels, p.ImageHeightPixels, 1, 4,
                                files.mediaResolution.dWidth, files.mediaResolution.dHeight);
}

// ---- The processing thread ----

uint32_t CJobQueuing16::ProcessDataThreadEntry(void* in_pParameter) {
    // The raw job pointer from PrepareQueuing stays valid here because the destructor waits for
    // this thread. Any depth other than 1 takes the 8-bit path.
    auto* pJob = static_cast<CJobQueuing16*>(in_pParameter);
    // (A COM error ends the thread as 1033: the worker thread converts it.)
    if (pJob->GetRequest().ProofSettings.BitsPerSample == 1)
        pJob->Process1BitData();
    else
        pJob->Process8BitData();
    return 0;
}

bool CJobQueuing16::WaitForBand() {
    return WaitForEventUnlessStopped(m_hBandReady.get(), m_bStopProcessing);
}

// With a height of 1000 and 990 rows queued, a band of 16 rows yields 10. The comparison before
// the subtraction keeps the unsigned difference from wrapping around.
uint32_t CJobQueuing16::RowsInImage(const ImageData& in_band) const {
    const uint32_t nHeight = GetRequest().ProofSettings.ImageHeightPixels;
    const uint32_t nLeft = nHeight > m_nRowsQueued ? nHeight - m_nRowsQueued : 0;
    return std::min(in_band.nRows, nLeft);
}

void CJobQueuing16::EncodeAndSend(const ImageData& in_rows) {
    const uint8_t* pBytes = nullptr;
    size_t nBytes = 0;
    if (!m_pEncoder->Encode(in_rows, pBytes, nBytes)) {
        LOG_ERROR(u"Failed IPRF encoding");
        throw TAVRIN_EXCEPTION(ERR_RASTER_ENCODING);
    }
    // Counted after encoding succeeded and limited to the image height. ScreenBand takes this
    // count as the image row at which its next part starts.
    m_nRowsQueued += std::min(in_rows.nRows, RowsInImage(in_rows));
    // Encoding can succeed without yielding bytes; nothing is queued then.
    if (nBytes != 0)
        SendData(pBytes, nBytes, false);
}

// Each done signal answers one wait of the host: the first the one in PrepareQueuing, later ones
// those in ProcessImageData. An exception skips the signal, and the host notices the ended thread
// instead.
void CJobQueuing16::Process1BitData() {
    plat::SetEvent(m_hBandDone);  // ready
    while (WaitForBand()) {
        // The planes of 1-bit rows are encoded where the host holds them.
        EncodeAndSend(*m_pPendingBand);
        plat::SetEvent(m_hBandDone);
    }
}

// If the pool offers 8 threads, a setting of 0 gives 8, 3 gives 3 and 20 gives 8.
unsigned CJobQueuing16::ScreeningThreads() {
    const uint32_t nSetting =
        g_settingEncoderThreads.GetDword(g_settingEncoderThreads.DefaultNumber());
    const unsigned nMost = CWorkerPool::AutomaticThreads();
    return nSetting == 0 ? nMost : std::min<unsigned>(nSetting, nMost);
}

void CJobQueuing16::Grow(std::vector<uint8_t>& io_buffer, uint64_t in_nBytes) {
    if (io_buffer.size() >= in_nBytes)
        return;
    try {
        // Tested before the cast, which on a platform with a 32-bit size_t would cut the count
        // short and leave the buffer too small.
        if (in_nBytes > SIZE_MAX)
            throw std::bad_alloc();
        io_buffer.resize(static_cast<size_t>(in_nBytes));
    } catch (const std::bad_alloc&) {
        LOG_ERROR(u"Failed allocating memory");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
}

// The tables are in place before the ready signal, so a failure to get them makes PrepareQueuing
// throw rather than the first band. The connection is opened even when the screen set is cached,
// because the colour table is requested for each job.
void CJobQueuing16::Process8BitData() {
    const ProoferAddress& a = GetTarget().address;
    CXMLConnection ui(msg::kServiceUSER);
    ui.Connect(a.sController, a.FullName(), a.sHost, a.nUiPort, true);
    const plat::CCountedRef<IScreenSet> set = GetScreenSet(ui);
    if (!set) {
        LOG_ERROR(u"Failed to retrieve screen tiles");
        throw TAVRIN_EXCEPTION(ERR_SCREEN_TILES).SetParam(0, ProoferName());
    }
    // The local set keeps its reference until the function returns and so outlives the screener
    // built from these screens.
    const Screens screens = ScreensOf(set.get());
    plat::CCountedRef<IColorTable> table = GetPrecisionColor(ui);
    if (!table) {
        LOG_ERROR(u"Failed to retrieve color table");
        throw TAVRIN_EXCEPTION(ERR_COLOR_TABLE).SetParam(0, ProoferName());
    }
    const CContoneScreener screener(std::move(table), screens,
                                    GetRequest().ProofSettings.ImageWidthPixels);
    m_nThreads = ScreeningThreads();
    plat::SetEvent(m_hBandDone);  // ready
    while (WaitForBand()) {
        ScreenBand(*m_pPendingBand, screener);
        plat::SetEvent(m_hBandDone);
    }
}

// With screened rows of 5000 bytes, 1048576 / 5000 gives parts of 209 rows, so a band of 500 rows
// goes out as 209, 209 and 82. A row larger than the part limit still makes a part of one row.
void CJobQueuing16::ScreenBand(const ImageData& in_band, const CContoneScreener& in_screener) {
    const uint32_t nRows = RowsInImage(in_band);
    const uint64_t nRowBytes = in_screener.ScreenedRowBytes();
    const uint32_t nPartRows =
        static_cast<uint32_t>(std::clamp<uint64_t>(kScreenedPartBytes / nRowBytes, 1, nRows));
    // Rounded up: 209 rows make 53 tasks, the last with a single row. More threads than tasks
    // would find no work, and a part of up to 4 rows stays on the processing thread.
    const uint32_t nTasksMost = (nPartRows + kRowsPerTask - 1) / kRowsPerTask;
    const unsigned nThreads = std::min<unsigned>(m_nThreads, nTasksMost);
    // A converted row for every thread that may work on a part.
    Grow(m_converted, uint64_t{in_screener.ConvertedRowBytes()} * std::max(nThreads, 1u));
    Grow(m_screened, nRowBytes * nPartRows);
    for (uint32_t nFirst = 0; nFirst < nRows; nFirst += nPartRows) {
        const uint32_t nCount = std::min(nPartRows, nRows - nFirst);
        if (nThreads <= 1) {
            // nFirst counts rows within the band, m_nRowsQueued rows within the image;
            // EncodeAndSend moves the latter on after each part.
            in_screener.ScreenRows(in_band, nFirst, nCount, m_nRowsQueued, m_screened.data(),
                                   m_converted.data());
        } else {
            // Every row is converted and screened on its own: the rows come out the same on
            // whichever thread; they are encoded and sent in order below.
            const uint32_t nTasks = (nCount + kRowsPerTask - 1) / kRowsPerTask;
            // The slot, not the task, picks the converted row, so one row per thread is enough.
            // The task fixes where the screened rows go, so tasks write to separate ranges of
            // m_screened.
            CWorkerPool::Shared().Run(nTasks, nThreads, [&](size_t in_nTask, unsigned in_nSlot) {
                const uint32_t nAt = static_cast<uint32_t>(in_nTask) * kRowsPerTask;
                in_screener.ScreenRows(
                    in_band, nFirst + nAt, std::min(kRowsPerTask, nCount - nAt),
                    m_nRowsQueued + nAt, m_screened.data() + nAt * nRowBytes,
                    m_converted.data() + size_t{in_nSlot} * in_screener.ConvertedRowBytes());
            });
        }
        ImageData part{m_screened.data(), in_band.nWidth, nCount, static_cast<uint32_t>(nRowBytes),
                       in_screener.PlaneBytes()};
        // Has to happen before the next turn of the loop, which writes over m_screened.
        EncodeAndSend(part);
    }
}

// ---- The UI requests ----

plat::CCountedRef<IScreenSet> CJobQueuing16::GetScreenSet(CXMLConnection& io_ui) {
    // An empty result stands for failure, and Process8BitData turns it into ERR_SCREEN_TILES. COM
    // errors end up that way too, after being logged; other exceptions pass through. A set is
    // cached only when it could be made, so a failed attempt is repeated by the next job.
    if (plat::CCountedRef<IScreenSet> cached = CScreenSetCache::Get())
        return cached;
    try {
        const plat::XmlDocument request = ScreenTilesRequest();
        const plat::XmlDocument answer =
            io_ui.SendAndWait(msg::kTypeXREQ, &request, LongTimeoutMs());
        const plat::XmlElement tiles = answer ? ScreenTilesOf(answer) : plat::XmlElement();
        if (!tiles) {
            LOG_ERROR(u"Failed retrieving screen tiles");
            return {};
        }
        plat::CCountedRef<IScreenSet> set = MakeScreenSet(tiles);
        if (set)
            CScreenSetCache::Put(set);
        return set;
    } catch (const plat::CComError& e) {
        (void)TAVRIN_COM_ERROR_TO_EXCEPTION(e);  // logs it
        return {};
    }
}

// A missing answer throws here, while a COM error in reading the answer gives an empty result, for
// which the caller throws the same code.
plat::CCountedRef<IColorTable> CJobQueuing16::GetPrecisionColor(CXMLConnection& io_ui) {
    const plat::XmlDocument request = ColorTableRequest(GetRequest().ColorSettings.Workflow, m_key);
    const uint32_t nTimeout = LongTimeoutMs();
    const plat::XmlDocument answer = io_ui.SendAndWait(msg::kTypeXREQ, &request, nTimeout);
    if (!answer) {
        LOG_ERROR(u"Failed retrieving color table");
        throw TAVRIN_EXCEPTION(ERR_COLOR_TABLE).SetParam(0, ProoferName());
    }
    try {
        ColorTableAnswer table = ReadColorTableAnswer(answer, ProoferName());
        // Kept for FormatRequest, which puts it into the proof request.
        m_calibrationGuid = table.guid;
        return LoadColorTable(table.bytes, ProoferName());
    } catch (const plat::CComError& e) {
        (void)TAVRIN_COM_ERROR_TO_EXCEPTION(e);  // logs it
        return {};
    }
}
