#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>

namespace dng {

static_assert(std::endian::native == std::endian::little, "samples are kept in little-endian host order");

// Exchanges the two bytes of each of the n 16-bit values, in place.
inline void swap_bytes_16(uint16_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint16_t>((data[i] << 8) | (data[i] >> 8));
}

}  // namespace dng
