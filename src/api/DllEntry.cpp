// Load and unload of the shared library. The load steps run once, on the first call of any
// export, when every module of the library is fully constructed; the unload steps run when
// the library is unloaded (or the process ends), before its static objects are destroyed.
#include <atomic>
#include <mutex>

#include "api/TAVRINDll.h"
#include "platform/Kernel.h"

namespace {

std::once_flag s_loadOnce;
std::atomic<bool> s_loaded{false};

__attribute__((destructor)) void LibraryUnloading() {
    if (s_loaded.load())
        s_QuitDll();
    // Threads that have ended may still be leaving their last instructions of library code.
    plat::JoinLibraryThreads(1000);
}

}  // namespace

void RunLoadStepsOnce() {
    std::call_once(s_loadOnce, [] {
        s_InitDll();
        s_loaded = true;
    });
}
