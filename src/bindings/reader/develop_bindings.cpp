/*
 * Turns NumPy arguments into the plain pointers and structs the develop functions take, and
 * returns their results as new arrays, except in gain_map, which changes the caller's image.
 * Arguments are checked first, because from then on mostly bare pointers are passed. Pointers are
 * looked up and outputs allocated under the GIL, which is then released for the one develop call.
 * The F32, U8, F64 and I64 types convert input to C-contiguous arrays, so data() reads as one
 * row-major run. A std::invalid_argument reaches Python as ValueError.
 */
#include "bindings/reader/develop_bindings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bindings/reader/output_array.hpp"
#include "develop/gain_map.hpp"
#include "develop/render.hpp"
#include "develop/warp.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

using F32 = py::array_t<float, py::array::c_style | py::array::forcecast>;
using U8 = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;
using WindowTuple = std::tuple<size_t, size_t, size_t, size_t>;

// The bounds are half-open: for a 100 x 200 image, (0, 0, 100, 200) is accepted and (0, 0, 101,
// 200) throws. Empty and inverted windows throw too.
develop::Window window_of(const WindowTuple& t, size_t height, size_t width) {
    const auto [top, left, bottom, right] = t;
    if (top >= bottom || left >= right || bottom > height || right > width)
        throw std::invalid_argument("window outside the image");
    return {top, left, bottom, right};
}

// Copies the pattern row by row, so the result does not depend on the array afterwards, and
// ensures at least one row and one column.
develop::Cfa cfa_of(const U8& pattern) {
    if (pattern.ndim() != 2 || pattern.shape(0) == 0 || pattern.shape(1) == 0)
        throw std::invalid_argument("cfa must be a non-empty (rows, cols) array");
    develop::Cfa cfa;
    cfa.rows = static_cast<size_t>(pattern.shape(0));
    cfa.cols = static_cast<size_t>(pattern.shape(1));
    cfa.colours.assign(pattern.data(), pattern.data() + pattern.size());
    for (uint8_t c : cfa.colours) {
        if (c > 2) throw std::invalid_argument("cfa colours must be 0, 1 or 2");
    }
    return cfa;
}

std::array<float, 3> gains_of(const F32& g) {
    if (g.size() != 3) throw std::invalid_argument("gains must hold three values");
    return {g.data()[0], g.data()[1], g.data()[2]};
}

// The typed half of linearize, which has already checked that raw has two or three dimensions and
// that the black pattern has rows and columns; the code here relies on both.
template <typename Sample>
F32 linearize_as(const py::array& raw, const develop::Levels& levels, const WindowTuple& window_tuple,
                 unsigned threads) {
    const auto src = py::array_t<Sample, py::array::c_style | py::array::forcecast>::ensure(raw);
    if (!src) throw py::error_already_set();
    const size_t height = static_cast<size_t>(src.shape(0));
    const size_t width = static_cast<size_t>(src.shape(1));
    const size_t samples = src.ndim() == 3 ? static_cast<size_t>(src.shape(2)) : 1;
    // One white per sample, and one black per pattern cell and sample: a 2 x 2 pattern over 3
    // samples needs 3 white and 12 black values. As rows and cols are not zero, a match also fixes
    // the pattern's third dimension.
    if (levels.white.size() != samples || levels.black.size() != levels.black_rows * levels.black_cols * samples)
        throw std::invalid_argument("black and white levels do not fit the samples");
    const develop::Window window = window_of(window_tuple, height, width);
    F32 out({window.height(), window.width(), samples});
    float* dst = out.mutable_data();
    const Sample* data = src.data();
    {
        // src and out are held by this frame, so the buffers behind data and dst outlive the
        // unlocked call.
        const py::gil_scoped_release release;
        develop::linearize(data, width, samples, window, levels, dst, threads);
    }
    return out;
}

