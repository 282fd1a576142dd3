// The screening kernels: one stretch of a plane row against a stretch of thresholds. Pixel i
// is inked (bit 1) when its sample is greater than threshold i; bits go MSB-first, eight
// pixels a byte, the pad bits of a last partial byte are 0. A kernel reads exactly n samples
// and n thresholds and writes exactly (n + 7) / 8 bytes.
//
// Three kernels give the same bits: a scalar one for every machine, SSE2 (the x86-64
// baseline) and AVX2, chosen at run time when the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

enum class EScreenKernel { Scalar, Sse2, Avx2 };

struct SScreenKernel {
    EScreenKernel kind;
    // 8-bit samples.
    void (*pScreen8)(const uint8_t* in_pSamples, const uint8_t* in_pThresholds, size_t in_n,
                     uint8_t* out_pBits);
    // 16-bit samples in the machine's byte order, at any address.
    void (*pScreen16)(const uint8_t* in_pSamples, const uint16_t* in_pThresholds, size_t in_n,
                      uint8_t* out_pBits);
};

// The kernel in use: the best this machine runs, or the one a test forced.
const SScreenKernel& ActiveScreenKernel();
bool IsScreenKernelAvailable(EScreenKernel in_kind);
// Test hook: uses `in_kind` from now on (false, and no change, when this machine cannot run
// it); nullopt: the best one again.
bool ForceScreenKernelForTesting(std::optional<EScreenKernel> in_kind);

// The scalar kernels, also used for the last pixels of the vector ones.
void ScreenScalar8(const uint8_t* in_pSamples, const uint8_t* in_pThresholds, size_t in_n,
                   uint8_t* out_pBits);
void ScreenScalar16(const uint8_t* in_pSamples, const uint16_t* in_pThresholds, size_t in_n,
                    uint8_t* out_pBits);

#if defined(__x86_64__) || defined(_M_X64)
#define TAVRIN_SCREEN_X86 1
void ScreenSse2_8(const uint8_t* in_pSamples, const uint8_t* in_pThresholds, size_t in_n,
                  uint8_t* out_pBits);
void ScreenSse2_16(const uint8_t* in_pSamples, const uint16_t* in_pThresholds, size_t in_n,
                   uint8_t* out_pBits);
void ScreenAvx2_8(const uint8_t* in_pSamples, const uint8_t* in_pThresholds, size_t in_n,
                  uint8_t* out_pBits);
void ScreenAvx2_16(const uint8_t* in_pSamples, const uint16_t* in_pThresholds, size_t in_n,
                   uint8_t* out_pBits);
#endif
