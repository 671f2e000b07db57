// The development stages of src/develop as functions of dng._reader.
#pragma once

#include <pybind11/pybind11.h>

namespace dng::bindings {

// Adds linearize, demosaic and render to the module.
void register_develop(pybind11::module_& m);

}  // namespace dng::bindings
