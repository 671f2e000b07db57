// The inverse of one VC-5 wavelet level: four bands of w x h coefficients
// (LL, LH, HL, HH) give the next level's lowpass band, or the channel, of
// 2w (or 2w - 1) x 2h (or 2h - 1) values. Each pair of output rows depends
// on at most three rows of each band, so ranges of rows can be inverted
// independently, on different threads, from only the LL rows they need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng::vc5 {

struct LevelBands {
    const int16_t* ll = nullptr;  // LL rows from ll_first_row on, `width` apart
    uint32_t ll_first_row = 0;
    const int16_t* lh = nullptr;  // whole bands, width x height, row after row:
                                  // horizontal highpass, vertical lowpass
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

struct RowRange {
    uint32_t begin = 0;
    uint32_t end = 0;
};

// The LL rows (of a band `height` rows high, at least 3) that output rows
// [first_row, end_row) depend on.
RowRange lowpass_rows_needed(uint32_t height, uint32_t first_row, uint32_t end_row);

// Writes output rows [first_row, end_row) (those inside out.height) of the
// inverse of `bands`, whose level has prescale shift `prescale` (0 or 2);
// out.data is output row first_row. The LL rows of lowpass_rows_needed must
// be there. out's size must be 2w or 2w - 1 by 2h or 2h - 1.
void invert_rows(const LevelBands& bands, unsigned prescale, const Plane& out, uint32_t first_row, uint32_t end_row);

}  // namespace dng::vc5
