// Two lossless JPEG scans decoded together on one thread. Each sample of a
// scan depends on the bits the previous code left, a chain of shift, table
// load and shift that a single scan cannot shorten; two independent chains
// in one loop keep the processor busy while either waits.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "decode/ljpeg_difference.hpp"
#include "decode/ljpeg_scan.hpp"
#include "decode/ljpeg_scan_decoder.hpp"
#include "platform/intrinsics.hpp"

namespace dng {

bool can_decode_together(const LjpegStream& a, const LjpegStream& b) {
    return a.width == b.width && a.height == b.height && a.components == b.components && a.precision == b.precision &&
           a.predictor == b.predictor && a.point_transform == 0 && b.point_transform == 0 && a.restart_interval == 0 &&
           b.restart_interval == 0;
}

namespace {

// Row y of both frames, every column and component. Below the first row,
// column 0 is predicted from above, the others with the scans' predictor;
// in the first row (First), column 0 by 2^(P - 1) (`initial`), the others
// from the left. The same steps as the single scan's row, in the same order
// within each scan.
template <int Predictor, int NC, bool First>
DNG_ALWAYS_INLINE inline void decode_row_pair(ScanDecoder& a, ScanDecoder& b, uint32_t y, int width, int32_t initial) {
    const HuffmanTable* ta[NC];
    const HuffmanTable* tb[NC];
    for (int c = 0; c < NC; ++c) {
        ta[c] = &a.table(c);
        tb[c] = &b.table(c);
    }
    const int32_t mask = a.mask();
    LjpegBitReader& ra = a.reader();
    LjpegBitReader& rb = b.reader();
    BitState sa = ra.state();
    BitState sb = rb.state();
    uintptr_t la = ra.fast_limit();
    uintptr_t lb = rb.fast_limit();
    uint16_t* out_a = a.in_place_row(y);
    uint16_t* out_b = b.in_place_row(y);
    // In the first row the "above" pointers are those of the row itself and
    // only ever compared away by the predictor below.
    const uint16_t* above_a = First ? out_a : a.in_place_row(y - 1);
    const uint16_t* above_b = First ? out_b : b.in_place_row(y - 1);
    for (int c = 0; c < NC; ++c) {
        const int32_t da = next_difference(sa, la, ra, *ta[c]);
        const int32_t db = next_difference(sb, lb, rb, *tb[c]);
        out_a[c] = static_cast<uint16_t>(((First ? initial : int32_t{above_a[c]}) + da) & mask);
        out_b[c] = static_cast<uint16_t>(((First ? initial : int32_t{above_b[c]}) + db) & mask);
    }
    int32_t left_a[NC];
    int32_t left_b[NC];
    for (int c = 0; c < NC; ++c) {
        left_a[c] = out_a[c];
        left_b[c] = out_b[c];
    }
    // The bits are topped up before every other difference (see
    // next_difference): in each pixel of a multi-component frame, before
    // every other pixel of a one-component one.
    auto pixel = [&]<bool TopUp>() DNG_LAMBDA_ALWAYS_INLINE {
        out_a += NC;
        out_b += NC;
        above_a += NC;
        above_b += NC;
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c) {
            const bool top_up = NC > 1 ? c % 2 == 0 : TopUp;
            int32_t da;
            int32_t db;
            if (top_up) {
                da = next_difference<true>(sa, la, ra, *ta[c]);
                db = next_difference<true>(sb, lb, rb, *tb[c]);
            } else {
                da = next_difference<false>(sa, la, ra, *ta[c]);
                db = next_difference<false>(sb, lb, rb, *tb[c]);
            }
            if constexpr (First) {
                out_a[c] = static_cast<uint16_t>((out_a[c - NC] + da) & mask);
                out_b[c] = static_cast<uint16_t>((out_b[c - NC] + db) & mask);
            } else if constexpr (Predictor >= 4) {
                // The left neighbour is on the chain from one sample to the next;
                // kept in a register it is not read back from the store just made.
                left_a[c] = (predict<Predictor>(left_a[c], above_a[c], above_a[c - NC]) + da) & mask;
                left_b[c] = (predict<Predictor>(left_b[c], above_b[c], above_b[c - NC]) + db) & mask;
                out_a[c] = static_cast<uint16_t>(left_a[c]);
                out_b[c] = static_cast<uint16_t>(left_b[c]);
            } else {
                out_a[c] =
                    static_cast<uint16_t>((predict<Predictor>(out_a[c - NC], above_a[c], above_a[c - NC]) + da) & mask);
                out_b[c] =
                    static_cast<uint16_t>((predict<Predictor>(out_b[c - NC], above_b[c], above_b[c - NC]) + db) & mask);
            }
        }
    };
    int x = 1;
    if constexpr (NC == 1) {
        for (; x + 1 < width; x += 2) {
            pixel.template operator()<false>();
            pixel.template operator()<true>();
        }
    }
    for (; x < width; ++x) pixel.template operator()<true>();
    ra.set_state(sa);
    rb.set_state(sb);
}

// decode_row_pair compiled for the baseline instruction set, and with BMI2.
template <int Predictor, int NC, bool First>
void decode_row_pair_baseline(ScanDecoder& a, ScanDecoder& b, uint32_t y, int width, int32_t initial) {
    decode_row_pair<Predictor, NC, First>(a, b, y, width, initial);
}

template <int Predictor, int NC, bool First>
DNG_TARGET_BMI2 void decode_row_pair_bmi2(ScanDecoder& a, ScanDecoder& b, uint32_t y, int width, int32_t initial) {
    decode_row_pair<Predictor, NC, First>(a, b, y, width, initial);
}

using RowPairFn = void (*)(ScanDecoder&, ScanDecoder&, uint32_t, int, int32_t);

template <bool First>
RowPairFn row_pair_function(int predictor, int components) {
    const bool bmi2 = cpu_has_bmi2();
    return with_predictor(predictor, [&]<int P>() {
        return with_components(components, [&]<int NC>() -> RowPairFn {
            return bmi2 ? &decode_row_pair_bmi2<P, NC, First> : &decode_row_pair_baseline<P, NC, First>;
        });
    });
}

// The rows below both regions, from row y, read together while both scans
// have data: each into a scratch row of its own that is also its row above
// (destination stride 0), so the codes are read in the single scan's order
// and the values are dropped. Returns the first row not read; from there,
// and when either scan fails within a row (both go back to its start), the
// scans finish one after the other.
uint32_t skip_rows_together(const LjpegStream& a, ScanDecoder& first, const LjpegStream& b, ScanDecoder& second,
                            uint32_t y, RowPairFn decode_rows, DecodeBudget& budget) {
    const auto height = static_cast<uint32_t>(a.height);
    if (y >= height || y == 0) return y;
    const size_t stride = static_cast<size_t>(a.width) * static_cast<size_t>(a.components);
    std::vector<uint16_t> scratch(2 * stride, 0);
    const LjpegRegion whole{height, static_cast<uint32_t>(a.width), static_cast<uint32_t>(a.components)};
    const RowSink no_sink = [](uint32_t, const uint16_t*) {};
    ScanDecoder skip_a(a, whole, budget, no_sink, RowDestination{scratch.data(), 0});
    ScanDecoder skip_b(b, whole, budget, no_sink, RowDestination{scratch.data() + stride, 0});
    skip_a.reader() = first.reader();
    skip_b.reader() = second.reader();
    for (; y < height && !skip_a.reader().starved() && !skip_b.reader().starved(); ++y) {
        const LjpegBitReader saved_a = skip_a.reader();
        const LjpegBitReader saved_b = skip_b.reader();
        try {
            decode_rows(skip_a, skip_b, y, a.width, 0);
        } catch (...) {
            skip_a.reader() = saved_a;
            skip_b.reader() = saved_b;
            break;
        }
    }
    first.reader() = skip_a.reader();
    second.reader() = skip_b.reader();
    return y;
}

}  // namespace

