// The last step of a VC-5 RAW decode: the four channels' 12-bit log values
// of a cell (GS, RG, BG, GD) become its R, G1, G2 and B samples, through
// the log curve to linear.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dng::vc5 {

inline constexpr unsigned kLogCodes = 4096;

// lin16(c) = floor(65535 * (113^(c / 4095) - 1) / 112), computed in double
// and rounded through a float as GoPro's encoder pairs it, then shifted to
// `bits` bits.
class LinearCurve {
public:
    explicit LinearCurve(unsigned bits);
    uint16_t operator[](unsigned code) const { return table_[code]; }

private:
    std::array<uint16_t, kLogCodes> table_{};
};

// Row pairs [first, end) of the buffer: on entry row 2y holds GS then RG
// (cw values each), row 2y + 1 BG then GD, as int16 values; on exit the
// rows hold R G1 R G1 ... and G2 B G2 B ....
void form_cells(const LinearCurve& curve, uint16_t* out, size_t stride, uint32_t cw, uint32_t first, uint32_t end);

}  // namespace dng::vc5
