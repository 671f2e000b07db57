// The colour stages of the DNG render as functions of dng._reader.
#pragma once

#include <pybind11/pybind11.h>

namespace dng::bindings {

void register_colour(pybind11::module_& m);

}  // namespace dng::bindings
