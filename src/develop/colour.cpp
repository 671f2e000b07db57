#include "develop/colour.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "decode/cpu_features.hpp"
#include "develop/parallel_rows.hpp"
#include "develop/quantise.hpp"
#include "platform/intrinsics.hpp"

namespace dng::develop {
namespace {

// std::max and std::min on values (a vectorised loop needs no addresses).
DNG_ALWAYS_INLINE inline float larger(float a, float b) { return a < b ? b : a; }
DNG_ALWAYS_INLINE inline float smaller(float a, float b) { return b < a ? b : a; }

// x limited to lo..hi; NaN gives lo (and a NaN hi leaves x above lo as it is).
DNG_ALWAYS_INLINE inline float pin(float x, float lo, float hi) { return smaller(larger(lo, x), hi); }

inline float srgb_encode(float x) {
    return x <= 0.0031308F ? 12.92F * x : 1.055F * std::pow(std::max(x, 0.0F), 1.0F / 2.4F) - 0.055F;
}

inline float srgb_decode(float y) {
    return y <= 0.04045F ? y / 12.92F : std::pow((std::max(y, 0.0F) + 0.055F) / 1.055F, 2.4F);
}

// A curve table (kCurveEntries values) at x in 0..1, linearly interpolated.
DNG_ALWAYS_INLINE inline float curve(const float* table, float x) {
    const float scaled = pin(x, 0.0F, 1.0F) * static_cast<float>(kCurveSteps);
    // An int index: a float-to-size_t conversion costs a branch on x86-64,
    // and a vectorised loop gathers with 32-bit indices.
    const int i = static_cast<int>(scaled);
    const float f = scaled - static_cast<float>(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

// The hexcone model: hue 0..6, saturation and value 0..1.
inline void rgb_to_hsv(const float rgb[3], float& h, float& s, float& v) {
    const float r = rgb[0];
    const float g = rgb[1];
    const float b = rgb[2];
    v = std::max(std::max(r, g), b);
    const float gap = v - std::min(std::min(r, g), b);
    if (!(gap > 0.0F)) {
        h = s = 0.0F;
        return;
    }
    if (r == v) {
        h = (g - b) / gap;
        if (h < 0.0F) h += 6.0F;
    } else if (g == v) {
        h = 2.0F + (b - r) / gap;
    } else {
        h = 4.0F + (r - g) / gap;
    }
    s = v > 0.0F ? gap / v : 0.0F;
}

inline void hsv_to_rgb(float h, float s, float v, float rgb[3]) {
    // Any finite hue, however far a table shifted it, taken modulo 6; a
    // non-finite one as 0.
    h = std::isfinite(h) ? std::fmod(h, 6.0F) : 0.0F;
    if (h < 0.0F) h += 6.0F;
    const int i = std::min(static_cast<int>(pin(std::floor(h), 0.0F, 5.0F)), 5);
    const float f = h - static_cast<float>(i);
    const float p = v * (1.0F - s);
    const float q = v * (1.0F - s * f);
    const float t = v * (1.0F - s * (1.0F - f));
    switch (i) {
        case 0: rgb[0] = v, rgb[1] = t, rgb[2] = p; break;
        case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
        case 2: rgb[0] = p, rgb[1] = v, rgb[2] = t; break;
        case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
        case 4: rgb[0] = t, rgb[1] = p, rgb[2] = v; break;
        default: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
    }
}

// The table's deltas at value division `vi`, bilinear in hue and saturation.
inline void hue_sat_deltas(const HueSatTable& t, size_t vi, size_t h0, size_t h1, size_t s0, float hf, float sf,
                           float out[3]) {
    const float* plane = t.deltas.data() + vi * t.hues * t.sats * 3;
    const float* e00 = plane + (h0 * t.sats + s0) * 3;
    const float* e01 = e00 + 3;
    const float* e10 = plane + (h1 * t.sats + s0) * 3;
    const float* e11 = e10 + 3;
    for (size_t k = 0; k < 3; ++k) {
        out[k] = (1.0F - hf) * ((1.0F - sf) * e00[k] + sf * e01[k]) + hf * ((1.0F - sf) * e10[k] + sf * e11[k]);
    }
}

void apply_hue_sat(const HueSatTable& t, float rgb[3]) {
    float h = 0.0F;
    float s = 0.0F;
    float v = 0.0F;
    rgb_to_hsv(rgb, h, s, v);
    const float h_scaled = t.hues >= 2 ? h * (static_cast<float>(t.hues) / 6.0F) : 0.0F;
    const float s_scaled = s * static_cast<float>(t.sats - 1);
    size_t h0 = static_cast<size_t>(std::max(h_scaled, 0.0F));
    const size_t s0 = std::min(static_cast<size_t>(std::max(s_scaled, 0.0F)), t.sats - 2);
    size_t h1 = h0 + 1;
    if (h0 >= t.hues - 1) {
        h0 = t.hues - 1;
        h1 = 0;
    }
    const float hf = h_scaled - static_cast<float>(h0);
    const float sf = s_scaled - static_cast<float>(s0);
    float delta[3];
    float v_enc = t.srgb && t.vals > 1 ? srgb_encode(v) : v;
    if (t.vals == 1) {
        hue_sat_deltas(t, 0, h0, h1, s0, hf, sf, delta);
    } else {
        const float v_scaled = pin(v_enc, 0.0F, 1.0F) * static_cast<float>(t.vals - 1);
        const size_t v0 = std::min(static_cast<size_t>(v_scaled), t.vals - 2);
        const float vf = v_scaled - static_cast<float>(v0);
        float lower[3];
        float upper[3];
        hue_sat_deltas(t, v0, h0, h1, s0, hf, sf, lower);
        hue_sat_deltas(t, v0 + 1, h0, h1, s0, hf, sf, upper);
        for (size_t k = 0; k < 3; ++k) delta[k] = (1.0F - vf) * lower[k] + vf * upper[k];
    }
    h += delta[0] * (6.0F / 360.0F);
    s = pin(s * delta[1], 0.0F, 1.0F);
    v_enc = pin(v_enc * delta[2], 0.0F, 1.0F);
    hsv_to_rgb(h, s, t.srgb ? srgb_decode(v_enc) : v_enc, rgb);
}

void apply_gain(const GainTable& t, double u, double v, float rgb[3]) {
    const auto& w = t.weights;
    const float lo = std::min(std::min(rgb[0], rgb[1]), rgb[2]);
    const float hi = std::max(std::max(rgb[0], rgb[1]), rgb[2]);
    float weight = (rgb[0] * w[0] + rgb[1] * w[1] + rgb[2] * w[2] + w[3] * lo + w[4] * hi) * t.weight_scale;
    weight = pin(weight, 0.0F, 1.0F);
    if (t.gamma != 1.0F) weight = pin(std::pow(weight, t.gamma), 0.0F, 1.0F);
    const size_t n = t.points_n;
    const float ws = weight * static_cast<float>(n);
    const size_t k0 = std::min(static_cast<size_t>(ws), n - 1);
    const size_t k1 = std::min(k0 + 1, n - 1);
    const float kf = ws - static_cast<float>(k0);
    // A NaN position (from a NaN origin or spacing) reads the first point.
    const auto position = [](double p, double last) { return std::min(std::max(0.0, p), last); };
    const double xm = position((u - t.origin_h) / t.spacing_h, static_cast<double>(t.points_h - 1));
    const double ym = position((v - t.origin_v) / t.spacing_v, static_cast<double>(t.points_v - 1));
    const auto x0 = static_cast<size_t>(xm);
    const auto y0 = static_cast<size_t>(ym);
    const size_t x1 = std::min(x0 + 1, t.points_h - 1);
    const size_t y1 = std::min(y0 + 1, t.points_v - 1);
    const auto xf = static_cast<float>(xm - static_cast<double>(x0));
    const auto yf = static_cast<float>(ym - static_cast<double>(y0));
    const auto at = [&](size_t y, size_t x) {
        const float* g = t.gains.data() + (y * t.points_h + x) * n;
        return g[k0] + (g[k1] - g[k0]) * kf;
    };
    const float top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * xf;
    const float bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * xf;
    const float gain = top + (bottom - top) * yf;
    for (size_t k = 0; k < 3; ++k) rgb[k] = pin(rgb[k] * gain, 0.0F, 1.0F);
}

// Exposure to `white` with a quadratic toe around the black point: x in
// 0..1 gives 0 up to black - radius, qscale * (x - (black - radius))^2 up to
// black + radius, and (x - black) * slope above, each limited to 0..1 (see
// render_rows).
struct Ramp {
    float black;
    float slope;
    float radius;
    float qscale;
    Ramp(float white, float black_level) : black(black_level) {
        slope = 1.0F / (white - black);
        radius = std::min(0.5F * black, (white - black) / 16.0F);
        qscale = radius > 0.0F ? slope / (4.0F * radius) : 0.0F;
    }
};

// Pixels are rendered in blocks held as three planes, so that each stage
// is a loop over floats that the compiler vectorises; the table stages
// (hue/saturation maps, gain table) run pixel by pixel over the planes.
// Every value goes through the same operations in the same order as in a
// pixel-by-pixel loop, so the result does not depend on the instruction set.
constexpr size_t kBlock = 64;

struct Planes {
    float r[kBlock];
    float g[kBlock];
    float b[kBlock];
};

// A table stage on each pixel of the block.
template <typename Fn>
DNG_ALWAYS_INLINE inline void per_pixel(Planes& pl, size_t n, const Fn& fn) {
    for (size_t i = 0; i < n; ++i) {
        float rgb[3] = {pl.r[i], pl.g[i], pl.b[i]};
        fn(i, rgb);
        pl.r[i] = rgb[0];
        pl.g[i] = rgb[1];
        pl.b[i] = rgb[2];
    }
}

// The planes through a 3 x 3 matrix, clipped to 0..1.
DNG_ALWAYS_INLINE inline void multiply_planes(const std::array<float, 9>& m, Planes& pl, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float r = pl.r[i];
        const float g = pl.g[i];
        const float b = pl.b[i];
        pl.r[i] = pin(m[0] * r + m[1] * g + m[2] * b, 0.0F, 1.0F);
        pl.g[i] = pin(m[3] * r + m[4] * g + m[5] * b, 0.0F, 1.0F);
        pl.b[i] = pin(m[6] * r + m[7] * g + m[8] * b, 0.0F, 1.0F);
    }
}

// n pixels of `channels` samples (1: grey) into the planes, each camera
// channel clipped at its white (a NaN sample, which opcodes can make, as 0),
// then to linear ProPhoto.
DNG_ALWAYS_INLINE inline void load_block(const float* px, size_t n, size_t channels, bool monochrome,
                                         const std::array<float, 3>& camera_white,
                                         const std::array<float, 9>& to_prophoto, Planes& pl) {
    if (monochrome) {
        for (size_t i = 0; i < n; ++i) {
            const float c = pin(px[i * channels], 0.0F, 1.0F);
            pl.r[i] = pl.g[i] = pl.b[i] = c;
        }
        return;
    }
    if (channels == 3) {  // the usual layout, as a loop of its own for the vectoriser
        for (size_t i = 0; i < n; ++i) {
            pl.r[i] = pin(px[3 * i], 0.0F, camera_white[0]);
            pl.g[i] = pin(px[3 * i + 1], 0.0F, camera_white[1]);
            pl.b[i] = pin(px[3 * i + 2], 0.0F, camera_white[2]);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            pl.r[i] = pin(px[i * channels], 0.0F, camera_white[0]);
            pl.g[i] = pin(px[i * channels + 1], 0.0F, camera_white[1]);
            pl.b[i] = pin(px[i * channels + 2], 0.0F, camera_white[2]);
        }
    }
    multiply_planes(to_prophoto, pl, n);
}

// The exposure ramp on every value (see Ramp).
DNG_ALWAYS_INLINE inline void ramp_planes(const Ramp& ramp, Planes& pl, size_t n) {
    const bool toe = ramp.radius > 0.0F;
    const float toe_start = ramp.black - ramp.radius;
    const float toe_end = ramp.black + ramp.radius;
    for (float* plane : {pl.r, pl.g, pl.b}) {
        for (size_t i = 0; i < n; ++i) {
            const float x = pin(plane[i], 0.0F, 1.0F);
            const float straight = pin((x - ramp.black) * ramp.slope, 0.0F, 1.0F);
            if (toe) {
                const float d = x - toe_start;
                const float curved = pin(ramp.qscale * d * d, 0.0F, 1.0F);
                plane[i] = x <= toe_start ? 0.0F : (x < toe_end ? curved : straight);
            } else {
                plane[i] = straight;
            }
        }
    }
}

// The tone curve on each pixel's max and min, the middle channel kept at its
// fraction between them (where they are equal, so are all three). Three
// loops, each of which the compiler vectorises.
DNG_ALWAYS_INLINE inline void tone_planes(const float* tone, Planes& pl, size_t n) {
    float hi[kBlock];
    float lo[kBlock];
    float hi_t[kBlock];
    float lo_t[kBlock];
    for (size_t i = 0; i < n; ++i) {
        const float r = pin(pl.r[i], 0.0F, 1.0F);
        const float g = pin(pl.g[i], 0.0F, 1.0F);
        const float b = pin(pl.b[i], 0.0F, 1.0F);
        pl.r[i] = r;
        pl.g[i] = g;
        pl.b[i] = b;
        hi[i] = larger(larger(r, g), b);
        lo[i] = smaller(smaller(r, g), b);
    }
    for (size_t i = 0; i < n; ++i) {
        hi_t[i] = curve(tone, hi[i]);
        lo_t[i] = curve(tone, lo[i]);
    }
    for (size_t i = 0; i < n; ++i) {
        const bool spread = hi[i] > lo[i];
        const float span = spread ? hi[i] - lo[i] : 1.0F;
        const float rise = hi_t[i] - lo_t[i];
        // Computed for every pixel and then chosen, without a branch.
        const float r_t = lo_t[i] + rise * ((pl.r[i] - lo[i]) / span);
        const float g_t = lo_t[i] + rise * ((pl.g[i] - lo[i]) / span);
        const float b_t = lo_t[i] + rise * ((pl.b[i] - lo[i]) / span);
        pl.r[i] = spread ? r_t : lo_t[i];
        pl.g[i] = spread ? g_t : lo_t[i];
        pl.b[i] = spread ? b_t : lo_t[i];
    }
}

// Where output pixel (row, 0) of the window goes and the step, in samples,
// from one column to the next, for a TIFF Orientation: the output of
// orientation 1 turned or mirrored (transposed for 5 to 8, the picture then
// `rows` pixels wide).
struct Placement {
    ptrdiff_t start;
    ptrdiff_t step;
};

inline Placement placement(int orientation, size_t row, size_t rows, size_t cols) {
    const auto r = static_cast<ptrdiff_t>(row);
    const auto h = static_cast<ptrdiff_t>(rows);
    const auto w = static_cast<ptrdiff_t>(cols);
    switch (orientation) {
        case 2: return {(r * w + w - 1) * 3, -3};                // mirrored left to right
        case 3: return {((h - 1 - r) * w + w - 1) * 3, -3};      // turned half round
        case 4: return {(h - 1 - r) * w * 3, 3};                 // mirrored top to bottom
        case 5: return {r * 3, h * 3};                           // transposed
        case 6: return {(h - 1 - r) * 3, h * 3};                 // turned a quarter clockwise
        case 7: return {((w - 1) * h + h - 1 - r) * 3, -h * 3};  // transposed the other way
        case 8: return {((w - 1) * h + r) * 3, -h * 3};          // turned a quarter anticlockwise
        default: return {r * w * 3, 3};
    }
}

// The planes through the output curve (none: linear output) and quantised
// into n pixels from `o` on, `step` samples apart.
template <typename Out>
DNG_ALWAYS_INLINE inline void store_block(const float* encode, Planes& pl, size_t n, Out* o, ptrdiff_t step) {
    if (encode != nullptr) {
        for (float* plane : {pl.r, pl.g, pl.b}) {
            for (size_t i = 0; i < n; ++i) plane[i] = pin(curve(encode, plane[i]), 0.0F, 1.0F);
        }
    }
    if (step == 3) {  // left to right: a loop of its own for the vectoriser
        for (size_t i = 0; i < n; ++i) {
            o[3 * i] = quantise<Out>(pl.r[i]);
            o[3 * i + 1] = quantise<Out>(pl.g[i]);
            o[3 * i + 2] = quantise<Out>(pl.b[i]);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i, o += step) {
        o[0] = quantise<Out>(pl.r[i]);
        o[1] = quantise<Out>(pl.g[i]);
        o[2] = quantise<Out>(pl.b[i]);
    }
}

template <typename Out>
struct ColourJob {
    const float* src;
    size_t width;
    size_t channels;
    Window window;
    double full_h;
    double full_w;
    const ColourPlan* plan;
    Out* out;
};

template <typename Out>
DNG_ALWAYS_INLINE inline void render_rows(const ColourJob<Out>& job, size_t begin, size_t end) {
    const ColourPlan& p = *job.plan;
    const Ramp ramp(p.white, p.black);
    // Locals, not members: the compiler may not assume that stores through
    // `out` (uint8_t may alias anything) leave the plan unchanged.
    const float* tone = p.tone.data();
    const float* encode = p.encode.empty() ? nullptr : p.encode.data();
    const std::array<float, 3> camera_white = p.camera_white;
    const std::array<float, 9> to_prophoto = p.to_prophoto;
    const std::array<float, 9> to_output = p.to_output;
    const size_t cols = job.window.width();
    Planes pl;
    for (size_t row = begin; row < end; ++row) {
        const size_t y = job.window.top + row;
        const float* line = job.src + (y * job.width + job.window.left) * job.channels;
        const Placement place = placement(p.orientation, row, job.window.height(), cols);
        const double v = (static_cast<double>(y) + 0.5) / job.full_h;
        for (size_t col = 0; col < cols; col += kBlock) {
            const size_t n = std::min(kBlock, cols - col);
            load_block(line + col * job.channels, n, job.channels, p.monochrome, camera_white, to_prophoto, pl);
            if (!p.hue_sat.empty()) per_pixel(pl, n, [&](size_t, float rgb[3]) { apply_hue_sat(p.hue_sat, rgb); });
            if (!p.gain.empty()) {
                per_pixel(pl, n, [&](size_t i, float rgb[3]) {
                    const double u = (static_cast<double>(job.window.left + col + i) + 0.5) / job.full_w;
                    apply_gain(p.gain, u, v, rgb);
                });
            }
            ramp_planes(ramp, pl, n);
            if (!p.look.empty()) per_pixel(pl, n, [&](size_t, float rgb[3]) { apply_hue_sat(p.look, rgb); });
            tone_planes(tone, pl, n);
            multiply_planes(to_output, pl, n);
            store_block(encode, pl, n, job.out + place.start + static_cast<ptrdiff_t>(col) * place.step, place.step);
        }
    }
}

template <typename Out>
void render_rows_baseline(const ColourJob<Out>& job, size_t begin, size_t end) {
    render_rows(job, begin, end);
}

template <typename Out>
DNG_TARGET_AVX2 void render_rows_avx2(const ColourJob<Out>& job, size_t begin, size_t end) {
    render_rows(job, begin, end);
}

template <typename Out>
void render_as(const float* src, size_t height, size_t width, size_t channels, const Window& window,
               const ColourPlan& p, Out* out) {
    const ColourJob<Out> job{src, width, channels, window, static_cast<double>(height), static_cast<double>(width),
                             &p,  out};
    const bool avx2 = cpu_has_avx2();
    parallel_rows(window.height(), p.threads, [&](size_t begin, size_t end) {
        if (avx2) {
            render_rows_avx2(job, begin, end);
        } else {
            render_rows_baseline(job, begin, end);
        }
    });
}

}  // namespace

void render_colour(const float* src, size_t height, size_t width, size_t channels, const Window& window,
                   const ColourPlan& plan, void* out) {
    switch (plan.encoding) {
        case Encoding::u8: render_as(src, height, width, channels, window, plan, static_cast<uint8_t*>(out)); break;
        case Encoding::u16: render_as(src, height, width, channels, window, plan, static_cast<uint16_t*>(out)); break;
        case Encoding::f32: render_as(src, height, width, channels, window, plan, static_cast<float*>(out)); break;
    }
}

}  // namespace dng::develop
