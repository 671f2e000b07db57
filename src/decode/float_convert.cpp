/*
 * Unpacks big- or little-endian samples of 2, 3 or 4 bytes into floats. Each bit pattern is put
 * together from single bytes by shifts, so `src` needs no alignment. Half and fp24 patterns then
 * go through the header's widening, while 32-bit ones are reinterpreted as they are.
 */
#include "decode/float_convert.hpp"

#include <bit>

namespace dng {

void be_half_to_float(const uint8_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 2) dst[i] = half_to_float(static_cast<uint16_t>((src[0] << 8) | src[1]));
}

void be_fp24_to_float(const uint8_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 3) {
        // Bytes 3F 00 00 make 0x3F0000: exponent 63 equals the bias, so the value is 1.0.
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
        // The last byte is the most significant: 00 00 80 3F makes 0x3F800000, which is 1.0.
        const uint32_t v = (uint32_t{src[3]} << 24) | (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
        dst[i] = std::bit_cast<float>(v);
    }
}

}  // namespace dng