// Gathers the levels and picks the sample type. raw is an untyped array because an F32 parameter
// would convert uint16 input to float before the choice could be made.
F32 linearize(const py::array& raw, const std::optional<F32>& table, const F32& black, const F32& white,
              const WindowTuple& window, unsigned threads) {
    if (raw.ndim() != 2 && raw.ndim() != 3) throw std::invalid_argument("raw must be (H, W) or (H, W, S)");
    if (black.ndim() != 3) throw std::invalid_argument("black must be a (rows, cols, samples) pattern");
    develop::Levels levels;
    if (table) levels.table.assign(table->data(), table->data() + table->size());
    levels.black.assign(black.data(), black.data() + black.size());
    levels.black_rows = static_cast<size_t>(black.shape(0));
    levels.black_cols = static_cast<size_t>(black.shape(1));
    levels.white.assign(white.data(), white.data() + white.size());
    // This has to come before linearize_as: with zero rows, an empty pattern would pass its size
    // check as 0 equal to 0.
    if (levels.black_rows == 0 || levels.black_cols == 0) throw std::invalid_argument("empty black pattern");
    // Only native uint16 is read as stored. Any other dtype is converted to float32, which holds
    // integers exactly up to 16777216.
    if (raw.dtype().is(py::dtype::of<uint16_t>())) return linearize_as<uint16_t>(raw, levels, window, threads);
    return linearize_as<float>(raw, levels, window, threads);
}

// Whether pattern is given decides if src is a mosaic or an image with its channels in place. src
// is passed on whole beside the window, not cropped here.
py::array render(const F32& src, const std::optional<U8>& pattern, const WindowTuple& window_tuple, const F32& gains,
                 const std::optional<F32>& matrix, bool encode, int bits, unsigned threads) {
    if (src.ndim() != 2 && src.ndim() != 3) throw std::invalid_argument("src must be (H, W) or (H, W, C)");
    const size_t height = static_cast<size_t>(src.shape(0));
    const size_t width = static_cast<size_t>(src.shape(1));
    const size_t channels = src.ndim() == 3 ? static_cast<size_t>(src.shape(2)) : 1;
    std::optional<develop::Cfa> cfa;
    if (pattern) {
        if (channels != 1) throw std::invalid_argument("a mosaic has one sample per pixel");
        cfa = cfa_of(*pattern);
    } else if (channels != 1 && channels != 3) {
        throw std::invalid_argument("only 1 or 3 channels can be rendered");
    }
    const develop::Window window = window_of(window_tuple, height, width);
    develop::Finish finish;
    finish.gains = gains_of(gains);
    finish.use_matrix = matrix.has_value();
    if (matrix) {
        // Checked before the copy, which reads nine values whatever the array holds. Only the
        // count matters, so a flat array of nine is accepted too.
        if (matrix->size() != 9) throw std::invalid_argument("matrix must be 3 x 3");
        std::copy_n(matrix->data(), 9, finish.matrix.begin());
    }
    finish.encode = encode;
    finish.threads = threads;
    py::array out = output_array(bits, window.height(), window.width(), finish.encoding);
    const float* data = src.data();
    void* dst = out.mutable_data();
    {
        const py::gil_scoped_release release;
        develop::render(data, height, width, channels, cfa ? &*cfa : nullptr, window, finish, dst);
    }
    return out;
}

// Has no window, so the output has the mosaic's height and width. Unlike render, it refuses a
// mosaic shaped (H, W, 1).
F32 demosaic(const F32& mosaic, const U8& pattern, const F32& gains, unsigned threads) {
    if (mosaic.ndim() != 2) throw std::invalid_argument("mosaic must be (H, W)");
    const develop::Cfa cfa = cfa_of(pattern);
    const std::array<float, 3> g = gains_of(gains);
    const size_t height = static_cast<size_t>(mosaic.shape(0));
    const size_t width = static_cast<size_t>(mosaic.shape(1));
    F32 out({height, width, size_t{3}});
    const float* data = mosaic.data();
    float* dst = out.mutable_data();
    {
        const py::gil_scoped_release release;
        develop::demosaic(data, height, width, cfa, g, dst, threads);
    }
    return out;
}

