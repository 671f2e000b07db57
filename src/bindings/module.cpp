// The _dng extension module: load_dng and load_dng_raw_only.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "bindings/array_allocator.hpp"
#include "bindings/convert.hpp"
#include "dng/parse_dng.hpp"
#include "tiff/error.hpp"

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
    return dng::bindings::to_array(image);
}

// Sets RuntimeError with the message decoded as UTF-8, bytes that are not
// UTF-8 shown as \xNN escapes: a message may carry a path's bytes as passed.
void set_runtime_error(std::string_view message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace");
    if (text == nullptr) return;  // the decoder's own error (MemoryError) stays set
    PyErr_SetObject(PyExc_RuntimeError, text);
    Py_DECREF(text);
}

// The parser's failures become RuntimeError with a str that always prints.
// Anything else goes on to pybind11's mapping: std::bad_alloc to MemoryError,
// std::length_error to ValueError, Python errors raised while building the
// result unchanged.
// NOLINTNEXTLINE(performance-unnecessary-value-param): pybind11 takes a void(*)(std::exception_ptr)
void translate_parse_error(std::exception_ptr p) {
    if (!p) return;
    try {
        std::rethrow_exception(p);
    } catch (const dng::Error& e) {
        set_runtime_error(e.message());
    } catch (const std::runtime_error& e) {
        if (typeid(e) != typeid(std::runtime_error)) throw;
        set_runtime_error(e.what());
    }
}

}  // namespace

PYBIND11_MODULE(_dng, m, py::multiple_interpreters::not_supported()) {
    m.doc() = kModuleDoc;
    py::register_local_exception_translator(&translate_parse_error);
    m.def("load_dng", &load_dng, py::arg("path"), kLoadDngDoc);
    m.def("load_dng_raw_only", &load_dng_raw_only, py::arg("path"), kLoadRawOnlyDoc);
    m.attr("__version__") = DNG_VERSION;
}
