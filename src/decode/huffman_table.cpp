#include "decode/huffman_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace dng {
namespace {

int32_t extend(int32_t v, int ssss) { return v >= (1 << (ssss - 1)) ? v : v - (1 << ssss) + 1; }

}  // namespace

void HuffmanTable::build(const std::array<uint8_t, 16>& counts, const uint8_t* values, size_t total) {
    if (total > 256) throw std::runtime_error("Invalid Huffman table: more than 256 symbols");
    fast.fill(0);
    // Canonical codes take consecutive index ranges from 0 up: only the rest
    // of the table needs clearing afterwards.
    uint32_t code = 0;
    uint32_t filled = 0;
    size_t k = 0;
    for (int n = 1; n <= 16; ++n) {
        const uint32_t span = 1u << (16 - n);
        for (int i = 0; i < counts[static_cast<size_t>(n - 1)]; ++i, ++k, ++code) {
            const uint32_t first = code * span;
            if (first + span > 65536) throw std::runtime_error("Invalid Huffman table: code lengths over-subscribed");
            const uint8_t ssss = values[k];
            std::fill_n(lookup.begin() + first, span, static_cast<uint16_t>((n << 8) | ssss));
            filled = first + span;
            if (n <= kFastBits) add_fast(code, n, ssss);
        }
        code <<= 1;
    }
    std::fill(lookup.begin() + filled, lookup.end(), uint16_t{0});
    defined = true;
}

// Entries of the small table for a code of length n <= kFastBits: one per
// value of its extra bits when code and extra bits fit in kFastBits, else
// one for the code alone.
void HuffmanTable::add_fast(uint32_t code, int n, int ssss) {
    const uint32_t base = code << (kFastBits - n);
    if (ssss == 0 || ssss == 16) {
        std::fill_n(fast.begin() + base, 1u << (kFastBits - n), ((ssss == 16 ? 32768 : 0) << 8) | n);
        return;
    }
    if (ssss > 16) return;
    if (n + ssss > kFastBits) {
        // The code alone fits: its length and category, the extra bits to
        // be read after it.
        std::fill_n(fast.begin() + base, 1u << (kFastBits - n), (ssss << 8) | kCodeOnly | n);
        return;
    }
    const int rest = kFastBits - n - ssss;
    for (uint32_t v = 0; v < (1u << ssss); ++v) {
        const int32_t entry = static_cast<int32_t>(static_cast<uint32_t>(extend(static_cast<int32_t>(v), ssss)) << 8) | (n + ssss);
        std::fill_n(fast.begin() + base + (v << rest), 1u << rest, entry);
    }
}

}  // namespace dng
