// Entropy decoding and prediction of one lossless JPEG scan.
#pragma once

#include <array>
#include <cstdint>

#include "decode/huffman_table.hpp"

namespace dng {

struct ScanParams {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    int predictor = 1;
    int point_transform = 0;
    uint32_t restart_interval = 0;  // in pixels (MCUs); 0 = no restarts
    std::array<const HuffmanTable*, 4> tables{};
};

// Decodes width * height * components samples into `out` (zero-filled by the
// caller), the coded data being [coded, end).
void decode_scan(const ScanParams& params, const uint8_t* coded, const uint8_t* end, uint16_t* out);

}  // namespace dng
