/*
 * Each output sample is traced back through its plane's lens model to a fractional source
 * position, and the four samples around that position are blended. The warp function turns the
 * position into one cell per axis, which names two neighbours and a fraction, so the blend itself
 * needs no bounds checks. Rows are independent of one another, which lets them run on several
 * threads.
 */
#include "develop/warp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "develop/parallel_rows.hpp"

namespace dng::develop {
namespace {

// A position along an axis of `size` samples: the samples on either side
// and the fraction between them, the edges extended.
struct Cell {
    size_t i0;
    size_t i1;
    float f;
};

// The size must be at least 1, since size - 1 would wrap on zero; the caller returns early for
// empty images.
inline Cell cell_of(double pos, size_t size) {
    // A NaN reads the first sample; infinities clamp to the edges.
    pos = std::isnan(pos) ? 0.0 : std::clamp(pos, 0.0, static_cast<double>(size - 1));
    const auto whole = static_cast<size_t>(pos);
    // Stopping i0 at size - 2 keeps i1 a real neighbour at the far edge: with 5 samples, position
    // 4.0 gives i0 = 3, i1 = 4 and f = 1. A single sample gives 0, 0 and f = 0.
    const size_t i0 = std::min(whole, size > 1 ? size - 2 : 0);
    return {i0, std::min(i0 + 1, size - 1), static_cast<float>(pos - static_cast<double>(i0))};
}

}  // namespace

// The two buffers must not overlap, because an output row may read source rows that another
// thread's output would already have replaced.
void warp_rectilinear(const float* src, size_t height, size_t width, const std::vector<RectilinearModel>& models,
                      const OpticalCentre& centre, float* out, unsigned threads) {
    const size_t planes = models.size();
    if (height == 0 || width == 0 || planes == 0) return;
    const double xc = centre.xc;
    const double yc = centre.yc;
    const double m = centre.m;
    parallel_rows(height, threads, [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            const double dy = (static_cast<double>(y) - yc) / m;
            float* dst = out + y * width * planes;
            for (size_t p = 0; p < planes; ++p) {
                const RectilinearModel& k = models[p];
                for (size_t x = 0; x < width; ++x) {
                    const double dx = (static_cast<double>(x) - xc) / m;
                    const double r2 = dx * dx + dy * dy;
                    const double f = k.kr[0] + r2 * (k.kr[1] + r2 * (k.kr[2] + r2 * k.kr[3]));
                    const double sx = dx * f + k.kt[0] * 2.0 * dx * dy + k.kt[1] * (r2 + 2.0 * dx * dx);
                    const double sy = dy * f + k.kt[1] * 2.0 * dx * dy + k.kt[0] * (r2 + 2.0 * dy * dy);
                    // Offsets are scaled back by m to pixels. With xc = 2 and m = 4, x = 4 has dx
                    // = 0.5; a purely radial factor of 1.1 then reads column 2 + 4 * 0.55 = 4.2.
                    const Cell cy = cell_of(yc + m * sy, height);
                    const Cell cx = cell_of(xc + m * sx, width);
                    const auto at = [&](size_t row, size_t col) { return src[(row * width + col) * planes + p]; };
                    const float top = at(cy.i0, cx.i0) * (1.0F - cx.f) + at(cy.i0, cx.i1) * cx.f;
                    const float bottom = at(cy.i1, cx.i0) * (1.0F - cx.f) + at(cy.i1, cx.i1) * cx.f;
                    dst[x * planes + p] = top * (1.0F - cy.f) + bottom * cy.f;
                }
            }
        }
    });
}

}  // namespace dng::develop
