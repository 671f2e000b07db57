// GainMap (DNG opcode 9): one plane of an area of a (height, width, planes)
// float image multiplied by a map of gains interpolated bilinearly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng::develop {

// Rows (or columns) first, first + step, ... of an image: `count` of them.
struct Lines {
    size_t first = 0;
    size_t count = 0;
    size_t step = 1;
};

// The map interpolated across, for each of its rows: `across` holds
// map_rows x cols.count gains, row r being the map's row r at every column
// of the area. For the area's row i, the gain is
// across[above[i]] * (1 - fraction[i]) + across[below[i]] * fraction[i]
// (float arithmetic, in that order); the caller has checked that above and
// below index rows of `across` and that the area lies in the image.
struct GainRows {
    const float* across = nullptr;
    const int64_t* above = nullptr;
    const int64_t* below = nullptr;
    const float* fraction = nullptr;
};

// Rows on at most `threads` threads (0: every usable CPU).
void apply_gain_map(float* image, size_t width, size_t planes, size_t plane, const Lines& rows, const Lines& cols,
                    const GainRows& map, unsigned threads = 0);

}  // namespace dng::develop
