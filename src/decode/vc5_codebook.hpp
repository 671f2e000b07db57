// The fixed codebook of VC-5 highpass bands (vc5_codebook.cpp holds the
// numbers and their source).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dng::vc5 {

// One codeword: `length` bits whose value is `code`, most significant bit
// first. run == 1: one coefficient of magnitude `value` (a sign bit follows
// when it is not 0); run > 1: that many zeros; run == 0: the band end.
struct Codeword {
    uint8_t length = 0;
    uint32_t code = 0;
    uint16_t run = 0;
    uint8_t value = 0;
};

inline constexpr size_t kCodebookSize = 264;
inline constexpr unsigned kLongestCode = 26;
// The band-end marker, after a band's last coefficient.
inline constexpr uint32_t kBandEndCode = 0x3114BA3;
inline constexpr unsigned kBandEndLength = 26;

extern const std::array<Codeword, kCodebookSize> kCodebook;

}  // namespace dng::vc5
