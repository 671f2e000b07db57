// The stored bytes of an image kept as one encoded stream (a JPEG or JPEG
// XL preview), handed out without decoding them.
#pragma once

#include <cstdint>
#include <vector>

#include "tiff/tiff_reader.hpp"

namespace dng {

// Where an image's single strip or tile lies, and the JPEGTables segments
// (TIFF Technical Note 2) that make an abbreviated JPEG stream whole: they
// go after the stream's SOI marker.
struct EncodedStream {
    uint64_t offset = 0;
    uint64_t count = 0;
    std::vector<uint8_t> tables;

    uint64_t size() const { return count + tables.size(); }
};

// Throws when the image has no strip or tile, more than one, or when its
// bytes lie beyond the file.
EncodedStream locate_encoded_image(const TiffReader& reader, const TiffIfd& ifd);

// Writes the stream's size() bytes to `out`.
void read_encoded_image(const TiffReader& reader, const EncodedStream& stream, uint8_t* out);

}  // namespace dng
