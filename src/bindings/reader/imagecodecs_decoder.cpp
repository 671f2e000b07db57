/*
 * Decodes one compressed chunk by calling the Python package imagecodecs and copies the result
 * into a plain C++ frame of 16-bit samples. decode takes the GIL for its whole run, and the frame
 * holds no Python object, so it can be used after the GIL is given up. Failures to decode become
 * C++ exceptions that name the codec.
 */
#include "bindings/reader/imagecodecs_decoder.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace dng::bindings {
namespace {

// Any codec other than jpeg_xl counts as lossy JPEG, here and in decode_function, so a new
// enumerator needs both changed.
const char* codec_name(ExternalCodec codec) { return codec == ExternalCodec::jpeg_xl ? "JPEG XL" : "lossy JPEG"; }

const char* decode_function(ExternalCodec codec) {
    return codec == ExternalCodec::jpeg_xl ? "jpegxl_decode" : "jpeg8_decode";
}

// Reads a.size() values in one run, so a must be C-contiguous with elements of type T. Values are
// not rescaled: an 8-bit 255 stays 255.
template <typename T>
void widen_into(const py::array& a, std::vector<uint16_t>& out) {
    const auto* p = static_cast<const T*>(a.data());
    out.assign(p, p + a.size());
}

// "JpegError: Bogus marker length": the exception's type and the first line
// of its text. pybind11's own message adds a traceback, whose file paths
// are the caller's and no part of what is wrong with the data.
std::string one_line_reason(const py::error_already_set& e) {
    std::string text = py::str(e.value());
    // Text without a line break is kept whole, as find then returns npos. An exception with no
    // text gives its type alone, such as "ValueError".
    text = text.substr(0, text.find('\n'));
    const std::string type = py::str(e.type().attr("__name__"));
    return text.empty() ? type : type + ": " + text;
}

}  // namespace

ExternalFrame ImagecodecsDecoder::decode(ExternalCodec codec, const uint8_t* data, size_t size) {
    // The parse runs with the GIL released; imagecodecs is called under it.
    const py::gil_scoped_acquire gil;
    py::module_ imagecodecs;
    try {
        imagecodecs = py::module_::import("imagecodecs");
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        throw std::runtime_error(std::string("Decoding ") + codec_name(codec) +
                                 " data needs imagecodecs, the dng[codecs] extra: pip install imagecodecs");
    }
    py::array decoded;
    try {
        // A view of the caller's bytes, not a copy, so data must stay valid during the call.
        const py::memoryview bytes = py::memoryview::from_memory(data, static_cast<py::ssize_t>(size));
        decoded = py::array::ensure(imagecodecs.attr(decode_function(codec))(bytes), py::array::c_style);
        if (!decoded) throw py::error_already_set();
    } catch (const py::error_already_set& e) {
        // Running out of memory says nothing about the data, so it is not reported as invalid
        // data.
        if (e.matches(PyExc_MemoryError)) throw std::bad_alloc();
        throw std::runtime_error(std::string("Invalid ") + codec_name(codec) + " data: " + one_line_reason(e));
    }
    ExternalFrame frame;
    if (decoded.ndim() == 2 || decoded.ndim() == 3) {
        frame.height = static_cast<uint64_t>(decoded.shape(0));
        frame.width = static_cast<uint64_t>(decoded.shape(1));
        frame.components = decoded.ndim() == 3 ? static_cast<uint64_t>(decoded.shape(2)) : 1;
    }
    // Lets through uint8 and uint16 only; signed, float and wider samples are refused, and so is a
    // shape such as (H, W, 0).
    if (frame.components == 0 || decoded.dtype().kind() != 'u' || decoded.itemsize() > 2) {
        throw std::runtime_error(std::string("Unsupported ") + codec_name(codec) + " data: decoded to " +
                                 std::string(py::str(decoded.dtype())) + " with " + std::to_string(decoded.ndim()) +
                                 " dimensions");
    }
    if (decoded.itemsize() == 1) {
        widen_into<uint8_t>(decoded, frame.samples);
    } else {
        widen_into<uint16_t>(decoded, frame.samples);
    }
    return frame;
}

}  // namespace dng::bindings
