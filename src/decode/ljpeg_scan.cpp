#include "decode/ljpeg_scan.hpp"

#include <stdexcept>
#include <string>

#include "decode/ljpeg_bit_reader.hpp"

namespace dng {
namespace {

// Reads one difference (T.81 F.2.2.1 and H.1.2.2): a Huffman-coded magnitude
// category SSSS followed by SSSS extra bits.
inline int32_t extend(int32_t v, int ssss) { return v >= (1 << (ssss - 1)) ? v : v - (1 << ssss) + 1; }

[[noreturn]] void fail_category(int ssss) {
    throw std::runtime_error("Invalid difference category in LJPEG stream: " + std::to_string(ssss));
}

// Near the end of the data, where fewer than 32 bits may be held: missing
// bits read as zeros and extra bits that are not there give v = 0.
[[gnu::noinline]] int32_t decode_difference_tail(LjpegBitReader& br, const HuffmanTable& table) {
    if (br.bits() < 16) br.refill();
    const uint16_t entry = table.lookup[br.peek16()];
    const int length = entry >> 8;
    if (length == 0) [[unlikely]] throw std::runtime_error("Invalid Huffman code in LJPEG stream");
    br.consume(length);
    const int ssss = entry & 0xFF;
    if (ssss == 0) return 0;
    if (ssss >= 16) [[unlikely]] {
        if (ssss == 16) return 32768;
        fail_category(ssss);
    }
    if (br.bits() < ssss) {
        br.refill();
        if (br.bits() < ssss) return 1 - (1 << ssss);  // data exhausted: v = 0
    }
    return extend(static_cast<int32_t>(br.take(ssss)), ssss);
}

// With at least 32 bits held, a code (<= 16 bits) and its extra bits
// (<= 15) are both present: one small-table lookup covers the common short
// codes, the full 16-bit table the rest.
[[gnu::always_inline]] inline int32_t decode_difference(LjpegBitReader& br, const HuffmanTable& table) {
    if (br.bits() < 32) br.refill();
    if (br.bits() < 32) [[unlikely]] return decode_difference_tail(br, table);
    const int32_t fast = table.fast[br.peek(HuffmanTable::kFastBits)];
    if (fast != 0) [[likely]] {
        br.consume(fast & 0xFF);
        return fast >> 8;
    }
    const uint16_t entry = table.lookup[br.peek(16)];
    const int length = entry >> 8;
    if (length == 0) [[unlikely]] throw std::runtime_error("Invalid Huffman code in LJPEG stream");
    br.consume(length);
    const int ssss = entry & 0xFF;
    if (ssss == 0) return 0;
    if (ssss >= 16) [[unlikely]] {
        if (ssss == 16) return 32768;
        fail_category(ssss);
    }
    return extend(static_cast<int32_t>(br.take(ssss)), ssss);
}

// Prediction from the left (a), above (b) and above-left (c) neighbours
// (T.81 Table H.1). Selection values outside 1..7 predict from the left.
template <int Predictor>
inline int32_t predict(int32_t a, int32_t b, int32_t c) {
    if constexpr (Predictor == 2) return b;
    else if constexpr (Predictor == 3) return c;
    else if constexpr (Predictor == 4) return a + b - c;
    else if constexpr (Predictor == 5) return a + ((b - c) >> 1);
    else if constexpr (Predictor == 6) return b + ((a - c) >> 1);
    else if constexpr (Predictor == 7) return (a + b) >> 1;
    else return a;
}

struct ScanState {
    const ScanParams& params;
    LjpegBitReader reader;
    uint16_t* out;
    int32_t mask;
    int32_t initial;
    size_t stride;  // samples per output row
};

// The first row of a scan or restart interval, from column x0: the first
// sample is predicted by the initial value when `interval_start`, every
// other one from its left neighbour.
void decode_first_row(ScanState& s, uint16_t* row, int x0, int x1, bool interval_start) {
    const int nc = s.params.components;
    for (int x = x0; x < x1; ++x) {
        uint16_t* px = row + static_cast<size_t>(x) * static_cast<size_t>(nc);
        for (int c = 0; c < nc; ++c) {
            const int32_t pred = (x == x0 && interval_start) ? s.initial : int32_t{px[c - nc]};
            px[c] = static_cast<uint16_t>((pred + decode_difference(s.reader, *s.params.tables[static_cast<size_t>(c)])) & s.mask);
        }
    }
}

// Columns x0..x1 of a row below the first: column 0 is predicted from
// above, the others with the scan's predictor.
template <int Predictor>
void decode_row(ScanState& s, uint16_t* row, int x0, int x1) {
    const int nc = s.params.components;
    const uint16_t* above = row - s.stride;
    const HuffmanTable* const* tables = s.params.tables.data();
    int x = x0;
    if (x == 0 && x < x1) {
        for (int c = 0; c < nc; ++c) {
            row[c] = static_cast<uint16_t>((above[c] + decode_difference(s.reader, *tables[c])) & s.mask);
        }
        x = 1;
    }
    for (; x < x1; ++x) {
        const size_t i = static_cast<size_t>(x) * static_cast<size_t>(nc);
        for (int c = 0; c < nc; ++c) {
            const int32_t pred = predict<Predictor>(row[i + c - nc], above[i + c], above[i + c - nc]);
            row[i + c] = static_cast<uint16_t>((pred + decode_difference(s.reader, *tables[c])) & s.mask);
        }
    }
}

using RowDecoder = void (*)(ScanState&, uint16_t*, int, int);

RowDecoder row_decoder_for(int predictor) {
    switch (predictor) {
        case 2: return decode_row<2>;
        case 3: return decode_row<3>;
        case 4: return decode_row<4>;
        case 5: return decode_row<5>;
        case 6: return decode_row<6>;
        case 7: return decode_row<7>;
        default: return decode_row<1>;
    }
}

}  // namespace

void decode_scan(const ScanParams& params, const uint8_t* coded, const uint8_t* end, uint16_t* out) {
    if (params.width == 0 || params.height == 0) return;
    ScanState s{params,
                LjpegBitReader(coded, end),
                out,
                static_cast<int32_t>((1u << params.precision) - 1),
                int32_t{1} << (params.precision - params.point_transform - 1),
                static_cast<size_t>(params.width) * static_cast<size_t>(params.components)};
    const RowDecoder decode_rest = row_decoder_for(params.predictor);

    // Reconstructed values are below 2^16, so they are decoded straight into
    // the output and predictions read them back from there; the point
    // transform's shift is applied once the whole scan is done.
    const uint64_t interval = params.restart_interval;
    uint64_t left_in_interval = interval;
    bool first_scan_row = true;
    for (int y = 0; y < params.height; ++y) {
        uint16_t* row = out + static_cast<size_t>(y) * s.stride;
        int x = 0;
        bool first_row = first_scan_row;
        while (x < params.width) {
            bool interval_start = y == 0 && x == 0;
            if (interval != 0) {
                if (left_in_interval == 0) {
                    s.reader.restart();
                    left_in_interval = interval;
                    interval_start = true;
                    first_row = true;
                }
            }
            int x1 = params.width;
            if (interval != 0 && left_in_interval < static_cast<uint64_t>(x1 - x)) x1 = x + static_cast<int>(left_in_interval);
            if (first_row) {
                decode_first_row(s, row, x, x1, interval_start);
            } else {
                decode_rest(s, row, x, x1);
            }
            if (interval != 0) left_in_interval -= static_cast<uint64_t>(x1 - x);
            x = x1;
        }
        first_scan_row = false;
    }

    if (params.point_transform != 0) {
        const size_t n = static_cast<size_t>(params.height) * s.stride;
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(out[i] << params.point_transform);
    }
}

}  // namespace dng
