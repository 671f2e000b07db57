// GoPro's VC-5 (SMPTE ST 2073) RAW bitstreams: four channels of 12-bit log
// values of each 2x2 Bayer cell (G average, R - G, B - G, G difference),
// each coded as a wavelet pyramid. Decoding gives the Bayer mosaic as
// linear samples, R G / G B in each cell. Nothing here knows of TIFF or
// DNG: a bitstream in, samples into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/vc5_source.hpp"

namespace dng::vc5 {

struct DecodeOptions {
    // Workers for the call (1 or 0: the calling thread alone). The result,
    // a failure included, is the same for every count.
    unsigned threads = 1;
    // Wavelet levels left out: 0 decodes the whole image; k gives an image
    // 2^k times smaller each way (each 2x2 cell from the lowpass band of
    // level k - 1, rounded), up to the stream's level count.
    unsigned levels_to_skip = 0;
    // Width of the linear samples, 1..16: the 16-bit linear curve shifted
    // right by 16 - output_bits.
    unsigned output_bits = 14;
};

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The size of the image the stream codes, and its wavelet level count.
// Walks the whole segment structure; throws as decode() does on a stream
// whose structure is malformed.
struct StreamInfo {
    ImageSize size;
    unsigned levels = 0;
};
StreamInfo read_info(const StreamSource& source);
StreamInfo read_info(const uint8_t* data, size_t size);

// The size decode() gives with `levels_to_skip`; throws when the stream
// has fewer levels.
ImageSize decoded_size(const StreamInfo& info, unsigned levels_to_skip);

// Decodes the stream into `size` rows of samples at `out`, `stride` samples
// apart; size must be decoded_size(read_info(...), levels_to_skip).
// Throws std::runtime_error "VC-5 ..." naming what is wrong with the
// stream; the samples are then unspecified.
// A source that is not in memory is read one codeblock at a time, each
// codeblock once.
void decode(const StreamSource& source, const DecodeOptions& options, uint16_t* out, size_t stride, ImageSize out_size);
void decode(const uint8_t* data, size_t size, const DecodeOptions& options, uint16_t* out, size_t stride,
            ImageSize out_size);

}  // namespace dng::vc5