using F64 = py::array_t<double, py::array::c_style | py::array::forcecast>;

F32 warp_rectilinear(const F32& image, const F64& coefficients, const std::tuple<double, double, double>& centre,
                     unsigned threads) {
    if (image.ndim() != 3) throw std::invalid_argument("image must be (H, W, planes)");
    const size_t planes = static_cast<size_t>(image.shape(2));
    // The loop below reads six doubles per plane with no bound of its own, so the table must have
    // exactly that shape: 3 planes need (3, 6), 18 values.
    if (coefficients.ndim() != 2 || static_cast<size_t>(coefficients.shape(0)) != planes || coefficients.shape(1) != 6)
        throw std::invalid_argument("coefficients must be (planes, 6)");
    std::vector<develop::RectilinearModel> models(planes);
    const double* c = coefficients.data();
    // c moves on one row per plane: values 0 to 3 go to kr, 4 and 5 to kt, and plane 1 starts at
    // value 6 of the table.
    for (develop::RectilinearModel& k : models) {
        std::copy_n(c, 4, k.kr);
        std::copy_n(c + 4, 2, k.kt);
        c += 6;
    }
    const develop::OpticalCentre at{std::get<0>(centre), std::get<1>(centre), std::get<2>(centre)};
    const size_t height = static_cast<size_t>(image.shape(0));
    const size_t width = static_cast<size_t>(image.shape(1));
    F32 out({height, width, planes});
    const float* data = image.data();
    float* dst = out.mutable_data();
    {
        const py::gil_scoped_release release;
        develop::warp_rectilinear(data, height, width, models, at, dst, threads);
    }
    return out;
}

using I64 = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
using LinesTuple = std::tuple<size_t, size_t, size_t>;

develop::Lines lines_of(const LinesTuple& t, size_t size, const char* what) {
    const auto [first, count, step] = t;
    // The order of the tests matters: step is known to be non-zero before the division, count
    // before count - 1, and first < size before size - 1 - first, so nothing unsigned wraps.
    // Dividing also avoids first + (count - 1) * step, which could overflow. A count of 0 passes
    // with any first.
    if (step == 0 || (count != 0 && (first >= size || (count - 1) > (size - 1 - first) / step)))
        throw std::invalid_argument(std::string(what) + " outside the image");
    return {first, count, step};
}

// In place: `image` must be the caller's own C-contiguous float32 array.
void gain_map(py::array& image, const LinesTuple& rows_tuple, const LinesTuple& cols_tuple, size_t plane,
              const F32& across, const I64& above, const I64& below, const F32& fraction, unsigned threads) {
    // image is an untyped array because an F32 parameter could convert it to a copy, and the
    // result would be written there and lost. These tests refuse what F32 would convert.
    if (!py::isinstance<py::array_t<float>>(image) || image.ndim() != 3 || (image.flags() & py::array::c_style) == 0 ||
        !image.writeable())
        throw std::invalid_argument("image must be a writable C-contiguous float32 (H, W, planes) array");
    const auto height = static_cast<size_t>(image.shape(0));
    const auto width = static_cast<size_t>(image.shape(1));
    const auto planes = static_cast<size_t>(image.shape(2));
    if (plane >= planes) throw std::invalid_argument("plane outside the image");
    const develop::Lines rows = lines_of(rows_tuple, height, "rows");
    const develop::Lines cols = lines_of(cols_tuple, width, "columns");
    if (across.ndim() != 2 || static_cast<size_t>(across.shape(1)) != cols.count)
        throw std::invalid_argument("across must be (map rows, columns)");
    const auto map_rows = static_cast<int64_t>(across.shape(0));
    // The copies below read rows.count values from each array, so the sizes have to match before
    // them.
    if (static_cast<size_t>(above.size()) != rows.count || static_cast<size_t>(below.size()) != rows.count ||
        static_cast<size_t>(fraction.size()) != rows.count)
        throw std::invalid_argument("above, below and fraction must hold one value per row");
    // The map rows are copied before they are checked: the arrays may be the
    // caller's own, which another thread can change while the GIL is
    // released (or at any time without one), and what is used must be what
    // was checked.
    const std::vector<int64_t> above_rows(above.data(), above.data() + rows.count);
    const std::vector<int64_t> below_rows(below.data(), below.data() + rows.count);
    for (const std::vector<int64_t>* index : {&above_rows, &below_rows}) {
        for (const int64_t v : *index) {
            if (v < 0 || v >= map_rows) throw std::invalid_argument("a map row outside across");
        }
    }
    const develop::GainRows map{across.data(), above_rows.data(), below_rows.data(), fraction.data()};
    float* data = static_cast<float*>(image.mutable_data());
    {
        const py::gil_scoped_release release;
        // The call is given no height: that the rows stay inside the image rests on lines_of
        // above.
        develop::apply_gain_map(data, width, planes, plane, rows, cols, map, threads);
    }
}

}  // namespace

