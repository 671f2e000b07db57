// The segment syntax of a VC-5 bitstream (SMPTE ST 2073, as GoPro's
// cameras write it into DNG tiles): the header parameters, then for each
// channel its codeblocks, one per subband, each with the quantiser and
// lowpass precision in effect. Parsing checks every count and length
// against the stream and the header; the payloads are decoded later.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "decode/vc5_source.hpp"

namespace dng::vc5 {

// A RAW image (ImageFormat 4) of 2x2 Bayer cells has four channels.
inline constexpr unsigned kChannels = 4;
// Wavelet levels a stream may have: the 1-D inverse needs bands of at
// least 3 samples, and the prescale word holds 2 bits for each of 8.
inline constexpr unsigned kMaxLevels = 8;
inline constexpr unsigned kMinBandSize = 3;
inline constexpr unsigned kMaxSubbands = 1 + 3 * kMaxLevels;

struct Codeblock {
    uint64_t offset = 0;  // of the payload in the stream
    size_t bytes = 0;
    bool present = false;
    unsigned quantization = 0;  // highpass bands
    unsigned precision = 0;     // lowpass band: bits per value
};

// Band sizes of one wavelet level.
struct LevelSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Stream {
    uint32_t width = 0;  // of the whole Bayer image, in samples
    uint32_t height = 0;
    uint32_t channel_width = 0;  // width / 2, height / 2
    uint32_t channel_height = 0;
    unsigned levels = 0;
    std::array<LevelSize, kMaxLevels> level{};  // level k's band size
    std::array<unsigned, kMaxLevels> prescale{};
    std::array<std::array<Codeblock, kMaxSubbands>, kChannels> blocks{};

    unsigned subbands() const { return 1 + 3 * levels; }
};

// The wavelet level (0 the largest) of highpass subband s >= 1.
inline unsigned level_of_subband(unsigned levels, unsigned s) { return levels - 1 - (s - 1) / 3; }

// Parses the stream's segments (reading neither the codeblocks' payloads
// nor anything twice). Throws std::runtime_error "VC-5 ..." naming what is
// malformed, missing or not supported.
Stream parse_stream(const StreamSource& source);

}  // namespace dng::vc5