void decode_scan_pair(const LjpegStream& a, const RowDestination& a_destination, const LjpegStream& b,
                      const RowDestination& b_destination, uint32_t rows, DecodeBudget& budget) {
    const LjpegRegion whole{std::min(rows, static_cast<uint32_t>(a.height)), static_cast<uint32_t>(a.width),
                            static_cast<uint32_t>(a.components)};
    const RowSink no_sink = [](uint32_t, const uint16_t*) {};
    ScanDecoder first(a, whole, budget, no_sink, a_destination);
    ScanDecoder second(b, whole, budget, no_sink, b_destination);

    // The budget is spent row by row in another order than decode_scan's
    // one scan after the other; where it could run out, that order decides
    // which failure comes first, so the scans are decoded one after the other.
    const uint64_t cost = uint64_t{whole.rows} * first.row_cost();
    if (!first.in_place() || !second.in_place() || a.width == 0 || whole.rows == 0 || budget.remaining() / 2 < cost) {
        first.run();
        second.run();
        return;
    }

    // Row 0 predicts from the left only, and the other rows from above too;
    // both scans in one loop either way. Each row starts from a copy of both
    // readers; when either scan fails within the row, both go back to it and
    // finish one after the other, so that the first failure in scan order is
    // the one reported, and the samples are those the single scans give.
    const RowPairFn first_rows = row_pair_function<true>(a.predictor, a.components);
    const RowPairFn decode_rows = row_pair_function<false>(a.predictor, a.components);
    const int32_t initial = int32_t{1} << (a.precision - 1);
    uint32_t y = 0;
    for (; y < whole.rows; ++y) {
        const LjpegBitReader saved_a = first.reader();
        const LjpegBitReader saved_b = second.reader();
        try {
            (y == 0 ? first_rows : decode_rows)(first, second, y, a.width, initial);
        } catch (...) {
            first.reader() = saved_a;
            second.reader() = saved_b;
            break;
        }
        budget.spend(2 * first.row_cost());
    }
    if (y < whole.rows) {
        first.run_from(y);
        second.run_from(y);
        return;
    }
    y = skip_rows_together(a, first, b, second, y, decode_rows, budget);
    first.skip_rest_from(y);
    second.skip_rest_from(y);
}

}  // namespace dng
