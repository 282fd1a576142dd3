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
// could be started. *exitCode receives its exit status when given (128 + the signal number
// when a signal ended it). With quiet, the program's standard input, output and error are
// /dev/null. False with the last error set when it could not be started.
bool RunProcessAndWait(const std::vector<std::string>& argv, int* exitCode = nullptr,
                       bool quiet = false);

// Ends the current process at once with the exit code (the low 8 bits reach the parent).
[[noreturn]] void TerminateCurrentProcess(uint32_t exitCode);

// Plays a sound file synchronously with the first player program (aplay, paplay, play,
// found on PATH) that plays it successfully (exit status 0), started without a shell and
// quiet. False when none could play it. Never throws.
bool PlaySoundFile(const std::u16string& path);

// The per-thread apartment initialisation of worker threads. There is no component runtime
// on this platform: these count nesting per thread and always succeed.
HRESULT CoInitializeMultithreaded();
void CoUninitialize();

}  // namespace plat
