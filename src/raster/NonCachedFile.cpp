#include "raster/NonCachedFile.h"

#include <limits>

#include "platform/Errors.h"
#include "platform/FileAccess.h"
#include "support/DBUG_Functions.h"

namespace {

uint32_t LowPart(uint64_t value) {
    return static_cast<uint32_t>(value);
}
uint32_t HighPart(uint64_t value) {
    return static_cast<uint32_t>(value >> 32);
}

plat::HRESULT LastErrorResult() {
    return plat::HResultFromWin32(plat::GetLastError());
}

void SetNotOpenError() {
    plat::SetLastError(static_cast<uint32_t>(plat::E_FAIL));
}

}  // namespace

void CNonCachedFile::Init(std::u16string_view path, uint32_t access, uint32_t /*sharing*/,
                          uint32_t disposition, uint32_t /*attributes*/,
                          uint32_t /*stagingBufferSize*/, bool /*cached*/) {
    DBUG_TRACE_GUARD(guard);
    Close();
    m_sPath = path;
    plat::HRESULT hr;
    try {
        hr = OpenLocked(access, disposition);
    } catch (const plat::CComError& e) {
        hr = e.Error();
    } catch (...) {
        Close();
        throw;
    }
    if (plat::Failed(hr)) {
        Close();
        DBUG_RECORD(DBUG_LEVEL_ERROR, m_sPath, u": Can't open for mode=", access);
        DBUG_ISSUE_COM_ERROR(hr);
    }
}

plat::HRESULT CNonCachedFile::OpenLocked(uint32_t access, uint32_t disposition) {
    m_hFile = plat::OpenFile(m_sPath, access, disposition);
    if (!m_hFile.Valid())
        return LastErrorResult();
    const int fd = m_hFile.Get();
    if ((access & plat::GENERIC_WRITE) == 0) {
        // Waits for any writer, then lets go at once.
        CAutoFileLock wait(fd, 0, 0, 1, 0);
    } else {
        // A file held by another writer, or one that lost this name between the open and the
        // lock (its writer renamed or deleted it), is in use: never touch it.
        if (!plat::TryLockFileRange(fd, 0, 1)) {
            const uint32_t error = plat::GetLastError();
            return plat::HResultFromWin32(
                error == plat::ERROR_LOCK_VIOLATION ? plat::ERROR_SHARING_VIOLATION : error);
        }
        if (!plat::IsFileAtPath(fd, m_sPath))
            return plat::HResultFromWin32(plat::ERROR_SHARING_VIOLATION);
        // The lock is held already, so this takes it over without waiting.
        m_pLock = std::make_unique<CAutoFileLock>(fd, 0, 0, 1, 0);
        if ((disposition == plat::CREATE_ALWAYS || disposition == plat::TRUNCATE_EXISTING) &&
            !plat::SetFileSize(fd, 0))
            return LastErrorResult();
    }
    if (!plat::GetFileSize(fd, &m_nFileSize))
        return LastErrorResult();
    m_nPosition = 0;
    return plat::S_OK;
}

bool CNonCachedFile::Read(void* buffer, uint32_t count, uint32_t* out_pRead) {
    *out_pRead = 0;
    if (count == 0)
        return true;
    if (!IsOpen()) {
        SetNotOpenError();
        return false;
    }
    try {
        // A writer holds the whole file through its byte-0 lock already (and a range lock
        // of its own would drop that lock again when it ends).
        std::unique_ptr<CAutoFileLock> range;
        if (!m_pLock) {
            range = std::make_unique<CAutoFileLock>(m_hFile.Get(), LowPart(m_nPosition),
                                                    HighPart(m_nPosition), count, 0);
        }
        const bool ok = plat::ReadFile(m_hFile.Get(), buffer, count, out_pRead);
        m_nPosition += *out_pRead;
        return ok;
    } catch (const plat::CComError& e) {
        plat::SetLastError(static_cast<uint32_t>(e.Error()));
        return false;
    }
}

bool CNonCachedFile::Write(const void* buffer, uint32_t count, uint32_t* out_pWritten) {
    *out_pWritten = 0;
    if (count == 0)
        return true;
    if (!IsOpen()) {
        SetNotOpenError();
        return false;
    }
    const bool ok = plat::WriteFile(m_hFile.Get(), buffer, count, out_pWritten);
    m_nPosition += *out_pWritten;
    return ok;
}

uint64_t CNonCachedFile::Seek(int64_t offset, uint32_t origin) {
    if (!IsOpen()) {
        SetNotOpenError();
        return std::numeric_limits<uint64_t>::max();
    }
    uint64_t position = 0;
    if (!plat::SetFilePointer(m_hFile.Get(), offset, origin, &position))
        return std::numeric_limits<uint64_t>::max();
    m_nPosition = position;
    return position;
}

uint64_t CNonCachedFile::GetFileSize() {
    if (!IsOpen()) {
        SetNotOpenError();
        return 0;
    }
    uint64_t size = 0;
    if (!plat::GetFileSize(m_hFile.Get(), &size))
        return 0;
    m_nFileSize = size;
    return size;
}

void CNonCachedFile::Close() noexcept {
    m_pLock.reset();
    m_hFile.Reset();
    m_nFileSize = 0;
    m_nPosition = 0;
}
