// The tag listing of dng.tags as functions of dng._reader.
#pragma once

#include <pybind11/pybind11.h>

namespace dng::bindings {

// Adds tags_fd and tags_buffer to the module.
void register_tags(pybind11::module_& m);

}  // namespace dng::bindings
