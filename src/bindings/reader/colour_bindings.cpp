/*
 * Checks the Python arguments of the colour render, gathers them in a develop::ColourPlan and runs
 * the render into a new NumPy array. The helpers each turn one array argument into a plan member
 * and copy its values, so the plan does not point into those arrays. Bad shapes or values throw
 * std::invalid_argument, which Python sees as ValueError, before the output is allocated. Only the
 * render itself runs without the GIL; argument checks and array creation need it.
 */
#include "bindings/reader/colour_bindings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "bindings/reader/output_array.hpp"
#include "develop/colour.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

using F32 = py::array_t<float, py::array::c_style | py::array::forcecast>;
using WindowTuple = std::tuple<size_t, size_t, size_t, size_t>;

// Only the total count is checked, not the shape: for N = 9 both (9,) and (3, 3) pass. F32 is
// C-ordered, so a matrix is read row by row.
template <size_t N>
std::array<float, N> fixed(const F32& a, const char* name) {
    if (static_cast<size_t>(a.size()) != N)
        throw std::invalid_argument(std::string(name) + " must hold " + std::to_string(N) + " values");
    std::array<float, N> out{};
    std::copy_n(a.data(), N, out.begin());
    return out;
}

// As in fixed, any shape with the right number of values passes.
std::vector<float> curve_table(const F32& a, const char* name) {
    if (static_cast<size_t>(a.size()) != develop::kCurveEntries)
        throw std::invalid_argument(std::string(name) + " must hold " + std::to_string(develop::kCurveEntries) +
                                    " values");
    return {a.data(), a.data() + a.size()};
}

// None gives a default-constructed table and srgb is then ignored. A (1, 90, 30, 3) array gives
// vals 1, hues 90, sats 30 and 8100 floats in deltas.
develop::HueSatTable hue_sat_of(const std::optional<F32>& table, bool srgb) {
    develop::HueSatTable t;
    if (!table) return t;
    // ndim is tested first, because the shape() calls after it need four axes to exist.
    if (table->ndim() != 4 || table->shape(3) != 3 || table->shape(1) < 1 || table->shape(2) < 2 || table->shape(0) < 1)
        throw std::invalid_argument("a hue/sat table must be (values, hues >= 1, saturations >= 2, 3)");
    t.vals = static_cast<size_t>(table->shape(0));
    t.hues = static_cast<size_t>(table->shape(1));
    t.sats = static_cast<size_t>(table->shape(2));
    t.deltas.assign(table->data(), table->data() + table->size());
    // One NaN or infinity anywhere rejects the whole table.
    if (!std::all_of(t.deltas.begin(), t.deltas.end(), [](float v) { return std::isfinite(v); }))
        throw std::invalid_argument("a hue/sat table must hold finite values");
    t.srgb = srgb;
    return t;
}

using GainParams = std::tuple<double, double, double, double, float, float>;

// Without gains, neither params nor weights are looked at, so callers may pass placeholders for
// them; weights of the wrong length raise only when there is a map.
develop::GainTable gain_of(const std::optional<F32>& gains, const GainParams& params, const F32& weights) {
    develop::GainTable t;
    if (!gains) return t;
    if (gains->ndim() != 3 || gains->shape(0) < 1 || gains->shape(1) < 1 || gains->shape(2) < 1)
        throw std::invalid_argument("a gain table map must be (points_v, points_h, points_n), each at least 1");
    t.points_v = static_cast<size_t>(gains->shape(0));
    t.points_h = static_cast<size_t>(gains->shape(1));
    t.points_n = static_cast<size_t>(gains->shape(2));
    // The order is a contract with Python: both spacings, both origins, then gamma and weight
    // scale. The four leading values are all doubles, so a swapped pair would compile unnoticed.
    std::tie(t.spacing_v, t.spacing_h, t.origin_v, t.origin_h, t.gamma, t.weight_scale) = params;
    // Written as !(x > 0) so that NaN, for which every comparison is false, is rejected along with
    // zero and negative spacings.
    if (!(t.spacing_v > 0.0) || !(t.spacing_h > 0.0) || !std::isfinite(t.spacing_v) || !std::isfinite(t.spacing_h) ||
        !std::isfinite(t.origin_v) || !std::isfinite(t.origin_h) || !std::isfinite(t.gamma) ||
        !std::isfinite(t.weight_scale))
        throw std::invalid_argument("a gain table map's spacing must be positive and its parameters finite");
    t.weights = fixed<5>(weights, "gain_weights");
    t.gains.assign(gains->data(), gains->data() + gains->size());
    return t;
}

