// The output array of a development stage, by its encoding.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "develop/render.hpp"

namespace dng::bindings {

// An uninitialised (height, width, 3) array of uint8 (bits 8), uint16 (16)
// or float32 (32), and the encoding the stage writes it in.
inline pybind11::array output_array(int bits, size_t height, size_t width, develop::Encoding& encoding) {
    const std::vector<size_t> shape{height, width, 3};
    switch (bits) {
        case 8: encoding = develop::Encoding::u8; return pybind11::array_t<uint8_t>(shape);
        case 16: encoding = develop::Encoding::u16; return pybind11::array_t<uint16_t>(shape);
        case 32: encoding = develop::Encoding::f32; return pybind11::array_t<float>(shape);
        default: throw std::invalid_argument("bits must be 8, 16 or 32");
    }
}

}  // namespace dng::bindings
