#include "develop/colour.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "develop/parallel_rows.hpp"
#include "develop/quantise.hpp"

namespace dng::develop {
namespace {

// x limited to lo..hi; NaN gives lo (and a NaN hi leaves x above lo as it is).
inline float pin(float x, float lo, float hi) { return std::min(std::max(lo, x), hi); }

inline float srgb_encode(float x) {
    return x <= 0.0031308F ? 12.92F * x : 1.055F * std::pow(std::max(x, 0.0F), 1.0F / 2.4F) - 0.055F;
}

inline float srgb_decode(float y) {
    return y <= 0.04045F ? y / 12.92F : std::pow((std::max(y, 0.0F) + 0.055F) / 1.055F, 2.4F);
}

// A curve table (kCurveEntries values) at x in 0..1, linearly interpolated.
inline float curve(const float* table, float x) {
    const float scaled = pin(x, 0.0F, 1.0F) * static_cast<float>(kCurveSteps);
    // Through int: a float-to-size_t conversion costs a branch on x86-64.
    const auto i = static_cast<size_t>(static_cast<int>(scaled));
    const float f = scaled - static_cast<float>(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

inline void multiply(const std::array<float, 9>& m, float rgb[3]) {
    const float r = rgb[0];
    const float g = rgb[1];
    const float b = rgb[2];
    rgb[0] = m[0] * r + m[1] * g + m[2] * b;
    rgb[1] = m[3] * r + m[4] * g + m[5] * b;
    rgb[2] = m[6] * r + m[7] * g + m[8] * b;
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

// Exposure to `white` with a quadratic toe around the black point.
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
    float operator()(float x) const {
        x = pin(x, 0.0F, 1.0F);
        if (radius > 0.0F) {
            if (x <= black - radius) return 0.0F;
            if (x < black + radius) {
                const float d = x - (black - radius);
                return pin(qscale * d * d, 0.0F, 1.0F);
            }
        }
        return pin((x - black) * slope, 0.0F, 1.0F);
    }
};

// The tone curve on max and min, the middle channel kept at its fraction between them.
inline void apply_tone(const float* tone, float rgb[3]) {
    for (size_t k = 0; k < 3; ++k) rgb[k] = pin(rgb[k], 0.0F, 1.0F);
    const float hi = std::max(std::max(rgb[0], rgb[1]), rgb[2]);
    const float lo = std::min(std::min(rgb[0], rgb[1]), rgb[2]);
    if (!(hi > lo)) {
        for (size_t k = 0; k < 3; ++k) rgb[k] = curve(tone, rgb[k]);
        return;
    }
    const float hi_t = curve(tone, hi);
    const float lo_t = curve(tone, lo);
    const float span = hi - lo;
    for (size_t k = 0; k < 3; ++k) rgb[k] = lo_t + (hi_t - lo_t) * ((rgb[k] - lo) / span);
}

template <typename Out>
void render_as(const float* src, size_t height, size_t width, size_t channels, const Window& window,
               const ColourPlan& p, Out* out) {
    const Ramp ramp(p.white, p.black);
    // Locals, not members: the compiler may not assume that stores through
    // `out` (uint8_t may alias anything) leave the plan unchanged.
    const float* tone = p.tone.data();
    const float* encode = p.encode.empty() ? nullptr : p.encode.data();
    const std::array<float, 3> camera_white = p.camera_white;
    const std::array<float, 9> to_prophoto = p.to_prophoto;
    const std::array<float, 9> to_output = p.to_output;
    const bool monochrome = p.monochrome;
    const bool hue_sat = !p.hue_sat.empty();
    const bool gain = !p.gain.empty();
    const bool look = !p.look.empty();
    const size_t cols = window.width();
    const auto full_h = static_cast<double>(height);
    const auto full_w = static_cast<double>(width);
    parallel_rows(window.height(), [&](size_t begin, size_t end) {
        float rgb[3];
        for (size_t row = begin; row < end; ++row) {
            const size_t y = window.top + row;
            const float* line = src + (y * width + window.left) * channels;
            Out* dst = out + row * cols * 3;
            const double v = (static_cast<double>(y) + 0.5) / full_h;
            for (size_t col = 0; col < cols; ++col, line += channels, dst += 3) {
                // pin takes a NaN sample (which opcodes can make) as 0.
                if (monochrome) {
                    rgb[0] = rgb[1] = rgb[2] = pin(line[0], 0.0F, 1.0F);
                } else {
                    for (size_t k = 0; k < 3; ++k) rgb[k] = pin(line[k], 0.0F, camera_white[k]);
                    multiply(to_prophoto, rgb);
                    for (float& c : rgb) c = pin(c, 0.0F, 1.0F);
                }
                if (hue_sat) apply_hue_sat(p.hue_sat, rgb);
                if (gain) {
                    const double u = (static_cast<double>(window.left + col) + 0.5) / full_w;
                    apply_gain(p.gain, u, v, rgb);
                }
                for (float& c : rgb) c = ramp(c);
                if (look) apply_hue_sat(p.look, rgb);
                apply_tone(tone, rgb);
                multiply(to_output, rgb);
                Out px[3];
                for (size_t k = 0; k < 3; ++k) {
                    const float c = pin(rgb[k], 0.0F, 1.0F);
                    px[k] = quantise<Out>(encode == nullptr ? c : pin(curve(encode, c), 0.0F, 1.0F));
                }
                dst[0] = px[0];
                dst[1] = px[1];
                dst[2] = px[2];
            }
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
