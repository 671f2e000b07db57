#include "dng/interleave.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dng {
namespace {

// For each stored position, the sensor position it holds: field f of a
// length-n axis holds the positions f, f + factor, ... and starts after the
// fields before it.
std::vector<uint64_t> sensor_positions(uint64_t n, uint32_t factor) {
    std::vector<uint64_t> order;
    order.reserve(n);
    for (uint64_t field = 0; field < std::min<uint64_t>(factor, n); ++field) {
        for (uint64_t i = field; i < n; i += factor) order.push_back(i);
    }
    return order;
}

}  // namespace

void undo_interleave(SampleStorage& storage, uint64_t height, uint64_t width, uint64_t samples_per_pixel,
                     uint32_t row_factor, uint32_t column_factor) {
    const uint64_t sample_size = sample_bytes(storage.type());
    const uint64_t pixel_bytes = samples_per_pixel * sample_size;
    const uint64_t row_bytes = width * pixel_bytes;
    const std::vector<uint64_t> rows = sensor_positions(height, row_factor);
    const std::vector<uint64_t> cols = sensor_positions(width, column_factor);
    const std::vector<uint8_t> stored(storage.bytes(), storage.bytes() + height * row_bytes);
    uint8_t* out = storage.bytes();
    for (uint64_t sr = 0; sr < height; ++sr) {
        const uint8_t* src = stored.data() + sr * row_bytes;
        uint8_t* dst = out + rows[sr] * row_bytes;
        for (uint64_t sc = 0; sc < width; ++sc)
            std::memcpy(dst + cols[sc] * pixel_bytes, src + sc * pixel_bytes, pixel_bytes);
    }
}

}  // namespace dng
