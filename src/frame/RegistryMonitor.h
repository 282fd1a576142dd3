// The registry monitor: a plain thread (not a CWorkerThread) that runs from the library's
// load to its unload, watches the settings key and its subkeys and refreshes every setting
// (s_CheckRegistryValues) after each change.
//
// The load steps call CreateRegistryMonitorEvents and then StartRegistryMonitor; the unload
// steps call StopRegistryMonitor. The thread ends when the unload event is set, or at once
// (after one error line) when the key cannot be opened or watched, or when a refresh fails;
// settings then keep the values they have.
#pragma once

#include "platform/Kernel.h"

// Creates s_hUnloadEvent (manual reset) and s_hRegistryMonitorThreadCompleteEvent (auto
// reset), both not signalled, each replacing and closing an earlier one. A failure logs
// "Can't create s_hUnloadEvent" or "Can't create s_hRegistryMonitorThreadCompleteEvent" and
// throws the COM error of the system error.
void CreateRegistryMonitorEvents();

// Starts the monitor thread. Without the events of CreateRegistryMonitorEvents it does
// nothing (settings are then not refreshed). A failure logs "Can't create registry monitor
// thread" and throws the COM error of the system error.
void StartRegistryMonitor();

// The unload step for the monitor, when its thread was started: raises the thread's
// priority, sets the unload event and waits up to 100 ms for the thread to finish. A thread
// that does not finish is given 200 ms more and then left to run on detached (threads are
// never killed), with the error line "S_RegistryMonitorThread failed to exit. ...". Then the
// logging flags are set to 0. Afterwards the monitor can be created and started again.
void StopRegistryMonitor();

// s_hUnloadEvent (nullptr before CreateRegistryMonitorEvents).
plat::HANDLE UnloadEvent();

// Test hook: an auto-reset event set each time the monitor thread has armed its change
// notification (so a test can change a value knowing the change will be seen).
plat::HANDLE RegistryMonitorArmedEventForTesting();
