// WarpRectilinear (DNG opcode 1): each plane of a (height, width, planes)
// float image resampled through a radial and tangential lens model.
#pragma once

#include <cstddef>
#include <vector>

namespace dng::develop {

// One plane's model, in the opcode's terms: for a pixel at offset (dx, dy)
// from the optical centre, in units of the distance from it to the farthest
// corner pixel, r2 = dx^2 + dy^2 and f = kr0 + kr1 r2 + kr2 r2^2 + kr3 r2^3;
// the sample is read at
//   x = xc + m (dx f + 2 kt0 dx dy + kt1 (r2 + 2 dx^2)),
//   y = yc + m (dy f + 2 kt1 dx dy + kt0 (r2 + 2 dy^2)).
struct RectilinearModel {
    double kr[4] = {1.0, 0.0, 0.0, 0.0};
    double kt[2] = {0.0, 0.0};
};

// The optical centre in pixels and m, the distance from it to the farthest
// corner pixel (the caller's, so that every plane shares them).
struct OpticalCentre {
    double xc = 0.0;
    double yc = 0.0;
    double m = 1.0;
};

// `src` warped into `out` (both height x width x planes, which
// models.size() equals), each sample read bilinearly with the edges
// extended; a NaN position (from NaN or infinite parameters) reads the
// first sample of its axis.
// Rows on at most `threads` threads (0: every usable CPU).
void warp_rectilinear(const float* src, size_t height, size_t width, const std::vector<RectilinearModel>& models,
                      const OpticalCentre& centre, float* out, unsigned threads = 0);

}  // namespace dng::develop