// F32 arguments may be converted copies of what the caller passed. The references held here keep
// src's memory alive while the render reads it without the GIL.
py::array render_colour(const F32& src, const WindowTuple& window_tuple, bool monochrome, const F32& camera_white,
                        const F32& to_prophoto, const std::optional<F32>& hue_sat, bool hue_sat_srgb,
                        const std::optional<F32>& gain, const GainParams& gain_params, const F32& gain_weights,
                        float white, float black, const std::optional<F32>& look, bool look_srgb, const F32& tone,
                        const F32& to_output, const std::optional<F32>& encode, int bits, int orientation,
                        unsigned threads) {
    if (src.ndim() != 3 || (src.shape(2) != 1 && src.shape(2) != 3))
        throw std::invalid_argument("src must be (H, W, 1) or (H, W, 3)");
    const auto height = static_cast<size_t>(src.shape(0));
    const auto width = static_cast<size_t>(src.shape(1));
    const auto channels = static_cast<size_t>(src.shape(2));
    const auto [top, left, bottom, right] = window_tuple;
    // Bottom and right are exclusive: a whole 4000 x 6000 image is (0, 0, 4000, 6000). Empty
    // windows are refused too.
    if (top >= bottom || left >= right || bottom > height || right > width)
        throw std::invalid_argument("window outside the image");
    // The negated comparisons also refuse NaN for either value.
    if (!(white > black) || !(black >= 0.0F)) throw std::invalid_argument("the exposure ramp needs 0 <= black < white");
    develop::ColourPlan plan;
    // A single-channel source is monochrome whatever the caller's flag says.
    plan.monochrome = monochrome || channels == 1;
    plan.camera_white = fixed<3>(camera_white, "camera_white");
    plan.to_prophoto = fixed<9>(to_prophoto, "to_prophoto");
    plan.hue_sat = hue_sat_of(hue_sat, hue_sat_srgb);
    plan.gain = gain_of(gain, gain_params, gain_weights);
    plan.white = white;
    plan.black = black;
    plan.look = hue_sat_of(look, look_srgb);
    plan.tone = curve_table(tone, "tone");
    plan.to_output = fixed<9>(to_output, "to_output");
    // None leaves plan.encode as constructed, which stands for linear output.
    if (encode) plan.encode = curve_table(*encode, "encode");
    plan.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    plan.threads = threads;
    const develop::Window window{top, left, bottom, right};
    // Orientations 5 to 8 swap rows and columns: a window 100 high and 200 wide gives an output
    // 200 high and 100 wide.
    const bool transposed = plan.orientation >= 5;
    py::array out = output_array(bits, transposed ? window.width() : window.height(),
                                 transposed ? window.height() : window.width(), plan.encoding);
    // Both pointers are fetched while the GIL is still held, since the block below must not touch
    // Python objects.
    const float* data = src.data();
    void* dst = out.mutable_data();
    {
        // The inner scope ends the release before out is returned; if the render throws, unwinding
        // also takes the GIL back first.
        const py::gil_scoped_release release;
        develop::render_colour(data, height, width, channels, window, plan, dst);
    }
    return out;
}

}  // namespace

void register_colour(py::module_& m) {
    // pybind11 pairs these names with the C++ parameters by position, so both lists must change
    // together. The tables that accept None have no default and must still be passed.
    m.def("render_colour", &render_colour, py::arg("src"), py::arg("window"), py::kw_only(), py::arg("monochrome"),
          py::arg("camera_white"), py::arg("to_prophoto"), py::arg("hue_sat"), py::arg("hue_sat_srgb"), py::arg("gain"),
          py::arg("gain_params"), py::arg("gain_weights"), py::arg("white"), py::arg("black"), py::arg("look"),
          py::arg("look_srgb"), py::arg("tone"), py::arg("to_output"), py::arg("encode"), py::arg("bits"),
          py::arg("orientation") = 1, py::arg("threads") = 0,
          "The colour stages of the DNG render over window (top, left, bottom, right) of a float32 (H, W, 1 | 3) "
          "camera image: clip at camera_white, to_prophoto, the (values, hues, saturations, 3) hue/sat table, the "
          "(points_v, points_h, points_n) gain table map with gain_params (spacing_v, spacing_h, origin_v, origin_h, "
          "gamma, weight_scale), the exposure ramp to white with black, the look table, the tone table, to_output, "
          "the encode table (None: linear). Tables of curves hold 4098 values. uint8, uint16 or float32 for bits "
          "8, 16, 32, written turned by the TIFF `orientation` (1 to 8; others as 1), on at most `threads` threads (0: "
          "every "
          "usable CPU). Releases the GIL.");
}

}  // namespace dng::bindings
