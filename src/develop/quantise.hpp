// Encoded output values (0..1) to the output's sample type.
#pragma once

#include <cstdint>

namespace dng::develop {

template <typename Out>
Out quantise(float y);
// y lies in 0..1: adding one half and truncating rounds half up.
template <>
inline uint8_t quantise<uint8_t>(float y) {
    return static_cast<uint8_t>(y * 255.0F + 0.5F);  // NOLINT(bugprone-incorrect-roundings)
}
template <>
inline uint16_t quantise<uint16_t>(float y) {
    return static_cast<uint16_t>(y * 65535.0F + 0.5F);  // NOLINT(bugprone-incorrect-roundings)
}
template <>
inline float quantise<float>(float y) {
    return y;
}

}  // namespace dng::develop
