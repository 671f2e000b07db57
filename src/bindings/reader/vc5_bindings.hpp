// The VC-5 decoder alone, as a function of dng._reader.
#pragma once

#include <pybind11/pybind11.h>

namespace dng::bindings {

// Adds decode_vc5 to the module.
void register_vc5(pybind11::module_& m);

}  // namespace dng::bindings
