// Processor features that the hot loops are also compiled for. The
// Huffman loops shift by a variable count for every code; with BMI2 those
// shifts are single instructions that leave the flags alone, which lets two
// interleaved scans run side by side. Builds keep the baseline instruction
// set and pick the variant when the scan starts.
#pragma once

namespace dng {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DNG_TARGET_BMI2 [[gnu::target("bmi2")]]
inline bool cpu_has_bmi2() { return __builtin_cpu_supports("bmi2"); }
#else
#define DNG_TARGET_BMI2
inline bool cpu_has_bmi2() { return false; }
#endif

}  // namespace dng
