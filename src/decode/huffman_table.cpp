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
    build_fast();
    defined = true;
}

void HuffmanTable::build_fast() {
    for (uint32_t idx = 0; idx < fast.size(); ++idx) {
        const uint16_t entry = lookup[idx << (16 - kFastBits)];
        const int length = entry >> 8;
        const int ssss = entry & 0xFF;
        fast[idx] = 0;
        if (length == 0 || length > kFastBits) continue;
        if (ssss == 0 || ssss == 16) {
            fast[idx] = ((ssss == 16 ? 32768 : 0) << 8) | length;
        } else if (ssss < 16 && length + ssss <= kFastBits) {
            const int32_t v = static_cast<int32_t>(idx >> (kFastBits - length - ssss)) & ((1 << ssss) - 1);
            const int32_t diff = v >= (1 << (ssss - 1)) ? v : v - (1 << ssss) + 1;
            fast[idx] = static_cast<int32_t>(static_cast<uint32_t>(diff) << 8) | (length + ssss);
        }
    }
}

}  // namespace dng
