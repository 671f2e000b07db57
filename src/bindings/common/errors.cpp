#include "bindings/common/errors.hpp"

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string_view>
#include <typeinfo>

#include "tiff/error.hpp"

namespace dng::bindings {
namespace {

// Sets RuntimeError with the message decoded as UTF-8, bytes that are not
// UTF-8 shown as \xNN escapes: a message may carry a path's bytes as passed.
void set_runtime_error(std::string_view message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace");
    if (text == nullptr) return;  // the decoder's own error (MemoryError) stays set
    PyErr_SetObject(PyExc_RuntimeError, text);
    Py_DECREF(text);
}

}  // namespace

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
    } catch (const std::invalid_argument& e) {
        // Here rather than through pybind11's default translator: that one
        // is shared by every module of the process, and in wheels, whose
        // modules each link their own C++ runtime, its type information is
        // another module's, which this module's exceptions do not match.
        PyErr_SetString(PyExc_ValueError, e.what());
    }
}

}  // namespace dng::bindings
