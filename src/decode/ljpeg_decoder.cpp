/*
 * Decodes a whole lossless JPEG stream into one buffer: the headers are parsed first, then the
 * scan hands over each finished row to be copied into place.
 */
#include "decode/ljpeg_decoder.hpp"

#include <algorithm>
#include <limits>

#include "decode/ljpeg_scan.hpp"
#include "decode/ljpeg_stream.hpp"

namespace dng {

LjpegFrame decode_ljpeg(const uint8_t* data, size_t size) {
    const LjpegStream stream = parse_ljpeg(data, size);
    LjpegFrame frame;
    frame.width = stream.width;
    frame.height = stream.height;
    frame.components = stream.components;
    const size_t stride = static_cast<size_t>(stream.width) * static_cast<size_t>(stream.components);
    frame.samples.assign(stride * static_cast<size_t>(stream.height), 0);

    const LjpegRegion whole{static_cast<uint32_t>(stream.height), static_cast<uint32_t>(stream.width),
                            static_cast<uint32_t>(stream.components)};
    // With the limit at the 64-bit maximum, the budget's used > limit test cannot be true.
    DecodeBudget unlimited(std::numeric_limits<uint64_t>::max());
    // Rows arrive in scratch memory that later rows overwrite, hence the copy; row counts from the
    // frame's top even across restart segments.
    decode_scan(stream, whole, unlimited, [&](uint32_t row, const uint16_t* samples) {
        std::copy_n(samples, stride, frame.samples.data() + stride * row);
    });
    return frame;
}

}  // namespace dng
