// Size checks for the raw image buffer, made before it is allocated.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "dng/limits.hpp"
#include "platform/intrinsics.hpp"

namespace dng {

inline std::string describe_dims(uint64_t width, uint64_t height, uint64_t samples) {
    return std::to_string(width) + " x " + std::to_string(height) + " x " + std::to_string(samples) + " samples";
}

// Number of samples of a width x height image with `samples` per pixel;
// refuses a buffer whose size cannot be represented.
inline uint64_t checked_sample_count(uint64_t width, uint64_t height, uint64_t samples) {
    uint64_t n = 0;
    if (platform::multiply_overflows(width, height, &n) || platform::multiply_overflows(n, samples, &n) ||
        n > limits::kMaxSamples) {
        throw std::runtime_error("Image too large: " + describe_dims(width, height, samples));
    }
    return n;
}

// Whether an image of n samples is far larger than anything a file of
// `file_size` bytes can describe (see limits.hpp).
inline bool too_large_for_file(uint64_t n, uint64_t file_size) {
    return n > limits::kImageSlackSamples && (n - limits::kImageSlackSamples) / limits::kSamplesPerFileByte > file_size;
}

// The lossless JPEG decode budget of an image of n samples (see limits.hpp).
inline uint64_t ljpeg_decode_budget(uint64_t n, uint64_t file_size) {
    return limits::kDecodePerImageSample * n + limits::kDecodePerFileByte * file_size + limits::kDecodeSlack;
}

[[noreturn]] inline void throw_too_large_for_file(uint64_t width, uint64_t height, uint64_t samples,
                                                  uint64_t file_size) {
    throw std::runtime_error("Image too large for its file: " + describe_dims(width, height, samples) + " in " +
                             std::to_string(file_size) + " bytes");
}

}  // namespace dng
