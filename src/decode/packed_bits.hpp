// Samples of 1 to 16 bits packed without padding between them, as TIFF
// stores uncompressed BitsPerSample values that are not whole bytes (and DNG
// uses for 10, 12 and 14 bits). The caller chooses where the rows start: a
// TIFF row begins on a byte boundary, so a chunk is unpacked row by row when
// its row length in bits is not a multiple of 8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng {

// Unpacks `count` samples of `bits` bits (1..16) from `src`, most significant
// bit first (TIFF FillOrder 1): sample i occupies bits i * bits to
// (i + 1) * bits - 1 of the stream, counted from the top bit of byte 0.
// Unused bits after the last sample are ignored. Throws std::runtime_error
// when `src_bytes` holds fewer than ceil(count * bits / 8) bytes, and
// std::invalid_argument for `bits` outside 1..16.
void unpack_msb_first(const uint8_t* src, size_t src_bytes, unsigned bits, uint16_t* dst, size_t count);

}  // namespace dng
