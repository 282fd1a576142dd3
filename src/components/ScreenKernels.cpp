/*
 * Compares samples with thresholds and packs the results into bits, the first pixel in the most
 * significant bit, set when the sample is strictly greater. The scalar version works for any
 * count; the SSE2 versions take 16 pixels at a time and leave the rest to it. ActiveScreenKernel
 * picks a kernel on first use and keeps it in one atomic pointer, which
 * ForceScreenKernelForTesting can replace. All kernels must give identical bits, since the choice
 * depends on the processor.
 */
#include "components/ScreenKernels.h"

#include <atomic>
#include <cstring>

#if defined(TAVRIN_SCREEN_X86)
#include <emmintrin.h>
#endif

namespace {

template <class Sample>
Sample LoadSample(const uint8_t* in_p, size_t in_i) {
    Sample value;
    // Samples arrive as plain bytes that need not be aligned for 16-bit access, so they are copied
    // rather than read through a cast pointer. The value is taken in the machine's byte order.
    std::memcpy(&value, in_p + in_i * sizeof(Sample), sizeof(Sample));
    return value;
}

template <class Sample, class Threshold>
void ScreenScalar(const uint8_t* in_pSamples, const Threshold* in_pThresholds, size_t in_n,
                  uint8_t* out_pBits) {
    for (size_t x = 0; x < in_n; x += 8) {
        // The last byte may cover fewer than 8 pixels, and its unused low bits are written as 0.
        // Ten pixels fill one byte and then bits 7 and 6 of the next.
        const size_t count = in_n - x < 8 ? in_n - x : 8;
        unsigned bits = 0;
        for (size_t i = 0; i < count; ++i) {
            const bool inked = LoadSample<Sample>(in_pSamples, x + i) > in_pThresholds[x + i];
            bits |= static_cast<unsigned>(inked) << (7 - i);
        }
        out_pBits[x / 8] = static_cast<uint8_t>(bits);
    }
}

constexpr SScreenKernel kScalar{EScreenKernel::Scalar, ScreenScalar8, ScreenScalar16};
#if defined(TAVRIN_SCREEN_X86)
constexpr SScreenKernel kSse2{EScreenKernel::Sse2, ScreenSse2_8, ScreenSse2_16};
constexpr SScreenKernel kAvx2{EScreenKernel::Avx2, ScreenAvx2_8, ScreenAvx2_16};

// For a mask whose bit i tells that pixel i is NOT inked: the output byte of those 8 pixels.
constexpr auto kInkedMsbFirst = [] {
    struct STable {
        uint8_t bits[256];
    } table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned out = 0;
        // Inverts the mask and reverses its bit order in one step: 0xFE, where only pixel 0 is
        // inked, becomes 0x80, and 0xFF becomes 0.
        for (unsigned i = 0; i < 8; ++i)
            out |= ((~v >> i) & 1u) << (7 - i);
        table.bits[v] = static_cast<uint8_t>(out);
    }
    return table;
}();

// Writes the bytes of 16 pixels from a 16-bit "not inked" mask.
inline void StoreNotInked16(unsigned in_mask, uint8_t* out_pBits) {
    // Mask bit 0 belongs to the leftmost pixel, so the low byte is written first.
    out_pBits[0] = kInkedMsbFirst.bits[in_mask & 0xFF];
    out_pBits[1] = kInkedMsbFirst.bits[(in_mask >> 8) & 0xFF];
}
#endif

const SScreenKernel* Best() {
#if defined(TAVRIN_SCREEN_X86)
    if (IsScreenKernelAvailable(EScreenKernel::Avx2))
        return &kAvx2;
    // SSE2 needs no check, as IsScreenKernelAvailable reports it present in every build with this
    // branch.
    return &kSse2;
#else
    return &kScalar;
#endif
}

// Null until the first kernel is chosen. Otherwise it points at one of the constants above, which
// live as long as the program.
std::atomic<const SScreenKernel*> g_pActiveKernel{nullptr};

}  // namespace

void ScreenScalar8(const uint8_t* in_pSamples, const uint8_t* in_pThresholds, size_t in_n,
                   uint8_t* out_pBits) {
    ScreenScalar<uint8_t>(in_pSamples, in_pThresholds, in_n, out_pBits);
}

void ScreenScalar16(const uint8_t* in_pSamples, const uint16_t* in_pThresholds, size_t in_n,
                    uint8_t* out_pBits) {
    ScreenScalar<uint16_t>(in_pSamples, in_pThresholds, in_n, out_pBits);
}

