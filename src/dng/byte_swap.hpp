#pragma once

#include <bit>
#include <cstdint>

namespace dng {

static_assert(std::endian::native == std::endian::little, "samples are kept in little-endian host order");

// Exchanges the two bytes of each 16-bit sample that has a byte in the
// byte range [begin, begin + length) of `samples`, in place. A sample cut
// by either end of the range is swapped once all its bytes are there:
// callers hand the buffer over in consecutive ranges.
void swap_bytes_16_range(uint16_t* samples, uint64_t begin, uint64_t length);

// Copies n 16-bit samples from `src` (big-endian bytes) to `dst` (host
// order), exchanging the bytes of each.
void copy_swapped_16(uint16_t* dst, const uint8_t* src, uint64_t n);

}  // namespace dng
