// Size checks for the raw image buffer, made before it is allocated.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dng {

inline std::string describe_dims(uint64_t width, uint64_t height, uint64_t samples) {
    return std::to_string(width) + " x " + std::to_string(height) + " x " + std::to_string(samples) + " samples";
}

// Number of samples of a width x height image with `samples` per pixel;
// refuses a buffer whose size cannot be represented.
inline uint64_t checked_sample_count(uint64_t width, uint64_t height, uint64_t samples) {
    uint64_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || __builtin_mul_overflow(n, samples, &n) ||
        n > (uint64_t{1} << 62)) {
        throw std::runtime_error("Image too large: " + describe_dims(width, height, samples));
    }
    return n;
}

// Whether an image of n samples is far larger than anything a file of
// `file_size` bytes can describe: uncompressed data needs two bytes a
// sample and lossless JPEG at least one bit, so a real file never comes
// near 16 samples per byte.
inline bool too_large_for_file(uint64_t n, uint64_t file_size) {
    constexpr uint64_t kSlack = uint64_t{1} << 24;
    return n > kSlack && (n - kSlack) / 16 > file_size;
}

[[noreturn]] inline void throw_too_large_for_file(uint64_t width, uint64_t height, uint64_t samples,
                                                  uint64_t file_size) {
    throw std::runtime_error("Image too large for its file: " + describe_dims(width, height, samples) + " in " +
                             std::to_string(file_size) + " bytes");
}

}  // namespace dng
