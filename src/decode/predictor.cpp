#include "decode/predictor.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace dng {
namespace {

// Adds to each element from `distance` on the one `distance` before it, in
// increasing order, so that each sum takes the already restored value.
// Unsigned arithmetic wraps modulo 2^(bits of T).
template <typename T>
void accumulate(T* values, size_t n, size_t distance) {
    for (size_t i = distance; i < n; ++i) values[i] = static_cast<T>(values[i] + values[i - distance]);
}

template <typename T>
void undo_difference(T* row, size_t pixels, unsigned samples_per_pixel, unsigned step) {
    const size_t distance = size_t{step} * samples_per_pixel;
    if (distance == 0) return;
    accumulate(row, pixels * samples_per_pixel, distance);
}

// Samples of kBytes bytes, big-endian, from kBytes planes of `samples`
// bytes each, the most significant plane first.
template <unsigned kBytes>
void interleave_planes(const uint8_t* planes, size_t samples, uint8_t* out) {
    for (size_t k = 0; k < samples; ++k) {
        for (unsigned b = 0; b < kBytes; ++b) out[k * kBytes + b] = planes[size_t{b} * samples + k];
    }
}

}  // namespace

void undo_horizontal_difference(uint8_t* row, size_t pixels, unsigned samples_per_pixel, unsigned step) {
    undo_difference(row, pixels, samples_per_pixel, step);
}

void undo_horizontal_difference(uint16_t* row, size_t pixels, unsigned samples_per_pixel, unsigned step) {
    undo_difference(row, pixels, samples_per_pixel, step);
}

void undo_horizontal_difference(uint32_t* row, size_t pixels, unsigned samples_per_pixel, unsigned step) {
    undo_difference(row, pixels, samples_per_pixel, step);
}

void undo_floating_point_predictor(uint8_t* row, size_t pixels, unsigned samples_per_pixel, unsigned bytes_per_sample,
                                   unsigned step, uint8_t* scratch) {
    if (bytes_per_sample < 2 || bytes_per_sample > 4) {
        throw std::invalid_argument("Floating-point predictor: bytes per sample must be 2, 3 or 4, not " +
                                    std::to_string(bytes_per_sample));
    }
    const size_t samples = pixels * samples_per_pixel;
    const size_t bytes = samples * bytes_per_sample;
    const size_t distance = size_t{step} * samples_per_pixel;
    if (distance != 0) accumulate(row, bytes, distance);
    if (bytes == 0) return;
    std::memcpy(scratch, row, bytes);
    switch (bytes_per_sample) {
        case 2: interleave_planes<2>(scratch, samples, row); return;
        case 3: interleave_planes<3>(scratch, samples, row); return;
        default: interleave_planes<4>(scratch, samples, row); return;
    }
}

}  // namespace dng
