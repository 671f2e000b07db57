#include "decode/huffman_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace dng {

void HuffmanTable::build(const std::array<uint8_t, 16>& counts, const uint8_t* values, size_t total) {
    if (total > 256) throw std::runtime_error("Invalid Huffman table: more than 256 symbols");
    lookup.fill(0);
    uint32_t code = 0;
    size_t k = 0;
    for (int n = 1; n <= 16; ++n) {
        const uint32_t span = 1u << (16 - n);
        for (int i = 0; i < counts[static_cast<size_t>(n - 1)]; ++i) {
            const uint32_t first = code * span;
            if (first + span > 65536) throw std::runtime_error("Invalid Huffman table: code lengths over-subscribed");
            std::fill_n(lookup.begin() + first, span, static_cast<uint16_t>((n << 8) | values[k]));
            ++k;
            ++code;
        }
        code <<= 1;
    }
    defined = true;
}

}  // namespace dng