// The py::arg names pair with the C++ parameters by position, so both lists must change together.
// table, cfa and matrix accept None but have no default, so callers must pass them.
void register_develop(py::module_& m) {
    m.def("linearize", &linearize, py::arg("raw"), py::arg("table"), py::arg("black"), py::arg("white"),
          py::arg("window"), py::arg("threads") = 0,
          "Stored samples (uint16 or float32, (H, W) or (H, W, S)) over window (top, left, bottom, right) to "
          "float32 (h, w, S) in 0..1: through `table` when given, minus the (rows, cols, S) `black` pattern "
          "(origin at the window's corner), divided by white minus black, clipped.");
    m.def("render", &render, py::arg("src"), py::arg("cfa"), py::arg("window"), py::arg("gains"), py::arg("matrix"),
          py::arg("encode"), py::arg("bits"), py::arg("threads") = 0,
          "A float32 mosaic (with its (rows, cols) `cfa` colours) or (H, W, 1 | 3) image to window's (h, w, 3) "
          "pixels: white balance by `gains` clipped to 1, bilinear demosaic, `matrix` (or none), clip to 0..1, "
          "the sRGB curve when `encode`; uint8, uint16 or float32 for bits 8, 16, 32. Releases the GIL.");
    m.def("demosaic", &demosaic, py::arg("mosaic"), py::arg("cfa"), py::arg("gains"), py::arg("threads") = 0,
          "A float32 (H, W) mosaic's bilinear demosaic, multiplied by `gains` and clipped to 1 first: (H, W, 3).");
    m.def("gain_map", &gain_map, py::arg("image"), py::arg("rows"), py::arg("cols"), py::arg("plane"),
          py::arg("across"), py::arg("above"), py::arg("below"), py::arg("fraction"), py::arg("threads") = 0,
          "GainMap in place on plane `plane` of a C-contiguous float32 (H, W, planes) image, over rows and cols "
          "(first, count, step): row i of the area is multiplied by across[above[i]] * (1 - fraction[i]) + "
          "across[below[i]] * fraction[i], across being the (map rows, cols count) map interpolated across. "
          "Releases the GIL.");
    m.def("warp_rectilinear", &warp_rectilinear, py::arg("image"), py::arg("coefficients"), py::arg("centre"),
          py::arg("threads") = 0,
          "WarpRectilinear on a float32 (H, W, planes) image: each plane through its row of (planes, 6) "
          "coefficients (kr0..kr3, kt0, kt1), about `centre` (xc, yc, m) in pixels, m the distance to the "
          "farthest corner pixel; bilinear, edges extended. Releases the GIL.");
}

}  // namespace dng::bindings
