/*
 * Drives a worker thread through start, normal and failing ends, restart and waiting for
 * readiness, checking exit codes, the kept exception and the log. Small thread functions return or
 * throw at once, while Probe can hold its thread at a known point. Tests that need a running
 * thread reset the probe's release event before starting, wait for entered, make their checks,
 * then set release and wait for the exit. That order keeps the checks free of races and the final
 * wait from hanging.
 */
#include "support/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "common/ScopedLogCapture.h"
#include "platform/Errors.h"
#include "platform/Kernel.h"
#include "platform/Text.h"

namespace {

std::string Narrow(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

using LogCapture = tavrin_test::ScopedLogCapture;

uint32_t ReturnFive(void*) {
    return 5;
}

uint32_t ThrowOutOfMemory(void*) {
    throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY).SetParam(0, u"buffer");
}

// An int belongs to no exception class, so it can only be caught by a catch-all and ends up as
// ERR_UNKNOWN_EXCEPTION.
uint32_t ThrowInt(void*) {
    throw 42;
}

uint32_t ThrowComError(void*) {
    throw plat::CComError(plat::E_FAIL);
}

// A thread function that counts its runs, remembers its parameter and, when asked, blocks
// until released.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<void*> seen{nullptr};
    // Manual reset: it stays set after the first run, so a test that wants to see a second entry
    // must reset it.
    plat::CAutoHandle entered{plat::CreateEvent(true, false)};
    plat::CAutoHandle release{plat::CreateEvent(true, true)};  // signalled: no blocking

    static uint32_t Run(void* parameter) {
        auto* self = static_cast<Probe*>(parameter);
        self->seen = parameter;
        self->runs.fetch_add(1);
        // Set only after seen and runs are written, so a test that has waited for entered can rely
        // on both.
        plat::SetEvent(self->entered);
        plat::WaitForSingleObject(self->release, plat::INFINITE);
        return 0;
    }
};

// Works after the thread has ended because the CWorkerThread keeps its handle.
uint32_t ExitCodeOf(const CWorkerThread& thread) {
    uint32_t code = 0;
    EXPECT_TRUE(plat::GetExitCodeThread(thread.GetThreadHandle(), &code));
    return code;
}

// Runs `action` and returns the code of the CException it throws (0 when none).
uint32_t CodeThrownBy(const std::function<void()>& action, CException* caught = nullptr) {
    // Only CException is handled; another exception type passes through and fails the calling
    // test.
    try {
        action();
    } catch (const CException& e) {
        if (caught)
            *caught = e;
        return e.Code();
    }
    return 0;
}

TEST(WorkerThread, NormalEndKeepsReturnValueAndLogsElapsedTime) {
    LogCapture log;
    CWorkerThread thread;
    thread.Start(u"Five", &ReturnFive, nullptr, true);
    // The exit code, the exception and the closing log entry are final only once this returns.
    thread.WaitForThreadExit();

    EXPECT_EQ(ExitCodeOf(thread), 5u);
    EXPECT_EQ(thread.GetException().Code(), 0u);
    EXPECT_TRUE(thread.IsStopped());
    EXPECT_TRUE(log.Contains(": Five thread started.", LOG_LEVEL_DEBUG));
    const auto stopped = log.Texts("Five thread stopped normally after ", LOG_LEVEL_DEBUG);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped[0].find("CWorkerThread::WorkerThreadEntry: "), std::string::npos)
        << stopped[0];
    EXPECT_TRUE(stopped[0].ends_with(" seconds.")) << stopped[0];
    EXPECT_TRUE(log.Texts("", LOG_LEVEL_ERROR).empty());
}

