/*
 * Reverses the bytes of 16-bit samples, either in place over a byte range or while copying from a
 * byte buffer. Both public functions ask for the CPU's features at run time and pick one of two
 * builds of the same loop, so the results are identical.
 */
#include "dng/byte_swap.hpp"

#include <cstring>

#include "decode/cpu_features.hpp"
#include "platform/intrinsics.hpp"

namespace dng {
namespace {

// One loop, compiled twice: the compiler vectorises it for each target.
DNG_ALWAYS_INLINE inline void swap_samples(uint16_t* samples, uint64_t first, uint64_t end) {
    for (uint64_t k = first; k < end; ++k) samples[k] = platform::byte_swap16(samples[k]);
}

void swap_samples_baseline(uint16_t* samples, uint64_t first, uint64_t end) { swap_samples(samples, first, end); }

// Reach this only after cpu_has_avx2() has returned true; other CPUs may fault on its
// instructions.
DNG_TARGET_AVX2 void swap_samples_avx2(uint16_t* samples, uint64_t first, uint64_t end) {
    swap_samples(samples, first, end);
}

DNG_ALWAYS_INLINE inline void copy_samples(uint16_t* dst, const uint8_t* src, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) {
        uint16_t v;
        // The source bytes need not be aligned for uint16_t, so each sample is loaded through
        // memcpy.
        std::memcpy(&v, src + 2 * k, 2);
        dst[k] = platform::byte_swap16(v);
    }
}

void copy_samples_baseline(uint16_t* dst, const uint8_t* src, uint64_t n) { copy_samples(dst, src, n); }

DNG_TARGET_AVX2 void copy_samples_avx2(uint16_t* dst, const uint8_t* src, uint64_t n) { copy_samples(dst, src, n); }

}  // namespace

void copy_swapped_16(uint16_t* dst, const uint8_t* src, uint64_t n) {
    if (cpu_has_avx2()) {
        copy_samples_avx2(dst, src, n);
    } else {
        copy_samples_baseline(dst, src, n);
    }
}

void swap_bytes_16_range(uint16_t* samples, uint64_t begin, uint64_t length) {
    // Both bounds round down, so a split sample belongs to the range that completes it: bytes [0,
    // 5) swap samples 0 and 1, then [5, 8) swap 2 and 3. Overlapping ranges could swap a sample
    // twice and so undo it.
    const uint64_t first = begin / 2;
    const uint64_t end = (begin + length) / 2;
    if (cpu_has_avx2()) {
        swap_samples_avx2(samples, first, end);
    } else {
        swap_samples_baseline(samples, first, end);
    }
}

}  // namespace dng
