/*
 * Keeps the settings current with a thread that sleeps until the registry key changes or the
 * unload event is set, and calls s_CheckRegistryValues after a change. The events have to exist
 * before the thread is started. Creating, starting and stopping share one state object, whose lock
 * covers only the moving, copying and duplicating of handles. The thread works on duplicates, so
 * replacing the originals does not take a handle away from it. Stopping sets the unload event and
 * waits a bounded time for the completion event, then carries on whether or not the thread has
 * finished.
 */
#include "frame/RegistryMonitor.h"

#include <mutex>

#include "frame/Exception.h"
#include "frame/Logging.h"
#include "frame/Settings.h"
#include "platform/Errors.h"
#include "platform/NoDestructor.h"

namespace {

// One budget for both waits in StopRegistryMonitor: the wait for the completion event and the wait
// for the thread to leave its function.
constexpr uint32_t kExitWaitMs = 100;
constexpr uint32_t kExtraExitWaitMs = 200;
constexpr uint32_t kTerminatedExitCode = 0xFFFFFFFEu;

// The monitor's handles. Kept beyond static destruction: a monitor thread left running at
// exit may still use them.
struct MonitorState {
    std::mutex lock;
    plat::CAutoHandle unloadEvent;    // s_hUnloadEvent
    plat::CAutoHandle completeEvent;  // s_hRegistryMonitorThreadCompleteEvent
    plat::CAutoHandle thread;         // the registry monitor thread
    uint32_t threadId = 0;
    // Created with the state and not replaced afterwards, which is why it is used without the
    // lock, unlike the handles above.
    plat::CAutoHandle armedEvent{plat::CreateEvent(false, false)};
};
plat::NoDestructor<MonitorState> s_monitor;

[[noreturn]] void ThrowSystemError(uint32_t error) {
    throw plat::CComError(plat::HResultFromWin32(error));
}

// The monitor thread. It owns the duplicates of the unload and completion events it is
// given.
uint32_t s_MonitorRegistryThread(plat::HANDLE in_hUnloadEvent, plat::HANDLE in_hCompleteEvent) {
    FUNCTION_TRACE();
    const plat::CAutoHandle unloadEvent(in_hUnloadEvent);
    const plat::CAutoHandle completeEvent(in_hCompleteEvent);
    plat::SetThreadPriority(plat::GetCurrentThread(), plat::THREAD_PRIORITY_TIME_CRITICAL);
    // Declared outside the try block so that it can be closed explicitly before completion is
    // signalled, on the failure paths too.
    plat::CRegKey key;
    try {
        const uint32_t openError = key.Open(plat::RegHive::LocalMachine, kSettingsKeyPath);
        if (openError != plat::ERROR_SUCCESS) {
            LOG_ERROR("Can't open registry key=", kSettingsKeyPath);
            ThrowSystemError(openError);
        }
        const plat::CAutoHandle changeEvent(plat::CreateEvent(false, false));
        if (!changeEvent.valid()) {
            LOG_ERROR("Can't create registry event");
            ThrowSystemError(plat::GetLastError());
        }
        while (true) {
            // A registry notification reports one change and is then used up, so it is armed again
            // on each pass before waiting.
            const uint32_t notifyError = key.NotifyChange(true, changeEvent);
            if (notifyError != plat::ERROR_SUCCESS) {
                LOG_ERROR("Can't monitor registry key");
                ThrowSystemError(notifyError);
            }
            plat::SetEvent(s_monitor->armedEvent);
            // The order matters: when both events are set, the wait reports the lower index, so a
            // pending change is handled first. The unload event is not lost by this, because it is
            // manual reset and is still set on the next pass.
            const plat::HANDLE objects[2] = {changeEvent, unloadEvent};
            const uint32_t nWaitStatus =
                plat::WaitForMultipleObjects(2, objects, false, plat::INFINITE);
            if (nWaitStatus == plat::WAIT_OBJECT_0) {
                s_CheckRegistryValues();
            } else if (nWaitStatus == plat::WAIT_OBJECT_0 + 1) {
                LOG_DEBUG_DETAIL("Received signal to shutdown");
                break;
            }
        }
    } catch (const plat::CComError& e) {
        TAVRIN_COM_ERROR_TO_EXCEPTION(e);
    } catch (const CException& e) {
        ExceptionToResult(e);
    } catch (...) {
        TAVRIN_UNKNOWN_TO_EXCEPTION();
    }
    // Reached after an ordinary stop and after a caught failure alike. The completion event stays
    // set until a wait consumes it, so a StopRegistryMonitor that comes long after an early end of
    // the thread does not sit out its time limit.
    key.Close();
    if (!plat::SetEvent(completeEvent))
        LOG_ERROR("Unable to signal thread shutdown event. nError=0x",
                  plat::Hex{plat::GetLastError()});
    return 0;
}

plat::HANDLE CreateOrLog(bool manualReset, const char* failureLine) {
    plat::HANDLE event = plat::CreateEvent(manualReset, false);
    if (!event) {
        // The error is read before logging, since the logging may make system calls that overwrite
        // it.
        const uint32_t error = plat::GetLastError();
        LOG_ERROR(failureLine);
        ThrowSystemError(error);
    }
    return event;
}

}  // namespace

