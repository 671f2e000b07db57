// libFuzzer target: the pixel stages of a development (linearize, demosaic,
// render) on a small image whose every parameter comes from the input.
//
//   byte 0       height - 1 (bits 0-4), sample type (bit 5: float, else
//                uint16), samples per pixel (bit 6: 3, else 1), bit 7: a
//                LinearizationTable
//   byte 1       width - 1 (bits 0-4), output encoding (bits 5-6: u8, u16,
//                f32), bit 7: the sRGB curve
//   byte 2       CFA rows - 1 (bits 0-1), columns - 1 (bits 2-3), black
//                pattern rows - 1 (bits 4-5), columns - 1 (bits 6-7)
//   byte 3       window: top and left (bits 0-3, scaled), bit 4: a CFA
//                mosaic (else a 1- or 3-channel image), bit 5: use the matrix
//   then         CFA colours (one byte each, mod 3), table values, black
//                levels, white levels, gains and the matrix as raw float
//                bits (NaN, infinities and denormals included), then the
//                samples; missing bytes read as zero
//
//   then         the colour stages of the DNG look (render_colour) on the
//                linear image: a flags byte (hue/sat table, gain table map,
//                look table, sRGB-encoded tables, monochrome), the table sizes,
//                the ramp's white and black, then every table value, matrix
//                entry and gain-map parameter as raw float bits, and four
//                entries of the tone and output-curve tables
//
//   then         WarpRectilinear on the linear image: each plane's six
//                coefficients and the optical centre (x, y, m) as raw float
//                bits
//
// Checks: every stage stays inside its buffers (the sanitizers), float
// casts stay defined (float-cast-overflow), every encoded output value
// lies in 0..1 and every warped one is finite.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "develop/colour.hpp"
#include "develop/render.hpp"
#include "develop/warp.hpp"

