// Floating-point sample formats of DNG (SampleFormat 3) converted to IEEE
// binary32: 16-bit (IEEE binary16), 24-bit (DNG's own) and 32-bit samples.
// Every value of the smaller formats is exactly a binary32 value, so the
// conversions are exact, subnormals, infinities and NaN payloads included.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace dng {

namespace float_bits {
constexpr uint32_t kF32MantissaBits = 23;
constexpr uint32_t kF32Bias = 127;
constexpr uint32_t kF32ExponentAllOnes = 0xFF;

// A binary32 from a source format of 1 sign bit, kExponentBits exponent bits
// with bias kBias (all zeros: zero or subnormal; all ones: infinity or NaN)
// and kMantissaBits fraction bits, in the low bits of `bits`.
template <uint32_t kExponentBits, uint32_t kMantissaBits, uint32_t kBias>
constexpr float widen(uint32_t bits) {
    static_assert(kMantissaBits <= kF32MantissaBits && kBias < kF32Bias);
    constexpr uint32_t kExponentMax = (1u << kExponentBits) - 1;
    constexpr uint32_t kMantissaMask = (1u << kMantissaBits) - 1;
    constexpr uint32_t kShift = kF32MantissaBits - kMantissaBits;
    const uint32_t sign = ((bits >> (kExponentBits + kMantissaBits)) & 1u) << 31;
    int32_t exponent = static_cast<int32_t>((bits >> kMantissaBits) & kExponentMax);
    uint32_t mantissa = bits & kMantissaMask;
    if (exponent == static_cast<int32_t>(kExponentMax)) {
        return std::bit_cast<float>(sign | (kF32ExponentAllOnes << kF32MantissaBits) | (mantissa << kShift));
    }
    if (exponent == 0) {
        if (mantissa == 0) return std::bit_cast<float>(sign);
        // A subnormal: normalise it, one exponent step per shift. The
        // result is a normal binary32 (the source's smallest subnormal,
        // 2^(1 - kBias - kMantissaBits), is far above 2^-126).
        exponent = 1;
        while ((mantissa & (1u << kMantissaBits)) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= kMantissaMask;
    }
    const auto biased = static_cast<uint32_t>(exponent + static_cast<int32_t>(kF32Bias - kBias));
    return std::bit_cast<float>(sign | (biased << kF32MantissaBits) | (mantissa << kShift));
}
}  // namespace float_bits

// IEEE binary16: 1 sign bit, 5 exponent bits (bias 15), 10 fraction bits.
constexpr float half_to_float(uint16_t bits) { return float_bits::widen<5, 10, 15>(bits); }

// DNG's 24-bit float: 1 sign bit, 7 exponent bits (bias 63), 16 fraction
// bits, in the low 24 bits of `bits` (the rest are ignored).
constexpr float fp24_to_float(uint32_t bits) { return float_bits::widen<7, 16, 63>(bits & 0xFFFFFFu); }

// Converts n values stored one after the other in `src`, big-endian (be_)
// or little-endian (le_), to `dst`: 2 bytes each for half, 3 for fp24, 4 for
// f32 (copied bit for bit, NaN payloads and all).
void be_half_to_float(const uint8_t* src, float* dst, size_t n);
void be_fp24_to_float(const uint8_t* src, float* dst, size_t n);
void be_f32_to_float(const uint8_t* src, float* dst, size_t n);
void le_half_to_float(const uint8_t* src, float* dst, size_t n);
void le_fp24_to_float(const uint8_t* src, float* dst, size_t n);
void le_f32_to_float(const uint8_t* src, float* dst, size_t n);

}  // namespace dng
