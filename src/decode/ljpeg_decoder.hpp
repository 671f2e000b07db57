// Lossless JPEG (ITU-T T.81 process 14, SOF3, Huffman coding) decoder for
// the tiles and strips of compression-7 DNG images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dng {

// One decoded frame: width * height * components samples, the components of
// a pixel adjacent, rows top to bottom.
struct LjpegFrame {
    std::vector<uint16_t> samples;
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;
};

// Decodes one stream beginning with SOI. Throws std::runtime_error.
LjpegFrame decode_ljpeg(const uint8_t* data, size_t size);

}  // namespace dng
