// Huffman decoding table for lossless JPEG (T.81 Annex C and F.2.2.3): a
// small lookup on the next kFastBits bits of the coded data that usually
// yields the whole difference at once, and the canonical code ranges per
// length for the codes it does not resolve.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/intrinsics.hpp"

namespace dng {

// Sign extension of the SSSS extra bits v of a difference (T.81 F.2.2.1,
// EXTEND): values below 2^(SSSS-1) stand for v - 2^SSSS + 1. Without a
// branch, for SSSS 0..15; SSSS 0 (v = 0) gives 0.
DNG_ALWAYS_INLINE inline int32_t extend(int32_t v, int ssss) {
    const int32_t ones = static_cast<int32_t>((1u << ssss) - 1);
    return v - (((v - ((ones + 1) >> 1)) >> 31) & ones);
}

// One entry of the fast table, 16 bits, indexed by the next kFastBits bits.
// Where a code and its SSSS extra bits both lie within the lookup, the
// entry is the difference itself; nearly all of a real sensor's codes are
// such. Other codes of up to kFastBits bits have entries that name the code;
// their extra bits may run past the lookup, since at least 32 bits are held
// when it is made.
//
//   difference: bits 0-3   code length + SSSS, the bits the difference takes
//                          (1..kFastBits)
//               bits 4-15  the difference (-2047..2047), two's complement
//   code:       bits 0-3   0
//               bits 4-7   code length (1..kFastBits)
//               bits 8-12  SSSS (1..15), 16 for symbol 16 (a difference of
//                          32768), 17 for any symbol above (no valid
//                          difference)
//   no entry:   0, the code is longer than kFastBits (or is no code at all)
struct FastEntry {
    static constexpr uint32_t kTotalMask = 0x0F;
    static constexpr int kDifferenceShift = 4;
    static constexpr int kLengthShift = 4;
    static constexpr uint32_t kLengthMask = 0x0F;
    static constexpr int kSymbolShift = 8;
    static constexpr int kSpecial = 16;

    static uint16_t difference(int total, int32_t diff) {
        return static_cast<uint16_t>((static_cast<uint32_t>(diff) << kDifferenceShift) | static_cast<uint32_t>(total));
    }
    static uint16_t code(int length, int symbol) {
        return static_cast<uint16_t>((std::min(symbol, kSpecial + 1) << kSymbolShift) | (length << kLengthShift));
    }

    // Of a difference entry; 0 for the others.
    static int total(uint32_t e) { return static_cast<int>(e & kTotalMask); }
    static int32_t difference(uint32_t e) { return static_cast<int16_t>(e) >> kDifferenceShift; }
    // Of a code entry:
    static int code_length(uint32_t e) { return static_cast<int>((e >> kLengthShift) & kLengthMask); }
    static int symbol(uint32_t e) { return static_cast<int>(e >> kSymbolShift); }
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
                const size_t symbol = static_cast<size_t>(first_symbol[n]) + static_cast<size_t>(index);
                return (static_cast<uint32_t>(n) << 8) | symbols[symbol];
            }
        }
        return 0;
    }

private:
    void add_fast(uint32_t code, int n, int symbol);
};

using HuffmanTables = std::array<HuffmanTable, 4>;

}  // namespace dng
