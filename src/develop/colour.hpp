// The colour stages of the DNG render, on a (height, width, channels) float
// camera image with 1.0 = white: camera RGB to linear ProPhoto RGB through
// one matrix (white balance folded in), ProfileHueSatMap, ProfileGainTableMap,
// the exposure ramp, ProfileLookTable, the tone curve applied to RGB keeping
// hue, the output matrix and transfer curve. Every table is prepared by the
// caller (python/dng/_render.py); this file only runs them over the pixels.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "develop/render.hpp"

namespace dng::develop {

// A hue/saturation/value table: `deltas` holds (hue shift in degrees,
// saturation scale, value scale) for each (value, hue, saturation) division,
// saturation fastest. `srgb`: the value axis is sRGB-encoded.
struct HueSatTable {
    size_t hues = 0;
    size_t sats = 0;
    size_t vals = 0;
    std::vector<float> deltas;
    bool srgb = false;
    bool empty() const { return deltas.empty(); }
};

// A gain table map: points_v x points_h map positions of points_n gains
// each, over the whole camera image in relative coordinates.
struct GainTable {
    size_t points_v = 0;
    size_t points_h = 0;
    size_t points_n = 0;
    double spacing_v = 1.0;
    double spacing_h = 1.0;
    double origin_v = 0.0;
    double origin_h = 0.0;
    std::array<float, 5> weights{};  // R, G, B, min, max
    float gamma = 1.0F;
    float weight_scale = 1.0F;  // 2 ** (baseline exposure)
    std::vector<float> gains;
    bool empty() const { return gains.empty(); }
};

// Entries of the tone and output-curve tables: the curve at j / kCurveSteps,
// j = 0 .. kCurveSteps, and the last value once more.
inline constexpr size_t kCurveSteps = 4096;
inline constexpr size_t kCurveEntries = kCurveSteps + 2;

struct ColourPlan {
    bool monochrome = false;  // one channel, copied to R = G = B without a matrix
    std::array<float, 3> camera_white{1.0F, 1.0F, 1.0F};
    std::array<float, 9> to_prophoto{1, 0, 0, 0, 1, 0, 0, 0, 1};
    HueSatTable hue_sat;
    GainTable gain;
    float white = 1.0F;  // the exposure ramp's white and black
    float black = 0.0F;
    HueSatTable look;
    std::vector<float> tone;  // kCurveEntries values
    std::array<float, 9> to_output{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<float> encode;  // kCurveEntries values; empty: linear output
    Encoding encoding = Encoding::u8;
    // TIFF Orientation (1 to 8) of the output: the picture is written turned
    // as it is meant to be seen, (cols, rows, 3) for 5 to 8.
    int orientation = 1;
    unsigned threads = 0;  // at most this many threads (0: every usable CPU)
};

// `window` of the (height, width, channels) image `src` rendered into
// (rows, cols, 3) values of plan.encoding at `out` ((cols, rows, 3) for
// orientations 5 to 8). Any float in the image or
// the plan (NaN and infinities included) gives outputs in 0..1; the plan's
// sizes must fit its tables (at least 1 hue, 2 saturations, 1 value division;
// 1 x 1 x 1 gain points; kCurveEntries curve values) and white > black >= 0.
void render_colour(const float* src, size_t height, size_t width, size_t channels, const Window& window,
                   const ColourPlan& plan, void* out);

}  // namespace dng::develop
