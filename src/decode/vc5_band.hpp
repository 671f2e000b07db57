// Entropy decoding of one VC-5 subband: the lowpass band's fixed-width
// values, or a highpass band's run/value codewords, dequantised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dng::vc5 {

// Which band of which channel, for messages.
struct BandId {
    unsigned channel = 0;
    unsigned subband = 0;
};

// "VC-5 band S of channel C <what>".
[[noreturn]] void throw_band_error(BandId id, const std::string& what);

// The `count` values of `precision` bits (1..16) at the start of
// [data, data + bytes), into band[0..count). Throws when the payload is
// shorter than they are.
void decode_lowpass(BandId id, const uint8_t* data, size_t bytes, unsigned precision, int16_t* band, size_t count);

// The `count` coefficients of a highpass band, each dequantised with
// `quantization`, then its band-end codeword, all inside
// [data, data + bytes). Throws when the codewords run past the payload,
// a run of zeros past the band's last coefficient, or the band ends early
// or without its band-end codeword.
void decode_highpass(BandId id, const uint8_t* data, size_t bytes, unsigned quantization, int16_t* band, size_t count);

}  // namespace dng::vc5
