// The AVX2 screening kernels. Only these functions are compiled for AVX2; they run only on a
// processor that has it (ActiveScreenKernel).
#include "components/ScreenKernels.h"

#if defined(TAVRIN_SCREEN_X86)
#include <immintrin.h>

#include <cstring>

namespace {

// Reverses the bytes of every 8-byte group, so that movemask gives MSB-first bytes.
__attribute__((target("avx2"))) inline __m256i MsbFirstOrder() {
    return _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                            1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
}

// 32 "not inked" bytes (0xFF or 0) in pixel order to the 4 output bytes.
__attribute__((target("avx2"))) inline void StoreInked32(__m256i in_notInked, __m256i in_order,
                                                         uint8_t* out_pBits) {
    const uint32_t inked =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(in_notInked, in_order)));
    std::memcpy(out_pBits, &inked, sizeof inked);
}

}  // namespace

__attribute__((target("avx2"))) void ScreenAvx2_8(const uint8_t* in_pSamples,
                                                  const uint8_t* in_pThresholds, size_t in_n,
                                                  uint8_t* out_pBits) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i order = MsbFirstOrder();
    size_t x = 0;
    for (; x + 32 <= in_n; x += 32) {
        const __m256i samples =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_pSamples + x));
        const __m256i thresholds =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_pThresholds + x));
        const __m256i notInked = _mm256_cmpeq_epi8(_mm256_subs_epu8(samples, thresholds), zero);
        StoreInked32(notInked, order, out_pBits + x / 8);
    }
    ScreenScalar8(in_pSamples + x, in_pThresholds + x, in_n - x, out_pBits + x / 8);
}

__attribute__((target("avx2"))) void ScreenAvx2_16(const uint8_t* in_pSamples,
                                                   const uint16_t* in_pThresholds, size_t in_n,
                                                   uint8_t* out_pBits) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i order = MsbFirstOrder();
    size_t x = 0;
    for (; x + 32 <= in_n; x += 32) {
        const auto* samples = reinterpret_cast<const __m256i*>(in_pSamples + 2 * x);
        const auto* thresholds = reinterpret_cast<const __m256i*>(in_pThresholds + x);
        const __m256i low = _mm256_cmpeq_epi16(
            _mm256_subs_epu16(_mm256_loadu_si256(samples), _mm256_loadu_si256(thresholds)), zero);
        const __m256i high = _mm256_cmpeq_epi16(
            _mm256_subs_epu16(_mm256_loadu_si256(samples + 1), _mm256_loadu_si256(thresholds + 1)),
            zero);
        // The pack works per 128-bit lane; the permute puts pixels 0-15 before 16-31 again.
        const __m256i notInked =
            _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), _MM_SHUFFLE(3, 1, 2, 0));
        StoreInked32(notInked, order, out_pBits + x / 8);
    }
    ScreenScalar16(in_pSamples + 2 * x, in_pThresholds + x, in_n - x, out_pBits + x / 8);
}
#endif
