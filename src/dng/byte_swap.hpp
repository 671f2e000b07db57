#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dng {

static_assert(std::endian::native == std::endian::little, "samples are kept in little-endian host order");

// Exchanges the two bytes of each 16-bit sample that has a byte in
// [begin, begin + length) of the sample buffer `bytes`, in place. A sample
// cut by either end of the range is swapped once all its bytes are there:
// callers hand the buffer over in consecutive ranges.
inline void swap_bytes_16_range(uint8_t* bytes, uint64_t begin, uint64_t length) {
    uint64_t i = begin & ~uint64_t{1};
    const uint64_t end = (begin + length) & ~uint64_t{1};
    for (; i < end; i += 2) {
        uint16_t v;
        std::memcpy(&v, bytes + i, 2);
        v = static_cast<uint16_t>((v << 8) | (v >> 8));
        std::memcpy(bytes + i, &v, 2);
    }
}

}  // namespace dng
