/*
 * Keeps process-wide state behind small free functions, each value with its own sharing rule. The
 * protocol version is a lone relaxed atomic that publishes no other data. The version text is
 * copied out and moved in under s_versionLock.
 */
#include "frame/LibraryState.h"

#include <mutex>
#include <utility>

std::atomic<bool> g_bShuttingDown{false};

namespace {

plat::CCriticalSection s_csApi;
plat::CAutoHandle g_hShutdownEvent;

std::atomic<int32_t> g_nProtocolVersion{10};

// Built once at load; read by any thread afterwards.
std::u16string g_sDllVersion;
std::mutex s_versionLock;

}  // namespace

plat::CCriticalSection& ApiLock() {
    return s_csApi;
}

// The handle is borrowed: g_hShutdownEvent keeps ownership, and SetShutdownEvent replacing it ends
// its validity.
plat::HANDLE ShutdownEvent() {
    return g_hShutdownEvent.get();
}

void SetShutdownEvent(plat::CAutoHandle in_hEvent) {
    g_hShutdownEvent = std::move(in_hEvent);
}

int32_t GetProtocolVersion() {
    return g_nProtocolVersion.load(std::memory_order_relaxed);
}

void SetProtocolVersion(int32_t in_nVersion) {
    g_nProtocolVersion.store(in_nVersion, std::memory_order_relaxed);
}

std::u16string GetDllVersionText() {
    std::lock_guard<std::mutex> lock(s_versionLock);
    return g_sDllVersion;
}

void SetDllVersionText(std::u16string in_sText) {
    std::lock_guard<std::mutex> lock(s_versionLock);
    g_sDllVersion = std::move(in_sText);
}