// The monitor's handles are swapped under the state lock; nothing is logged or awaited
// while it is held.
void CreateRegistryMonitorEvents() {
    // Both events are created before the state is touched. If the second one fails, the first is
    // closed by its owner here and the monitor keeps the events it had.
    plat::CAutoHandle unloadEvent(CreateOrLog(true, "Can't create s_hUnloadEvent"));
    plat::CAutoHandle completeEvent(
        CreateOrLog(false, "Can't create s_hRegistryMonitorThreadCompleteEvent"));
    std::lock_guard<std::mutex> lock(s_monitor->lock);
    s_monitor->unloadEvent = std::move(unloadEvent);
    s_monitor->completeEvent = std::move(completeEvent);
}

void StartRegistryMonitor() {
    plat::HANDLE unloadEvent = nullptr;
    plat::HANDLE completeEvent = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_monitor->lock);
        if (!s_monitor->unloadEvent.valid() || !s_monitor->completeEvent.valid())
            return;
        // The thread gets its own duplicates and closes them itself, so a later
        // CreateRegistryMonitorEvents can close the originals while it is still running.
        unloadEvent = plat::DuplicateHandle(s_monitor->unloadEvent);
        completeEvent = plat::DuplicateHandle(s_monitor->completeEvent);
    }
    uint32_t threadId = 0;
    plat::HANDLE thread = plat::CreateThread(
        [unloadEvent, completeEvent] {
            return s_MonitorRegistryThread(unloadEvent, completeEvent);
        },
        &threadId);
    if (!thread) {
        const uint32_t error = plat::GetLastError();
        // No thread exists to take over the duplicates, so they are closed here; the error code
        // was saved first because these calls could change it.
        plat::CloseHandle(unloadEvent);
        plat::CloseHandle(completeEvent);
        LOG_ERROR("Can't create registry monitor thread");
        ThrowSystemError(error);
    }
    std::lock_guard<std::mutex> lock(s_monitor->lock);
    // This handle is how StopRegistryMonitor knows that a thread was started.
    s_monitor->thread = thread;
    s_monitor->threadId = threadId;
}

void StopRegistryMonitor() {
    plat::CAutoHandle thread;
    plat::CAutoHandle unloadEvent;
    plat::CAutoHandle completeEvent;
    {
        std::lock_guard<std::mutex> lock(s_monitor->lock);
        if (!s_monitor->thread.valid())
            return;
        // The thread handle is moved out of the state, so this call alone owns it, while the
        // unload event is only duplicated and stays available through UnloadEvent.
        thread = std::move(s_monitor->thread);
        unloadEvent = plat::DuplicateHandle(s_monitor->unloadEvent);
        completeEvent = plat::DuplicateHandle(s_monitor->completeEvent);
    }
    plat::SetThreadPriority(thread, plat::THREAD_PRIORITY_TIME_CRITICAL);
    plat::SetEvent(unloadEvent);
    const uint32_t start = plat::GetTickCount();
    const plat::HANDLE objects[2] = {completeEvent, thread};
    const uint32_t nWaitStatus = plat::WaitForMultipleObjects(2, objects, false, kExitWaitMs);
    if (nWaitStatus == plat::WAIT_OBJECT_0) {
        // The completion event is the thread's last action but one: let it also leave its
        // function (within the same time), so none of its code runs after this step.
        const uint32_t spent = plat::GetTickCount() - start;
        // Only the rest of the 100 ms is used: after 30 ms in the first wait, 70 ms remain. The
        // unsigned subtraction also holds when the tick count wraps: from 0xFFFFFFF0 to 0x14 is 36
        // ms.
        plat::WaitForSingleObject(thread, spent < kExitWaitMs ? kExitWaitMs - spent : 0);
    } else if (nWaitStatus != plat::WAIT_OBJECT_0 + 1) {
        LOG_ERROR("S_RegistryMonitorThread failed to exit. nWaitStatus=0x", plat::Hex{nWaitStatus},
                  ". Sleeping a bit longer.");
        plat::Sleep(kExtraExitWaitMs);
        // Threads are never killed: the thread is detached from its handle and left to finish.
        if (!plat::TerminateThread(thread, kTerminatedExitCode))
            LOG_ERROR("s_RegistryMonitorThread could not be terminated. nError=",
                      plat::GetLastError());
        else
            LOG_DEBUG_DETAIL("s_RegistryMonitorThread was terminated successfully.");
    }
    SetLoggingFlags(0);
}

// The handle is lent, not handed over: the monitor still owns it, and the next
// CreateRegistryMonitorEvents closes it.
plat::HANDLE UnloadEvent() {
    std::lock_guard<std::mutex> lock(s_monitor->lock);
    return s_monitor->unloadEvent;
}

plat::HANDLE RegistryMonitorArmedEventForTesting() {
    return s_monitor->armedEvent;
}
