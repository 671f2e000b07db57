// Undoing the predictors of TIFF and DNG, one row at a time, on samples that
// are already decoded (inflated, and for integers in host byte order):
//   Predictor 2 (TIFF 6.0, horizontal differencing), and DNG's 34892
//     (HorizontalDifferenceX2) and 34893 (HorizontalDifferenceX4), which
//     difference each sample from the one 2 or 4 pixels to its left;
//   Predictor 3 (TIFF Technical Note 3, floating point), and DNG's 34894
//     (FloatingPointX2) and 34895 (FloatingPointX4), the same with a
//     distance of 2 or 4 pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng {

// Horizontal differencing over one row of `pixels` pixels of
// `samples_per_pixel` interleaved samples: sample s of pixel x (x >= step)
// becomes itself plus sample s of pixel x - step, modulo 2^(bits of the
// type); the first `step` pixels stay. Step 1 is Predictor 2, 2 and 4 are
// DNG's X2 and X4. Samples wider than the type's bits are not in use here:
// TIFF's 8-, 16- and 32-bit samples are held as such.
void undo_horizontal_difference(uint8_t* row, size_t pixels, unsigned samples_per_pixel, unsigned step);
void undo_horizontal_difference(uint16_t* row, size_t pixels, unsigned samples_per_pixel, unsigned step);
void undo_horizontal_difference(uint32_t* row, size_t pixels, unsigned samples_per_pixel, unsigned step);

// The floating-point predictor over one row of `pixels` pixels of
// `samples_per_pixel` samples of `bytes_per_sample` bytes (2, 3 or 4), the
// row's bytes as they were decompressed:
//  1. each byte from `step * samples_per_pixel` on gets the byte that many
//     before it added, modulo 256 (bytes, not samples, are differenced);
//  2. the bytes then hold byte planes: the most significant byte of every
//     sample of the row in sample order, then every sample's next byte, and
//     so on to the least significant bytes. They are put back together into
//     samples in place.
// The row ends up holding its samples in BIG-ENDIAN byte order, whatever the
// file's byte order: the caller converts them (float_convert.hpp) to host
// values. `scratch` holds pixels * samples_per_pixel * bytes_per_sample bytes
// and must not overlap `row`. Throws std::invalid_argument for a
// bytes_per_sample other than 2, 3 or 4.
void undo_floating_point_predictor(uint8_t* row, size_t pixels, unsigned samples_per_pixel, unsigned bytes_per_sample,
                                   unsigned step, uint8_t* scratch);

}  // namespace dng
