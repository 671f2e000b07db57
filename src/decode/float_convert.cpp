#include "decode/float_convert.hpp"

#include <bit>

namespace dng {

// Landmarks of both formats: one, the largest finite value, the smallest
// normal and subnormal values, and signed zero.
static_assert(half_to_float(0x3C00) == 1.0f && half_to_float(0xC000) == -2.0f);
static_assert(half_to_float(0x7BFF) == 65504.0f && half_to_float(0x0400) == 0x1p-14f);
static_assert(half_to_float(0x0001) == 0x1p-24f && half_to_float(0x03FF) == 0x3FFp-24f);
static_assert(std::bit_cast<uint32_t>(half_to_float(0x8000)) == 0x80000000u);
static_assert(fp24_to_float(0x3F0000) == 1.0f && fp24_to_float(0xC00000) == -2.0f);
static_assert(fp24_to_float(0x7EFFFF) == 0x1.FFFFp63f && fp24_to_float(0x010000) == 0x1p-62f);
static_assert(fp24_to_float(0x000001) == 0x1p-78f && fp24_to_float(0x00FFFF) == 0xFFFFp-78f);

void be_half_to_float(const uint8_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 2) dst[i] = half_to_float(static_cast<uint16_t>((src[0] << 8) | src[1]));
}

void be_fp24_to_float(const uint8_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 3) {
        dst[i] = fp24_to_float((uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2]);
    }
}

void be_f32_to_float(const uint8_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 4) {
        const uint32_t v = (uint32_t{src[0]} << 24) | (uint32_t{src[1]} << 16) | (uint32_t{src[2]} << 8) | src[3];
        dst[i] = std::bit_cast<float>(v);
    }
}

void le_half_to_float(const uint8_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 2) dst[i] = half_to_float(static_cast<uint16_t>((src[1] << 8) | src[0]));
}

void le_fp24_to_float(const uint8_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 3) {
        dst[i] = fp24_to_float((uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0]);
    }
}

void le_f32_to_float(const uint8_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 4) {
        const uint32_t v = (uint32_t{src[3]} << 24) | (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
        dst[i] = std::bit_cast<float>(v);
    }
}

}  // namespace dng
