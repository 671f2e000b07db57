// Overflow-checked size of a raw image buffer.
#pragma once

#include <cstdint>
#include <string>
#include <stdexcept>

namespace dng {

// Number of samples of a width x height image with `samples` per pixel.
// Throws when the buffer's size in bytes cannot be represented.
inline uint64_t checked_sample_count(uint64_t width, uint64_t height, uint64_t samples) {
    uint64_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || __builtin_mul_overflow(n, samples, &n) ||
        n > (uint64_t{1} << 62)) {
        throw std::runtime_error("Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                                 " x " + std::to_string(samples) + " samples");
    }
    return n;
}

}  // namespace dng
