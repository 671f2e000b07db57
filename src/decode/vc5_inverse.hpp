// The inverse of one VC-5 wavelet level: four bands of w x h coefficients
// (LL, LH, HL, HH) give the next level's lowpass band, or the channel, of
// 2w (or 2w - 1) x 2h (or 2h - 1) values. Each pair of output rows depends
// on at most three rows of each band, so ranges of row pairs can be
// inverted independently, on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng::vc5 {

struct LevelBands {
    const int16_t* ll = nullptr;  // each width x height, row after row
    const int16_t* lh = nullptr;  // horizontal highpass, vertical lowpass
    const int16_t* hl = nullptr;  // horizontal lowpass, vertical highpass
    const int16_t* hh = nullptr;
    uint32_t width = 0;  // at least 3
    uint32_t height = 0;
};

struct Plane {
    int16_t* data = nullptr;
    size_t stride = 0;  // values from one row to the next
    uint32_t width = 0;
    uint32_t height = 0;
};

// Writes output rows [2 * first_pair, 2 * end_pair) (those inside
// out.height) of the inverse of `bands`, whose level has prescale shift
// `prescale` (0 or 2). out's size must be 2w or 2w - 1 by 2h or 2h - 1.
void invert_rows(const LevelBands& bands, unsigned prescale, const Plane& out, uint32_t first_pair, uint32_t end_pair);

}  // namespace dng::vc5
