// CMemoryStream: a byte stream in memory whose bytes are freed with its last clone (what the
// colour table travels in from the UI answer to the colour factory).
#pragma once

#include <memory>
#include <vector>

#include "components/CountedComponent.h"

class CMemoryStream final : public CCountedComponent<IByteStream> {
  public:
    // A new empty stream; E_OUTOFMEMORY when it cannot be made.
    static plat::HRESULT Create(plat::CCountedRef<IByteStream>& out_stream);

    plat::HRESULT Read(void* out_pBuffer, uint32_t in_nBytes, uint32_t* out_pnRead) override;
    plat::HRESULT Write(const void* in_pBuffer, uint32_t in_nBytes,
                        uint32_t* out_pnWritten) override;
    plat::HRESULT Seek(int64_t in_nMove, ESeekOrigin in_origin, uint64_t* out_pnPosition) override;
    plat::HRESULT GetSize(uint64_t* out_pnSize) override;
    plat::HRESULT Clone(plat::CCountedRef<IByteStream>& out_clone) override;

    // The largest stream: 2^31 - 1 bytes.
    static constexpr uint64_t kMaxSize = 0x7FFFFFFF;

  private:
    template <class T, class... Args>
    friend plat::CCountedRef<T> MakeComponent(Args&&...);
    CMemoryStream(std::shared_ptr<std::vector<uint8_t>> in_bytes, uint64_t in_nPosition)
        : m_bytes(std::move(in_bytes)), m_nPosition(in_nPosition) {}

    std::shared_ptr<std::vector<uint8_t>> m_bytes;
    uint64_t m_nPosition;
};
