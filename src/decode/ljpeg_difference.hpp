// One step of a lossless JPEG scan (T.81 Annex H): reading a difference
// from the coded data, and the prediction it is added to. Shared by the
// single and the paired scan loops, so that both decode alike.
#pragma once

#include <cstdint>

#include "decode/huffman_table.hpp"
#include "decode/ljpeg_bit_reader.hpp"
#include "platform/intrinsics.hpp"

namespace dng {

[[noreturn]] void fail_huffman_code();
[[noreturn]] void fail_difference_category(int ssss);

// Near the end of the data, where fewer than 32 bits may be held: missing
// bits read as zeros, and extra bits that are not there give v = 0.
int32_t decode_difference_tail(LjpegBitReader& br, const HuffmanTable& table);

// A code without a difference entry, with at least 32 bits held: its extra
// bits run past the fast table's reach, or the code does (entry 0), or its
// symbol is 16 or more.
DNG_ALWAYS_INLINE inline int32_t decode_difference_rest(BitState& s, const HuffmanTable& table, uint32_t e) {
    if (e != 0 && FastEntry::symbol(e) < FastEntry::kSpecial) {
        const int ssss = FastEntry::symbol(e);  // 1..15
        skip_bits(s, FastEntry::code_length(e));
        const int32_t v = static_cast<int32_t>(peek_bits(s, ssss));
        skip_bits(s, ssss);
        return extend(v, ssss);
    }
    const uint32_t code = table.decode_long(peek_bits(s, HuffmanTable::kMaxCodeLength),
                                            e == 0 ? HuffmanTable::kFastBits + 1 : FastEntry::code_length(e));
    const int length = static_cast<int>(code >> 8);
    if (length == 0) fail_huffman_code();
    const int ssss = static_cast<int>(code & 0xFF);
    skip_bits(s, length);
    if (ssss == 0) return 0;
    if (ssss >= 16) {
        if (ssss == 16) return 32768;
        fail_difference_category(ssss);
    }
    const int32_t v = static_cast<int32_t>(peek_bits(s, ssss));
    skip_bits(s, ssss);
    return extend(v, ssss);
}

// Reads one difference (T.81 H.1.2.2: a Huffman-coded magnitude category
// SSSS, then SSSS extra bits) with the bit state in local variables, which
// stay in registers as long as their address is never taken; the reader
// itself is synchronised only around its slow paths. Away from 0xFF bytes
// and the end of the data the bits are topped up before every code without
// a branch; with at least 32 bits held, the code (<= 16 bits) and its extra
// bits (<= 15) are both present.
//
// With TopUp false the bits are topped up only when fewer than 32 are held:
// after a top-up (56 or more held) one code and its extra bits take at most
// 31, so every other difference can usually skip the load. The difference
// read is the same either way, since 32 held bits always suffice.
template <bool TopUp = true>
DNG_ALWAYS_INLINE inline int32_t next_difference(BitState& s, uintptr_t& limit, LjpegBitReader& reader,
                                                 const HuffmanTable& table) {
    if (!TopUp && s.bits >= 32) [[likely]] {
        // enough held
    } else if (reinterpret_cast<uintptr_t>(s.pos) <= limit) [[likely]] {
        refill_branchless(s);
    } else if (s.bits < 32) {
        reader.set_state(s);
        reader.refill_slow();
        s = reader.state();
        limit = reader.fast_limit();
        if (s.bits < 32) [[unlikely]] {
            const int32_t d = decode_difference_tail(reader, table);
            s = reader.state();
            limit = reader.fast_limit();
            return d;
        }
    }
    const uint32_t e = table.fast[peek_bits(s, HuffmanTable::kFastBits)];
    const int total = FastEntry::total(e);
    if (total == 0) [[unlikely]]
        return decode_difference_rest(s, table, e);
    skip_bits(s, total);
    return FastEntry::difference(e);
}

// Prediction from the left (a), above (b) and above-left (c) neighbours,
// T.81 Table H.1. Selection values outside 1..7 predict from the left.
template <int Predictor>
DNG_ALWAYS_INLINE inline int32_t predict(int32_t a, int32_t b, int32_t c) {
    if constexpr (Predictor == 2) return b;
    else if constexpr (Predictor == 3) return c;
    else if constexpr (Predictor == 4) return a + b - c;
    else if constexpr (Predictor == 5) return a + ((b - c) >> 1);
    else if constexpr (Predictor == 6) return b + ((a - c) >> 1);
    else if constexpr (Predictor == 7) return (a + b) >> 1;
    else return a;
}

// Calls f.template operator()<P>() with the predictor as a constant.
template <typename F>
decltype(auto) with_predictor(int predictor, F&& f) {
    switch (predictor) {
        case 2: return f.template operator()<2>();
        case 3: return f.template operator()<3>();
        case 4: return f.template operator()<4>();
        case 5: return f.template operator()<5>();
        case 6: return f.template operator()<6>();
        case 7: return f.template operator()<7>();
        default: return f.template operator()<1>();
    }
}

// Calls f.template operator()<NC>() with the component count (1..4) as a
// constant.
template <typename F>
decltype(auto) with_components(int components, F&& f) {
    switch (components) {
        case 1: return f.template operator()<1>();
        case 2: return f.template operator()<2>();
        case 3: return f.template operator()<3>();
        default: return f.template operator()<4>();
    }
}

}  // namespace dng
