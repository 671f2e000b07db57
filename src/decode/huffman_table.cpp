#include "decode/huffman_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace dng {

void HuffmanTable::build(const std::array<uint8_t, 16>& counts, const uint8_t* values, size_t total) {
    if (total > 256) throw std::runtime_error("Invalid Huffman table: more than 256 symbols");
    fast.fill(0);
    std::copy_n(values, total, symbols.begin());
    uint32_t code = 0;
    int32_t k = 0;
    first_code[0] = code_count[0] = first_symbol[0] = 0;
    for (int n = 1; n <= kMaxCodeLength; ++n) {
        const int count = counts[static_cast<size_t>(n - 1)];
        // Every code of length n must be below 2^n.
        if (count != 0 && code + static_cast<uint32_t>(count) > (1u << n)) {
            throw std::runtime_error("Invalid Huffman table: code lengths over-subscribed");
        }
        first_code[n] = static_cast<int32_t>(code);
        code_count[n] = count;
        first_symbol[n] = k;
        for (int i = 0; i < count; ++i, ++k, ++code) {
            if (n <= kFastBits) add_fast(code, n, values[k]);
        }
        code <<= 1;
    }
    defined = true;
}

// Entries of the fast table for a code of length n <= kFastBits: one
// difference entry for each value of its extra bits when they fit in the
// lookup too, else code entries.
void HuffmanTable::add_fast(uint32_t code, int n, int symbol) {
    if (symbol < FastEntry::kSpecial && n + symbol <= kFastBits) {
        const int total = n + symbol;
        for (uint32_t v = 0; v < (1u << symbol); ++v) {
            const uint32_t base = ((code << symbol) | v) << (kFastBits - total);
            const uint16_t entry = FastEntry::difference(total, extend(static_cast<int32_t>(v), symbol));
            std::fill_n(fast.begin() + base, 1u << (kFastBits - total), entry);
        }
        return;
    }
    const uint32_t base = code << (kFastBits - n);
    std::fill_n(fast.begin() + base, 1u << (kFastBits - n), FastEntry::code(n, symbol));
}

}  // namespace dng
