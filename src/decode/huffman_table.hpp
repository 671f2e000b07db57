// Huffman decoding table for lossless JPEG (T.81 Annex C and F.2.2.3): a
// small lookup on the next kFastBits bits of the coded data that usually
// yields the whole difference at once, and the canonical code ranges per
// length for the codes it does not resolve.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dng {

// Sign extension of the SSSS extra bits v of a difference (T.81 F.2.2.1,
// EXTEND): values below 2^(SSSS-1) stand for negative differences.
[[gnu::always_inline]] inline int32_t extend(int32_t v, int ssss) {
    return v >= (1 << (ssss - 1)) ? v : v - (1 << ssss) + 1;
}

// One entry of the fast table, 16 bits, indexed by the next kFastBits bits.
//
//   complete:  bits 0-3   bits used by the code and its extra bits (1..12)
//              bits 4-15  the difference, signed (-2047..2047)
//   code only: bits 0-3   0
//              bits 4-7   code length (1..12): the extra bits run past the
//                         lookup and are read after it
//              bits 8-12  SSSS (1..16), or kBadCategory for a symbol above
//                         16 (no valid difference), looked up again to be
//                         reported
//   no entry:  0, the code is longer than kFastBits (or is no code at all)
struct FastEntry {
    static constexpr int kUsedBits = 0xF;
    static constexpr int kValueShift = 4;
    static constexpr int kCodeLengthShift = 4;
    static constexpr int kCodeLengthMask = 0xF;
    static constexpr int kCategoryShift = 8;
    static constexpr int kCategoryMask = 0x1F;
    static constexpr int kBadCategory = 0x1F;

    static uint16_t complete(int32_t difference, int used) {
        return static_cast<uint16_t>((static_cast<uint32_t>(difference) << kValueShift) | static_cast<uint32_t>(used));
    }
    static uint16_t code_only(int length, int ssss) {
        return static_cast<uint16_t>((ssss << kCategoryShift) | (length << kCodeLengthShift));
    }

    // Accessors on an entry widened with its sign (int16_t to int32_t).
    static int used(int32_t e) { return e & kUsedBits; }
    static int32_t value(int32_t e) { return e >> kValueShift; }
    static int code_length(int32_t e) { return (e >> kCodeLengthShift) & kCodeLengthMask; }
    static int category(int32_t e) { return (e >> kCategoryShift) & kCategoryMask; }
};

struct HuffmanTable {
    static constexpr int kFastBits = 12;
    static constexpr int kMaxCodeLength = 16;

    std::array<uint16_t, 1u << kFastBits> fast;
    // Canonical codes of each length n take the values
    // [first_code[n], first_code[n] + count[n]); their symbols start at
    // first_symbol[n] in `symbols`.
    std::array<int32_t, kMaxCodeLength + 1> first_code;
    std::array<int32_t, kMaxCodeLength + 1> code_count;
    std::array<int32_t, kMaxCodeLength + 1> first_symbol;
    std::array<uint8_t, 256> symbols;
    bool defined = false;

    // Canonical code assignment of T.81 Annex C from the sixteen code counts
    // and `total` symbol values. Throws on tables that no valid stream has.
    void build(const std::array<uint8_t, 16>& counts, const uint8_t* values, size_t total);

    // The code at the top of `bits16` (the next 16 bits, left-aligned in the
    // low 16), among the codes of min_length bits or more: its length in the
    // high byte and its symbol in the low byte, or 0 when none begins there.
    // Codes up to kFastBits long all have fast-table entries, so a prefix
    // without one is looked up from kFastBits + 1 on.
    uint32_t decode_long(uint32_t bits16, int min_length = kFastBits + 1) const {
        for (int n = min_length; n <= kMaxCodeLength; ++n) {
            const int32_t index = static_cast<int32_t>(bits16 >> (kMaxCodeLength - n)) - first_code[n];
            if (index >= 0 && index < code_count[n]) {
                return (static_cast<uint32_t>(n) << 8) | symbols[static_cast<size_t>(first_symbol[n] + index)];
            }
        }
        return 0;
    }

private:
    void add_fast(uint32_t code, int n, int ssss);
};

using HuffmanTables = std::array<HuffmanTable, 4>;

}  // namespace dng
