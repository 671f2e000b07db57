// The headers of one lossless JPEG stream (ITU-T T.81 SOF3 with Huffman
// coding): frame and scan parameters, Huffman tables and where the
// entropy-coded data begins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "decode/huffman_table.hpp"

namespace dng {

struct LjpegStream {
    int width = 0;       // X, samples per line
    int height = 0;      // Y, lines
    int components = 0;  // Nf
    int precision = 0;   // P
    int predictor = 1;   // Ss of the scan
    int point_transform = 0;
    uint32_t restart_interval = 0;  // in MCUs (pixels); 0: no restarts
    std::unique_ptr<HuffmanTables> tables;
    std::array<const HuffmanTable*, 4> table_of_component{};
    const uint8_t* coded = nullptr;  // entropy-coded data, up to the end of the buffer
    const uint8_t* end = nullptr;
};

// Walks the markers up to the first scan header and checks what the scan
// needs. Throws std::runtime_error for malformed or unsupported streams.
LjpegStream parse_ljpeg(const uint8_t* data, size_t size);

// The marker code (0xC0 to 0xCF, DHT, JPG and DAC aside) of the first frame
// header of a JPEG stream; 0 when there is no SOI or no frame header before
// the first scan or the end.
uint8_t first_frame_marker(const uint8_t* data, size_t size);

// Whether a frame marker starts a DCT-based Huffman-coded frame (T.81
// baseline, extended sequential or progressive).
inline bool is_dct_huffman_frame(uint8_t marker) { return marker >= 0xC0 && marker <= 0xC2; }

}  // namespace dng
