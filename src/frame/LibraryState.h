// The library-wide state every module may read: the shutdown flag and event, the API lock,
// the chosen API protocol version and the library's version text. The load steps and the
// lifecycle exports (TAVRINDll) set it; nothing here knows about any module above.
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
// Manual-reset event: reset by TAVRIN_Initialize, set by TAVRIN_Shutdown. nullptr before the
// load steps created it (programs that link the library statically may run without it).
plat::HANDLE ShutdownEvent();
// Takes the event the load steps created, closing an earlier one.
void SetShutdownEvent(plat::CAutoHandle in_hEvent);

// The current API protocol version number (2..10; 10 until the host chooses another).
int32_t GetProtocolVersion();
void SetProtocolVersion(int32_t in_nVersion);

// The library version text built at load (module path + product text + " v" + version).
std::u16string GetDllVersionText();
void SetDllVersionText(std::u16string in_sText);
