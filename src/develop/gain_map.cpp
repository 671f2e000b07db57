/*
 * Blends two rows of gains, already interpolated across, for each row of the area and multiplies
 * one plane of the image by them in place.
 */
#include "develop/gain_map.hpp"

#include "develop/parallel_rows.hpp"

namespace dng::develop {

void apply_gain_map(float* image, size_t width, size_t planes, size_t plane, const Lines& rows, const Lines& cols,
                    const GainRows& map, unsigned threads) {
    const size_t n = cols.count;
    parallel_rows(rows.count, threads, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float* above = map.across + static_cast<size_t>(map.above[i]) * n;
            const float* below = map.across + static_cast<size_t>(map.below[i]) * n;
            const float f = map.fraction[i];
            const float g = 1.0F - f;
            const size_t y = rows.first + i * rows.step;
            // Samples are interleaved by plane: with width 100, 3 planes, plane 1, y 2 and first
            // column 4, px starts at (200 + 4) * 3 + 1 = 613.
            float* px = image + (y * width + cols.first) * planes + plane;
            const size_t stride = cols.step * planes;
            for (size_t j = 0; j < n; ++j, px += stride) *px *= above[j] * g + below[j] * f;
        }
    });
}

}  // namespace dng::develop
