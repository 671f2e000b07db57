// The _dng extension module: load_dng and load_dng_raw_only.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "bindings/common/array_allocator.hpp"
#include "bindings/common/convert.hpp"
#include "bindings/common/errors.hpp"
#include "dng/parse_dng.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kModuleDoc = "DNG parser for corvane project (multi-vendor: DJI, Apple ProRAW)";

constexpr const char* kLoadDngDoc =
    "Parse a DNG file and return a dict of metadata + raw pixel array.\n\n"
    "Args:\n"
    "    path: Path to the .dng file.\n\n"
    "Returns:\n"
    "    dict with keys: raw (HxW uint16), width, height, bits_per_sample,\n"
    "    compression, cfa_pattern, black_level, white_level, color_matrix_1/2,\n"
    "    as_shot_neutral, active_area, noise_profile, exposure metadata, etc.";

constexpr const char* kLoadRawOnlyDoc =
    "Parse a DNG file and return only the raw pixel array.\n"
    "For CFA data: (H, W) uint16.\n"
    "For LinearRaw data: (H, W, C) uint16.";

// `path` arrives as str (UTF-8 encoded), bytes or bytearray.
// The samples are decoded straight into the NumPy array that is returned.
py::dict load_dng(const std::string& path) {
    dng::bindings::ArrayAllocator allocator;
    dng::DngImage image = dng::parse_dng(path, allocator);
    return dng::bindings::to_dict(image);
}

py::array_t<uint16_t> load_dng_raw_only(const std::string& path) {
    dng::bindings::ArrayAllocator allocator;
    dng::DngImage image = dng::parse_dng(path, allocator);
    return py::reinterpret_steal<py::array_t<uint16_t>>(dng::bindings::to_array(image).release());
}

}  // namespace

// Free threading: the module keeps no state between calls; each call's
// objects are its own.
// (pybind11 takes mod_gil_not_used before multiple_interpreters, not after.)
PYBIND11_MODULE(_dng, m, py::mod_gil_not_used(), py::multiple_interpreters::not_supported()) {
    m.doc() = kModuleDoc;
    py::register_local_exception_translator(&dng::bindings::translate_parse_error);
    m.def("load_dng", &load_dng, py::arg("path"), kLoadDngDoc);
    m.def("load_dng_raw_only", &load_dng_raw_only, py::arg("path"), kLoadRawOnlyDoc);
    m.attr("__version__") = DNG_VERSION;
}
