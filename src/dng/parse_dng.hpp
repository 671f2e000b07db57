#pragma once

#include <string>

#include "dng/dng_image.hpp"

namespace dng {

// Parses the DNG file at `path` (a byte string handed to the OS unchanged)
// and returns its metadata and decoded raw samples, decoded into storage
// from `allocator` (the C++ heap when none is given). Throws
// std::runtime_error with a descriptive message on any failure.
DngImage parse_dng(const std::string& path, SampleAllocator& allocator);
DngImage parse_dng(const std::string& path);

}  // namespace dng
