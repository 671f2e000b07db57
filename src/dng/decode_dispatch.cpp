// Choice of the pixel decoder by the raw image's Compression.
#include <stdexcept>
#include <string>

#include "dng/dng_parser.hpp"

namespace dng {

void DngParser::decode_pixels(const TiffIfd& ifd) {
    if (image.compression == 1) {
        decode_uncompressed(ifd);
    } else if (image.compression == 7) {
        decode_ljpeg_image(ifd);
    } else {
        throw std::runtime_error("Unsupported compression: " + std::to_string(image.compression) +
                                 ". Only uncompressed (1) and LJPEG (7) are supported.");
    }
}

}  // namespace dng
