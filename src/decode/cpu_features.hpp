// Processor features that the hot loops are also compiled for. Builds keep
// the baseline instruction set and pick a variant at run time:
// - BMI2 for the Huffman loops, which shift by a variable count for every
//   code: with BMI2 those shifts are single instructions that leave the
//   flags alone, which lets two interleaved scans run side by side;
// - AVX2 for byte swaps, a byte shuffle of 32 bytes at a time.
#pragma once

namespace dng {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DNG_TARGET_BMI2 [[gnu::target("bmi2")]]
#define DNG_TARGET_AVX2 [[gnu::target("avx2")]]
inline bool cpu_has_bmi2() { return __builtin_cpu_supports("bmi2"); }
inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
#else
#define DNG_TARGET_BMI2
#define DNG_TARGET_AVX2
inline bool cpu_has_bmi2() { return false; }
inline bool cpu_has_avx2() { return false; }
#endif

}  // namespace dng
