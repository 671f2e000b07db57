// How the parser's failures reach Python.
#pragma once

#include <exception>

namespace dng::bindings {

// The parser's failures become RuntimeError with a str that always prints
// (the message decoded as UTF-8, bytes that are not UTF-8 shown as \xNN
// escapes: a message may carry a path's bytes as passed). Anything else goes
// on to pybind11's mapping: std::bad_alloc to MemoryError, std::length_error
// to ValueError, Python errors raised while building the result unchanged.
// NOLINTNEXTLINE(performance-unnecessary-value-param): pybind11 takes a void(*)(std::exception_ptr)
void translate_parse_error(std::exception_ptr p);

}  // namespace dng::bindings
