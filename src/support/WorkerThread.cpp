#include "support/WorkerThread.h"

#include <utility>

#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/Process.h"
#include "platform/WinSockClient.h"

namespace {

// The thread's multithreaded-apartment initialisation, undone when the holder ends.
class CApartment {
  public:
    CApartment() {
        const plat::HRESULT hr = plat::CoInitializeMultithreaded();
        if (plat::Failed(hr))
            throw plat::CComError(hr);
    }
    CApartment(const CApartment&) = delete;
    CApartment& operator=(const CApartment&) = delete;
    ~CApartment() { plat::CoUninitialize(); }
};

}  // namespace

void CWorkerThread::Start(std::u16string name, ThreadFunction function, void* parameter,
                          bool reportErrors) {
    FUNCTION_TRACE();
    plat::CAutoLock lock(m_lock);
    if (m_hThread.valid()) {
        LOG_ERROR(name, u" thread is already running.");
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT)
            .SetParam(0, name + u" thread is already running");
    }
    m_sName = std::move(name);
    m_pThreadFunction = function;
    m_pParameter = parameter;
    m_bReportErrors.store(reportErrors, std::memory_order_relaxed);
    m_bStopped.store(false, std::memory_order_relaxed);
    // Everything above happens-before the new thread's first step.
    m_hThread = plat::CreateThread([this] { return WorkerThreadEntry(); });
    if (!m_hThread.valid()) {
        LOG_ERROR(u"Failed to create thread ", m_sName);
        throw TAVRIN_EXCEPTION(ERR_THREAD_CREATE).SetParam(0, m_sName);
    }
}

void CWorkerThread::Restart(const std::u16string& name) {
    FUNCTION_TRACE();
    plat::CAutoLock lock(m_lock);
    const std::u16string& newName = name.empty() ? m_sName : name;
    if (!m_hThread.valid()) {
        LOG_ERROR(m_sName, u" thread is not running.");
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT)
            .SetParam(0, newName + u" thread is not running");
    }
    // Two runs would share the parameter and the members: a run that has not stopped is
    // never restarted.
    if (!m_bStopped.load(std::memory_order_acquire)) {
        LOG_ERROR(m_sName, u" thread is already running.");
        throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT)
            .SetParam(0, m_sName + u" thread is already running");
    }
    std::u16string startName = newName;
    m_hThread.Close();
    Start(std::move(startName), m_pThreadFunction, m_pParameter, true);
}

bool CWorkerThread::StartAndWaitUntilReady(std::u16string name, ThreadFunction function,
                                           void* parameter, plat::HANDLE in_hReady,
                                           uint32_t in_nTimeoutMs) {
    if (plat::IsValidHandle(GetThreadHandle()))
        Restart(name);
    else
        Start(std::move(name), function, parameter, true);
    return WaitUntilReady(in_hReady, in_nTimeoutMs);
}

bool CWorkerThread::WaitUntilReady(plat::HANDLE in_hReady, uint32_t in_nTimeoutMs) {
    // The thread comes first: once it has ended, its end counts, whatever the event says.
    const plat::HANDLE handles[2] = {GetThreadHandle(), in_hReady};
    const uint32_t nWaitStatus = plat::WaitForMultipleObjects(2, handles, false, in_nTimeoutMs);
    const uint32_t nError = plat::GetLastError();
    switch (nWaitStatus) {
        case plat::WAIT_OBJECT_0 + 1:
            return true;
        case plat::WAIT_OBJECT_0:
            ThrowWhenNotRunning();
            // A thread that has ended always throws above; never report it as ready.
            throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, m_sName);
        case plat::WAIT_TIMEOUT:
            return false;
        default:
            LOG_ERROR(u"Wait failed with unexpected result=0x", plat::Hex{nWaitStatus}, u" nError=",
                      nError);
            throw TAVRIN_EXCEPTION(ERR_WAIT_FAILED);
    }
}

uint32_t CWorkerThread::WorkerThreadEntry() {
    FUNCTION_TRACE();
    const uint32_t startTick = plat::GetTickCount();
    uint32_t exitCode = 0;
    try {
        m_exception = CException();
        LOG_DEBUG(m_sName, u" thread started.");
        CApartment apartment;
        CWinSockClient winSock(2, 0);
        exitCode = m_pThreadFunction(m_pParameter);
    } catch (const CException& e) {
        m_exception = e;
    } catch (const plat::CComError& e) {
        m_exception = TAVRIN_COM_ERROR_TO_EXCEPTION(e);
    } catch (...) {
        try {
            m_exception = TAVRIN_UNKNOWN_TO_EXCEPTION();
        } catch (...) {
            // Not even the conversion could be built (out of memory): keep the bare code.
            m_exception = TAVRIN_EXCEPTION(ERR_UNKNOWN_EXCEPTION);
        }
    }
    if (m_exception.Code() != 0)
        exitCode = m_exception.Code();

    try {
        const double elapsed = static_cast<uint32_t>(plat::GetTickCount() - startTick) * 0.001;
        if (m_exception.Code() != 0) {
            if (m_bReportErrors.load(std::memory_order_relaxed)) {
                LOG_ERROR(m_sName, u" thread stopped abnormally after ", elapsed, u" seconds. ",
                          m_exception.GetMessage());
            }
        } else {
            LOG_DEBUG(m_sName, u" thread stopped normally after ", elapsed, u" seconds.");
        }
    } catch (...) {
        // A log line that cannot be built is dropped; the thread still ends in order.
    }
    // The last step: the owner may read the exception member from here on.
    m_bStopped.store(true, std::memory_order_release);
    return exitCode;
}

void CWorkerThread::WaitForThreadExit() {
    FUNCTION_TRACE();
    if (!m_hThread.valid())
        return;
    const uint32_t waitResult = plat::WaitForSingleObject(m_hThread, plat::INFINITE);
    const bool reportErrors = m_bReportErrors.load(std::memory_order_relaxed);
    if (waitResult != plat::WAIT_OBJECT_0) {
        const uint32_t error = plat::GetLastError();
        if (reportErrors) {
            LOG_ERROR(m_sName, u" thread did not exit. nWaitResult=", waitResult, u" nError=",
                      error);
        }
        throw plat::CComError(plat::HResultFromWin32(error));
    }
    if (m_exception.Code() != 0 && reportErrors) {
        LOG_ERROR(m_sName, u" thread terminated abnormally. ", m_exception.GetMessage());
    }
}

void CWorkerThread::ThrowWhenNotRunning() {
    FUNCTION_TRACE();
    if (m_hThread.valid())
        (void)plat::WaitForSingleObject(m_hThread, 0);
    if (!m_bStopped.load(std::memory_order_acquire))
        return;
    LOG_ERROR(m_sName, u" thread is not running. Exit=", m_exception.GetMessage());
    if (m_exception.Code() != 0)
        throw CException(m_exception);
    // A normal end is still a thread that is not running: the caller gets a failure.
    throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, m_sName + u" thread is not running");
}
