// Processes: starting a program without a shell, ending the current process, the sound
// player, and the per-thread apartment initialisation that worker threads perform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Errors.h"

namespace plat {

// Starts a program with an argument vector (argv[0] is the program path; no shell, no
// search of PATH unless the path has no "/"), waits for it to end and returns true when it
// could be started. *exitCode receives its exit status when given.
bool RunProcessAndWait(const std::vector<std::string>& argv, int* exitCode = nullptr);

// Ends the current process at once with the exit code (the low 8 bits reach the parent).
[[noreturn]] void TerminateCurrentProcess(uint32_t exitCode);

// Plays a sound file synchronously with the first available player program (aplay, paplay,
// play), started without a shell. False when none could play it. Never throws.
bool PlaySoundFile(const std::u16string& path);

// The per-thread apartment initialisation of worker threads. There is no component runtime
// on this platform: these count nesting per thread and always succeed.
HRESULT CoInitializeMultithreaded();
void CoUninitialize();

}  // namespace plat
