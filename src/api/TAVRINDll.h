// Library-wide state shared by the exports and the worker threads, and the export frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Kernel.h"

// The API lock (s_csApi): current language, event counter and event message table,
// profile cache path, and the records handed to the host and not yet released.
plat::CCriticalSection& ApiLock();

// True from the start of TAVRIN_Shutdown until the next TAVRIN_Initialize.
extern std::atomic<bool> g_bShuttingDown;
// Manual-reset event: reset by TAVRIN_Initialize, set by TAVRIN_Shutdown.
plat::HANDLE ShutdownEvent();

// The library version text built at load (module path + product text + " v" + version).
std::u16string GetDllVersionText();