#if defined(TAVRIN_SCREEN_X86)
// A pixel is not inked when its sample minus its threshold saturates to 0.
void ScreenSse2_8(const uint8_t* in_pSamples, const uint8_t* in_pThresholds, size_t in_n,
                  uint8_t* out_pBits) {
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 16 <= in_n; x += 16) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_pSamples + x));
        const __m128i thresholds =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_pThresholds + x));
        // Sample 120 against threshold 100 leaves 20, so the pixel is inked; 100 against 100 or 90
        // against 100 leaves 0, so it is not. This stands in for an unsigned greater-than, which
        // SSE2 lacks for bytes.
        const __m128i notInked = _mm_cmpeq_epi8(_mm_subs_epu8(samples, thresholds), zero);
        StoreNotInked16(static_cast<unsigned>(_mm_movemask_epi8(notInked)), out_pBits + x / 8);
    }
    // Handles the last 0 to 15 pixels. Here x is a multiple of 16, so x / 8 is the next unwritten
    // byte.
    ScreenScalar8(in_pSamples + x, in_pThresholds + x, in_n - x, out_pBits + x / 8);
}

void ScreenSse2_16(const uint8_t* in_pSamples, const uint16_t* in_pThresholds, size_t in_n,
                   uint8_t* out_pBits) {
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 16 <= in_n; x += 16) {
        // Samples are addressed in bytes, hence 2 * x, while the threshold pointer already counts
        // 16-bit entries.
        const auto* samples = reinterpret_cast<const __m128i*>(in_pSamples + 2 * x);
        const auto* thresholds = reinterpret_cast<const __m128i*>(in_pThresholds + x);
        const __m128i low = _mm_cmpeq_epi16(
            _mm_subs_epu16(_mm_loadu_si128(samples), _mm_loadu_si128(thresholds)), zero);
        const __m128i high = _mm_cmpeq_epi16(
            _mm_subs_epu16(_mm_loadu_si128(samples + 1), _mm_loadu_si128(thresholds + 1)), zero);
        // Signed saturation keeps the masks intact: 0xFFFF is -1 and becomes 0xFF, and 0 stays 0.
        // The low half goes first to keep the pixel order.
        const __m128i notInked = _mm_packs_epi16(low, high);
        StoreNotInked16(static_cast<unsigned>(_mm_movemask_epi8(notInked)), out_pBits + x / 8);
    }
    ScreenScalar16(in_pSamples + 2 * x, in_pThresholds + x, in_n - x, out_pBits + x / 8);
}
#endif

const SScreenKernel& ActiveScreenKernel() {
    const SScreenKernel* kernel = g_pActiveKernel.load(std::memory_order_acquire);
    if (!kernel) {
        kernel = Best();
        const SScreenKernel* expected = nullptr;
        // If another thread has stored a kernel meanwhile, the exchange fails and loads that one
        // into expected. Using it keeps the threads in agreement and does not overwrite a forced
        // choice.
        if (!g_pActiveKernel.compare_exchange_strong(expected, kernel, std::memory_order_acq_rel))
            kernel = expected;
    }
    return *kernel;
}

bool IsScreenKernelAvailable(EScreenKernel in_kind) {
    switch (in_kind) {
        case EScreenKernel::Scalar:
            return true;
#if defined(TAVRIN_SCREEN_X86)
        case EScreenKernel::Sse2:
            return true;
        case EScreenKernel::Avx2:
            // Asks the processor at run time, so one build serves machines with and without AVX2.
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

// An empty kind returns to the automatic choice. An unavailable kind gives false and leaves the
// active kernel in place.
bool ForceScreenKernelForTesting(std::optional<EScreenKernel> in_kind) {
    if (!in_kind) {
        g_pActiveKernel.store(Best(), std::memory_order_release);
        return true;
    }
    if (!IsScreenKernelAvailable(*in_kind))
        return false;
    const SScreenKernel* kernel = &kScalar;
#if defined(TAVRIN_SCREEN_X86)
    if (*in_kind == EScreenKernel::Sse2)
        kernel = &kSse2;
    else if (*in_kind == EScreenKernel::Avx2)
        kernel = &kAvx2;
#endif
    // CHalftoneScreen fetches the kernel once per row, so a row already being screened finishes
    // with the old one.
    g_pActiveKernel.store(kernel, std::memory_order_release);
    return true;
}
