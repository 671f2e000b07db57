// Conversion of a parsed DngImage into Python objects.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "dng/dng_image.hpp"

namespace dng::bindings {

// The raw samples as a new (H, W) or (H, W, S) array (uint16, or float32
// for floating-point samples): the array they were decoded into, taken from
// the image.
pybind11::array to_array(DngImage& image);

// Nine row-major floats as a new (3, 3) float32 array.
pybind11::array_t<float> to_matrix(const std::array<float, 9>& values);

// The 45-key metadata dict, "raw" first; with `extended`, the keys of
// DngImage::extra follow (the dng package's dict).
pybind11::dict to_dict(DngImage& image, bool extended = false);

}  // namespace dng::bindings
