/*
 * Implements a growable byte stream whose clones share one byte vector but keep their own
 * positions. Read, Write and Seek move only the position of the object they are called on, while
 * bytes written through one clone are seen by the others. The position may lie beyond the end, but
 * never beyond kMaxSize.
 */
#include "components/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

plat::HRESULT CMemoryStream::Create(plat::CCountedRef<IByteStream>& out_stream) {
    // The vector is allocated before MakeComponent is entered, so its own catch does not cover
    // that failure.
    try {
        out_stream = MakeComponent<CMemoryStream>(std::make_shared<std::vector<uint8_t>>(), 0);
    } catch (const std::bad_alloc&) {
        out_stream.reset();
    }
    return out_stream ? plat::S_OK : plat::E_OUTOFMEMORY;
}

plat::HRESULT CMemoryStream::Read(void* out_pBuffer, uint32_t in_nBytes, uint32_t* out_pnRead) {
    if (out_pnRead)
        *out_pnRead = 0;
    if (!out_pBuffer && in_nBytes > 0)
        return plat::E_INVALIDARG;
    const uint64_t size = m_bytes->size();
    // At or beyond the end this yields 0 bytes, and the call still succeeds. Callers detect the
    // end by the count, not by the result code.
    const uint64_t n = m_nPosition < size ? std::min<uint64_t>(in_nBytes, size - m_nPosition) : 0;
    if (n > 0)
        std::memcpy(out_pBuffer, m_bytes->data() + m_nPosition, static_cast<size_t>(n));
    m_nPosition += n;
    if (out_pnRead)
        *out_pnRead = static_cast<uint32_t>(n);
    return plat::S_OK;
}

plat::HRESULT CMemoryStream::Write(const void* in_pBuffer, uint32_t in_nBytes,
                                   uint32_t* out_pnWritten) {
    if (out_pnWritten)
        *out_pnWritten = 0;
    if (!in_pBuffer && in_nBytes > 0)
        return plat::E_INVALIDARG;
    if (in_nBytes == 0)
        return plat::S_OK;
    const uint64_t end = m_nPosition + in_nBytes;
    if (end > kMaxSize)
        return plat::E_OUTOFMEMORY;
    try {
        // Writing beyond the end fills the gap with zeros: with size 4 and position 10, writing 2
        // bytes gives size 12 and zeros in bytes 4 to 9. If the resize runs out of memory, bytes
        // and position stay as they were.
        if (m_bytes->size() < end)
            m_bytes->resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        return plat::E_OUTOFMEMORY;
    }
    std::memcpy(m_bytes->data() + m_nPosition, in_pBuffer, in_nBytes);
    m_nPosition = end;
    if (out_pnWritten)
        *out_pnWritten = in_nBytes;
    return plat::S_OK;
}

plat::HRESULT CMemoryStream::Seek(int64_t in_nMove, ESeekOrigin in_origin,
                                  uint64_t* out_pnPosition) {
    int64_t base = 0;
    switch (in_origin) {
        case ESeekOrigin::Begin:
            break;
        case ESeekOrigin::Current:
            base = static_cast<int64_t>(m_nPosition);
            break;
        case ESeekOrigin::End:
            base = static_cast<int64_t>(m_bytes->size());
            break;
        default:
            return plat::E_INVALIDARG;
    }
    constexpr auto kMax = static_cast<int64_t>(kMaxSize);
    // Bounding the move first keeps base + in_nMove from overflowing, as base is at most kMaxSize
    // as well. A refused seek leaves the position alone.
    if (in_nMove < -kMax || in_nMove > kMax)
        return plat::E_INVALIDARG;
    if (base + in_nMove < 0 || base + in_nMove > kMax)
        return plat::E_INVALIDARG;
    m_nPosition = static_cast<uint64_t>(base + in_nMove);
    if (out_pnPosition)
        *out_pnPosition = m_nPosition;
    return plat::S_OK;
}

plat::HRESULT CMemoryStream::GetSize(uint64_t* out_pnSize) {
    if (!out_pnSize)
        return plat::E_INVALIDARG;
    *out_pnSize = m_bytes->size();
    return plat::S_OK;
}

plat::HRESULT CMemoryStream::Clone(plat::CCountedRef<IByteStream>& out_clone) {
    // The clone starts at the current position and shares the bytes rather than copying them.
    out_clone = MakeComponent<CMemoryStream>(m_bytes, m_nPosition);
    return out_clone ? plat::S_OK : plat::E_OUTOFMEMORY;
}
