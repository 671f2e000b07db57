#pragma once

#include <string>

#include "dng/dng_image.hpp"
#include "dng/read_options.hpp"
#include "tiff/byte_source.hpp"

namespace dng {

// Parses the DNG file at `path` (a byte string handed to the OS unchanged)
// and returns its metadata and decoded raw samples, decoded into storage
// from `allocator` (the C++ heap when none is given). Throws
// std::runtime_error with a descriptive message on any failure.
DngImage parse_dng(const std::string& path, SampleAllocator& allocator);
DngImage parse_dng(const std::string& path);

// Parses the DNG file whose bytes `source` gives, reading what `options`
// allow.
DngImage parse_dng(const ByteSource& source, SampleAllocator& allocator, const ReadOptions& options);

}  // namespace dng
