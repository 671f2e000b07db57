// Huffman decoding table for lossless JPEG: one entry per 16-bit prefix of
// the coded data, giving the length of the code that begins it and its
// symbol (the difference magnitude category).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dng {

struct HuffmanTable {
    // Entry layout: code length in the high byte (0: no code), symbol in
    // the low byte.
    std::array<uint16_t, 65536> lookup;
    // For the next kFastBits bits: when they hold a whole code and its extra
    // bits, (difference << 8) | bits used; when they hold only the code,
    // (SSSS << 8) | kCodeOnly | code length; else 0.
    static constexpr int kFastBits = 12;
    static constexpr int32_t kCodeOnly = 0x80;
    std::array<int32_t, 1u << kFastBits> fast;
    bool defined = false;

    // Canonical code assignment of T.81 Annex C from the sixteen code counts
    // and `total` symbol values. Throws on tables that no valid stream has.
    void build(const std::array<uint8_t, 16>& counts, const uint8_t* values, size_t total);

private:
    void add_fast(uint32_t code, int n, int ssss);
};

using HuffmanTables = std::array<HuffmanTable, 4>;

}  // namespace dng