TEST(WorkerThread, ThrownFailureIsKeptLoggedAndRethrown) {
    struct Case {
        CWorkerThread::ThreadFunction function;
        uint32_t code;
    };
    // One failure of each kind: the library's own exception, something unknown and a COM error.
    // The expected code must appear both as the thread's exit code and in the kept exception, so a
    // COM error shows as ERR_COM_ERROR rather than its HRESULT.
    const Case cases[] = {
        {&ThrowOutOfMemory, ERR_OUT_OF_MEMORY},
        {&ThrowInt, ERR_UNKNOWN_EXCEPTION},
        {&ThrowComError, ERR_COM_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        LogCapture log;
        CWorkerThread thread;
        thread.Start(u"Failing", c.function, nullptr, true);
        thread.WaitForThreadExit();  // returns normally

        EXPECT_EQ(ExitCodeOf(thread), c.code);
        EXPECT_EQ(thread.GetException().Code(), c.code);
        // The kept exception's message is the reference: the log entry at the thread's end, the
        // rethrown exception and the log entry of the rethrow must all carry it.
        const std::string message = Narrow(thread.GetException().GetMessage());
        EXPECT_TRUE(log.Contains("Failing thread stopped abnormally after ", LOG_LEVEL_ERROR));
        EXPECT_TRUE(
            log.Contains("Failing thread terminated abnormally. " + message, LOG_LEVEL_ERROR));

        CException rethrown;
        EXPECT_EQ(CodeThrownBy([&] { thread.ThrowWhenNotRunning(); }, &rethrown), c.code);
        EXPECT_EQ(Narrow(rethrown.GetMessage()), message);
        EXPECT_TRUE(
            log.Contains("Failing thread is not running. Exit=" + message, LOG_LEVEL_ERROR));
    }
}

TEST(WorkerThread, UnknownExceptionNamesTheEntryFunction) {
    LogCapture log;
    CWorkerThread thread;
    thread.Start(u"Int", &ThrowInt, nullptr, true);
    thread.WaitForThreadExit();
    const auto& params = thread.GetException().Params();
    // Checked first because at() throws on a missing key.
    ASSERT_EQ(params.count(0), 1u);
    // An unknown exception carries no details, so the parameters say where it was caught: the
    // function, then the source file without its directories.
    EXPECT_EQ(params.at(0), u"CWorkerThread::WorkerThreadEntry");
    EXPECT_EQ(params.at(1), u"WorkerThread.cpp");
    EXPECT_TRUE(log.Contains("CWorkerThread::WorkerThreadEntry: Caught unknown exception",
                             LOG_LEVEL_ERROR));
}

TEST(WorkerThread, WithoutErrorReportingAbnormalEndsAreNotLogged) {
    LogCapture log;
    CWorkerThread failing;
    // The false turns off the log entries for abnormal ends only. The exception is still kept, and
    // a normal end is still logged at debug level.
    failing.Start(u"Quiet", &ThrowOutOfMemory, nullptr, false);
    failing.WaitForThreadExit();
    EXPECT_EQ(failing.GetException().Code(), ERR_OUT_OF_MEMORY);
    EXPECT_FALSE(log.Contains("abnormally"));

    CWorkerThread normal;
    normal.Start(u"QuietFive", &ReturnFive, nullptr, false);
    normal.WaitForThreadExit();
    EXPECT_TRUE(log.Contains("QuietFive thread stopped normally after ", LOG_LEVEL_DEBUG));
}

TEST(WorkerThread, ThrowWhenNotRunningReportsANormalEndAsFailure) {
    LogCapture log;
    Probe probe;
    // Must come before Start, or the probe would run straight through and could be over before the
    // check for a running thread.
    plat::ResetEvent(probe.release);
    CWorkerThread thread;
    thread.ThrowWhenNotRunning();  // never started: nothing to report

    thread.Start(u"Probe", &Probe::Run, &probe, true);
    plat::WaitForSingleObject(probe.entered, plat::INFINITE);
    thread.ThrowWhenNotRunning();  // running
    plat::SetEvent(probe.release);
    thread.WaitForThreadExit();

    CException e;
    // No exception was kept from the normal end, so the call makes up its own:
    // ERR_INVALID_ARGUMENT with the thread's name in parameter 0.
    EXPECT_EQ(CodeThrownBy([&] { thread.ThrowWhenNotRunning(); }, &e), ERR_INVALID_ARGUMENT);
    ASSERT_EQ(e.Params().count(0), 1u);
    EXPECT_EQ(e.Params().at(0), u"Probe thread is not running");
}

TEST(WorkerThread, StartIsRefusedWhileAHandleIsHeld) {
    LogCapture log;
    Probe probe;
    plat::ResetEvent(probe.release);
    CWorkerThread thread;
    thread.Start(u"Twice", &Probe::Run, &probe, true);
    plat::WaitForSingleObject(probe.entered, plat::INFINITE);
    // Refused because of the handle, not because of the running function, so the same call fails
    // again below once the thread has ended. The run count of 1 and the two log entries confirm
    // both refusals.
    EXPECT_EQ(CodeThrownBy([&] { thread.Start(u"Twice", &Probe::Run, &probe, true); }),
              ERR_INVALID_ARGUMENT);
    plat::SetEvent(probe.release);
    thread.WaitForThreadExit();
    // Also after the first run has ended.
    EXPECT_EQ(CodeThrownBy([&] { thread.Start(u"Twice", &Probe::Run, &probe, true); }),
              ERR_INVALID_ARGUMENT);
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(log.Texts("Twice thread is already running.", LOG_LEVEL_ERROR).size(), 2u);
}

TEST(WorkerThread, RestartNeedsAFinishedRun) {
    LogCapture log;
    CWorkerThread never;
    // Nothing was started before, so there is no function to run again.
    EXPECT_EQ(CodeThrownBy([&] { never.Restart(u"Never"); }), ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.Contains(" thread is not running.", LOG_LEVEL_ERROR));

    Probe probe;
    plat::ResetEvent(probe.release);
    CWorkerThread thread;
    thread.Start(u"Busy", &Probe::Run, &probe, true);
    plat::WaitForSingleObject(probe.entered, plat::INFINITE);
    // The probe is blocked on release here, so the first run is certainly still going; a refused
    // restart must leave the run count at 1.
    EXPECT_EQ(CodeThrownBy([&] { thread.Restart(); }), ERR_INVALID_ARGUMENT);
    plat::SetEvent(probe.release);
    thread.WaitForThreadExit();
    EXPECT_EQ(probe.runs.load(), 1);
}

TEST(WorkerThread, RestartRunsTheSameFunctionWithTheSameParameter) {
    LogCapture log;
    Probe probe;
    CWorkerThread thread;
    // release is left signalled, so each run in this test ends by itself.
    thread.Start(u"First", &Probe::Run, &probe, false);
    thread.WaitForThreadExit();

    thread.Restart();  // keeps the old name
    thread.WaitForThreadExit();
    EXPECT_EQ(probe.runs.load(), 2);
    EXPECT_EQ(probe.seen.load(), &probe);
    // Two entries under the old name show that a restart without a name keeps it.
    EXPECT_EQ(log.Texts("First thread stopped normally after ").size(), 2u);

    thread.Restart(u"Second");
    thread.WaitForThreadExit();
    EXPECT_EQ(probe.runs.load(), 3);
    EXPECT_EQ(thread.GetName(), u"Second");
    EXPECT_TRUE(log.Contains("Second thread stopped normally after "));
}

TEST(WorkerThread, RestartTurnsErrorReportingOn) {
    LogCapture log;
    CWorkerThread thread;
    thread.Start(u"Reported", &ThrowOutOfMemory, nullptr, false);
    thread.WaitForThreadExit();
    EXPECT_FALSE(log.Contains("abnormally"));
    // Restart takes no reporting flag and does not keep the false given to Start, so the same
    // failure is logged this time.
    thread.Restart();
    thread.WaitForThreadExit();
    EXPECT_TRUE(log.Contains("Reported thread terminated abnormally. ", LOG_LEVEL_ERROR));
}

TEST(WorkerThread, StartAndWaitUntilReadyStartsThenRestarts) {
    LogCapture log;
    Probe probe;
    plat::ResetEvent(probe.release);
    CWorkerThread thread;
    // Returns true as soon as entered is set, which happens after the count, so the run is already
    // visible in the next check.
    EXPECT_TRUE(thread.StartAndWaitUntilReady(u"Ready", &Probe::Run, &probe, probe.entered, 5000));
    EXPECT_EQ(probe.runs.load(), 1);
    plat::SetEvent(probe.release);
    thread.WaitForThreadExit();

    // A thread that has ended counts as ended even when it was ready: keep it running.
    plat::ResetEvent(probe.entered);
    plat::ResetEvent(probe.release);
    // Unlike Start, this call accepts an object whose earlier run has ended, and gives it the new
    // name.
    EXPECT_TRUE(thread.StartAndWaitUntilReady(u"Again", &Probe::Run, &probe, probe.entered, 5000));
    plat::SetEvent(probe.release);
    thread.WaitForThreadExit();
    EXPECT_EQ(probe.runs.load(), 2);
    EXPECT_EQ(thread.GetName(), u"Again");
}

TEST(WorkerThread, WaitUntilReadyTellsATimeOutFromAnEnd) {
    LogCapture log;
    // Never set, so no wait on it can end in readiness.
    const plat::CAutoHandle never(plat::CreateEvent(true, false));
    {
        // Still running, never ready: the time-out.
        Probe probe;
        plat::ResetEvent(probe.release);
        CWorkerThread thread;
        // A time-out is returned as false and does not throw; the thread goes on running and still
        // has to be released.
        EXPECT_FALSE(thread.StartAndWaitUntilReady(u"Slow", &Probe::Run, &probe, never, 50));
        plat::SetEvent(probe.release);
        thread.WaitForThreadExit();
    }
    // Ended before it was ready: what ended it, or 1001 for a normal end.
    const struct {
        CWorkerThread::ThreadFunction function;
        uint32_t code;
    } cases[] = {{&ThrowOutOfMemory, ERR_OUT_OF_MEMORY}, {&ReturnFive, ERR_INVALID_ARGUMENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CWorkerThread thread;
        // With no time limit, only the end of the thread can finish this wait. If that end went
        // unnoticed, the test would hang rather than report a time-out.
        EXPECT_EQ(CodeThrownBy([&] {
                      (void)thread.StartAndWaitUntilReady(u"Ends", c.function, nullptr, never,
                                                          plat::INFINITE);
                  }),
                  c.code);
        thread.WaitForThreadExit();
    }
}

}  // namespace