namespace {

using dng::develop::Cfa;
using dng::develop::Encoding;
using dng::develop::Finish;
using dng::develop::Levels;
using dng::develop::Window;

// Bytes of the input, read front to back; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    float f32() {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
        float v = 0.0F;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

[[noreturn]] void fail(const char* what, float value) {
    std::fprintf(stderr, "%s: %g\n", what, static_cast<double>(value));
    std::abort();
}

template <typename Sample>
std::vector<float> linearize(Input& in, size_t height, size_t width, size_t samples, const Window& window,
                             const Levels& levels) {
    std::vector<Sample> src(height * width * samples);
    for (Sample& s : src) {
        if constexpr (std::is_same_v<Sample, float>) {
            s = in.f32();
        } else {
            s = in.u16();
        }
    }
    std::vector<float> out(window.height() * window.width() * samples);
    dng::develop::linearize(src.data(), width, samples, window, levels, out.data());
    for (float v : out) {
        if (!(v >= 0.0F && v <= 1.0F)) fail("linear value outside 0..1", v);
    }
    return out;
}

dng::develop::HueSatTable hue_sat_table(Input& in, bool srgb) {
    const uint8_t dims = in.byte();
    dng::develop::HueSatTable t;
    t.hues = (dims & 7u) + 1;
    t.sats = ((dims >> 3) & 3u) + 2;
    t.vals = ((dims >> 5) & 3u) + 1;
    t.deltas.resize(t.hues * t.sats * t.vals * 3);
    for (float& v : t.deltas) v = in.f32();
    t.srgb = srgb;
    return t;
}

// A curve table: the identity with four entries taken from the input.
std::vector<float> curve_table(Input& in) {
    std::vector<float> table(dng::develop::kCurveEntries);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float>(std::min(i, dng::develop::kCurveSteps)) / dng::develop::kCurveSteps;
    for (int k = 0; k < 4; ++k) table[in.u16() % table.size()] = in.f32();
    return table;
}

void render_colour(Input& in, const std::vector<float>& linear, size_t h, size_t w, size_t samples,
                   const Window& window, Encoding encoding) {
    const uint8_t flags = in.byte();
    dng::develop::ColourPlan plan;
    plan.monochrome = (flags & 1u) != 0 || samples == 1;
    for (float& v : plan.camera_white) v = in.f32();
    for (float& v : plan.to_prophoto) v = in.f32();
    if ((flags & 2u) != 0) plan.hue_sat = hue_sat_table(in, (flags & 4u) != 0);
    if ((flags & 8u) != 0) {
        const uint8_t dims = in.byte();
        dng::develop::GainTable& g = plan.gain;
        g.points_v = (dims & 3u) + 1;
        g.points_h = ((dims >> 2) & 3u) + 1;
        g.points_n = ((dims >> 4) & 7u) + 1;
        g.spacing_v = in.f32();
        g.spacing_h = in.f32();
        g.origin_v = in.f32();
        g.origin_h = in.f32();
        for (float& v : g.weights) v = in.f32();
        g.gamma = in.f32();
        g.weight_scale = in.f32();
        g.gains.resize(g.points_v * g.points_h * g.points_n);
        for (float& v : g.gains) v = in.f32();
    }
    if ((flags & 16u) != 0) plan.look = hue_sat_table(in, (flags & 32u) != 0);
    plan.white = 0.01F + static_cast<float>(in.byte()) / 255.0F;
    plan.black = plan.white * 0.99F * static_cast<float>(in.byte()) / 256.0F;
    plan.tone = curve_table(in);
    for (float& v : plan.to_output) v = in.f32();
    if ((flags & 64u) != 0) plan.encode = curve_table(in);
    plan.encoding = encoding;
    const size_t out_values = window.height() * window.width() * 3;
    std::vector<uint8_t> out(out_values * 4);
    dng::develop::render_colour(linear.data(), h, w, samples, window, plan, out.data());
    if (encoding == Encoding::f32) {
        std::vector<float> values(out_values);
        std::memcpy(values.data(), out.data(), out_values * sizeof(float));
        for (float v : values) {
            if (!(v >= 0.0F && v <= 1.0F)) fail("colour stage value outside 0..1", v);
        }
    }
}

void warp(Input& in, const std::vector<float>& linear, size_t h, size_t w, size_t samples) {
    std::vector<dng::develop::RectilinearModel> models(samples);
    for (dng::develop::RectilinearModel& k : models) {
        for (double& v : k.kr) v = in.f32();
        for (double& v : k.kt) v = in.f32();
    }
    const dng::develop::OpticalCentre centre{in.f32(), in.f32(), in.f32()};
    std::vector<float> out(linear.size());
    dng::develop::warp_rectilinear(linear.data(), h, w, models, centre, out.data());
    for (float v : out) {
        if (!std::isfinite(v)) fail("warped value not finite", v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t b0 = in.byte();
    const uint8_t b1 = in.byte();
    const uint8_t b2 = in.byte();
    const uint8_t b3 = in.byte();
    const size_t height = (b0 & 31u) + 1;
    const size_t width = (b1 & 31u) + 1;
    const bool floats = (b0 & 32u) != 0;
    const size_t samples = (b0 & 64u) != 0 ? 3 : 1;
    const bool table = (b0 & 128u) != 0;
    const auto encoding = static_cast<Encoding>(((b1 >> 5) & 3u) % 3);
    const bool encode = (b1 & 128u) != 0;
    const bool mosaic = (b3 & 16u) != 0 && samples == 1;

    Cfa cfa;
    cfa.rows = (b2 & 3u) + 1;
    cfa.cols = ((b2 >> 2) & 3u) + 1;
    for (size_t i = 0; i < cfa.rows * cfa.cols; ++i) cfa.colours.push_back(static_cast<uint8_t>(in.byte() % 3));

    Levels levels;
    levels.black_rows = ((b2 >> 4) & 3u) + 1;
    levels.black_cols = ((b2 >> 6) & 3u) + 1;
    if (table) {
        levels.table.resize((in.byte() & 15u) + 1);
        for (float& v : levels.table) v = in.f32();
    }
    levels.black.resize(levels.black_rows * levels.black_cols * samples);
    for (float& v : levels.black) v = in.f32();
    levels.white.resize(samples);
    for (float& v : levels.white) v = in.f32();

    // The linearized window: any part of the image, at least one pixel.
    Window area;
    area.top = (b3 & 3u) * height / 4;
    area.left = ((b3 >> 2) & 3u) * width / 4;
    area.bottom = height;
    area.right = width;
    const std::vector<float> linear = floats ? linearize<float>(in, height, width, samples, area, levels)
                                             : linearize<uint16_t>(in, height, width, samples, area, levels);
    const size_t h = area.height();
    const size_t w = area.width();

    Finish finish;
    for (float& g : finish.gains) g = in.f32();
    for (float& m : finish.matrix) m = in.f32();
    finish.use_matrix = (b3 & 32u) != 0;
    finish.encode = encode;
    finish.encoding = encoding;

    // A window of the linear image to render (a crop), never empty.
    Window window;
    window.top = in.byte() % h;
    window.left = in.byte() % w;
    window.bottom = window.top + 1 + in.byte() % (h - window.top);
    window.right = window.left + 1 + in.byte() % (w - window.left);
    const size_t out_values = window.height() * window.width() * 3;
    std::vector<uint8_t> out(out_values * 4);
    dng::develop::render(linear.data(), h, w, mosaic ? 1 : samples, mosaic ? &cfa : nullptr, window, finish,
                         out.data());
    if (encoding == Encoding::f32) {
        std::vector<float> values(out_values);
        std::memcpy(values.data(), out.data(), out_values * sizeof(float));
        for (float v : values) {
            if (!(v >= 0.0F && v <= 1.0F)) fail("rendered value outside 0..1", v);
        }
    }
    if (mosaic) {
        std::vector<float> rgb(h * w * 3);
        dng::develop::demosaic(linear.data(), h, w, cfa, finish.gains, rgb.data());
    }
    render_colour(in, linear, h, w, samples, window, encoding);
    warp(in, linear, h, w, samples);
    return 0;
}
