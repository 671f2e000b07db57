// dng._reader's listing of every image of a file, and the stored bytes of
// one of them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "tiff/byte_source.hpp"

namespace dng::bindings {

// The IFD name of image `index` of the listing; IndexError naming how many
// images there are when the file has no such image. Takes the GIL, and
// releases it while the file is read.
std::string image_ifd_name(const ByteSource& source, int64_t index);

// list_images_fd, list_images_buffer, preview_fd, preview_buffer.
void register_images(pybind11::module_& m);

}  // namespace dng::bindings
