// The stored bytes of an image kept as one encoded stream (a JPEG or JPEG
// XL preview), handed out without decoding them.
#pragma once

#include <cstdint>
#include <vector>

#include "tiff/tiff_reader.hpp"

namespace dng {

// The image's single strip or tile, as a stream a decoder reads alone: when
// the IFD has JPEGTables, their tables are placed after the stream's SOI
// marker (an abbreviated JPEG stream made whole). Throws when the image has
// no strip or tile, more than one, or when its bytes lie beyond the file.
std::vector<uint8_t> read_encoded_image(const TiffReader& reader, const TiffIfd& ifd);

}  // namespace dng
