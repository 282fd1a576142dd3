#include "api/TAVRINDll.h"

std::atomic<bool> g_bShuttingDown{false};

namespace {
plat::CCriticalSection s_csApi;
}  // namespace

plat::CCriticalSection& ApiLock() { return s_csApi; }
