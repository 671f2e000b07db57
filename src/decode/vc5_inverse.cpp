// The 1-D inverse step turns n lowpass values L and n highpass values H
// into 2n outputs (">>" flooring):
//   inside, 1 <= i <= n - 2:  even = ((L[i-1] - L[i+1] + 4) >> 3) + L[i] + H[i]
//                             odd  = ((L[i+1] - L[i-1] + 4) >> 3) + L[i] - H[i]
//   first, i = 0:        even = ((11 L0 - 4 L1 + L2 + 4) >> 3) + H0
//                        odd  = ((5 L0 + 4 L1 - L2 + 4) >> 3) - H0
//   last, i = n - 1: the same with L[n-1], L[n-2], L[n-3], the two
//                    formulas swapped between even and odd.
// Each output then goes through a scaling f: halved within 16 bits in the
// vertical pass; in the horizontal pass, halved within 0..16383 at
// prescale 0, doubled within 16 bits at prescale 2.
#include "decode/vc5_inverse.hpp"

#include <algorithm>
#include <memory>

namespace dng::vc5 {
namespace {

constexpr int32_t kMin16 = -32768;
constexpr int32_t kMax16 = 32767;
// Channel values at prescale 0 are 14-bit at most.
constexpr int32_t kMaxUnscaled = 16383;

inline int16_t halve16(int32_t v) { return static_cast<int16_t>(std::clamp(v >> 1, kMin16, kMax16)); }

struct Halve {
    int16_t operator()(int32_t v) const { return static_cast<int16_t>(std::clamp(v >> 1, 0, kMaxUnscaled)); }
};
struct Double {
    int16_t operator()(int32_t v) const { return static_cast<int16_t>(std::clamp(v * 2, kMin16, kMax16)); }
};

// Vertical step for output rows 2i and 2i + 1 of one column pair of bands
// (L, H), across all `w` columns; L's rows start at row `low_first`.
void vertical(const int16_t* low, uint32_t low_first, const int16_t* high, uint32_t w, uint32_t h, uint32_t i,
              int16_t* even, int16_t* odd) {
    const int16_t* hi = high + size_t{i} * w;
    auto row = [&](uint32_t r) { return low + size_t{r - low_first} * w; };
    if (i == 0) {
        const int16_t* a = row(0);
        const int16_t* b = row(1);
        const int16_t* c = row(2);
        for (uint32_t x = 0; x < w; ++x) {
            even[x] = halve16(((11 * a[x] - 4 * b[x] + c[x] + 4) >> 3) + hi[x]);
            odd[x] = halve16(((5 * a[x] + 4 * b[x] - c[x] + 4) >> 3) - hi[x]);
        }
    } else if (i == h - 1) {
        const int16_t* a = row(i);
        const int16_t* b = row(i - 1);
        const int16_t* c = row(i - 2);
        for (uint32_t x = 0; x < w; ++x) {
            even[x] = halve16(((5 * a[x] + 4 * b[x] - c[x] + 4) >> 3) + hi[x]);
            odd[x] = halve16(((11 * a[x] - 4 * b[x] + c[x] + 4) >> 3) - hi[x]);
        }
    } else {
        const int16_t* m = row(i);
        const int16_t* p = row(i - 1);
        const int16_t* q = row(i + 1);
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t l = m[x];
            even[x] = halve16(((p[x] - q[x] + 4) >> 3) + l + hi[x]);
            odd[x] = halve16(((q[x] - p[x] + 4) >> 3) + l - hi[x]);
        }
    }
}

// Horizontal step of one row: n lowpass and n highpass values into
// out_w (2n or 2n - 1) outputs.
template <typename F>
void horizontal(const int16_t* lo, const int16_t* hi, uint32_t n, int16_t* out, uint32_t out_w, F f) {
    out[0] = f(((11 * lo[0] - 4 * lo[1] + lo[2] + 4) >> 3) + hi[0]);
    out[1] = f(((5 * lo[0] + 4 * lo[1] - lo[2] + 4) >> 3) - hi[0]);
    for (size_t x = 1; x + 1 < n; ++x) {
        const int32_t l = lo[x];
        const int32_t d = (lo[x - 1] - lo[x + 1] + 4) >> 3;
        const int32_t e = (lo[x + 1] - lo[x - 1] + 4) >> 3;
        out[2 * x] = f(d + l + hi[x]);
        out[2 * x + 1] = f(e + l - hi[x]);
    }
    const size_t z = n - 1;
    out[2 * z] = f(((5 * lo[z] + 4 * lo[z - 1] - lo[z - 2] + 4) >> 3) + hi[z]);
    if (2 * z + 1 < out_w) out[2 * z + 1] = f(((11 * lo[z] - 4 * lo[z - 1] + lo[z - 2] + 4) >> 3) - hi[z]);
}

template <typename F>
void invert_rows_with(const LevelBands& b, const Plane& out, uint32_t first_row, uint32_t end_row, F f) {
    end_row = std::min(end_row, out.height);
    if (first_row >= end_row) return;
    const uint32_t w = b.width;
    auto rows = std::make_unique_for_overwrite<int16_t[]>(4 * size_t{w});
    int16_t* low_even = rows.get();  // horizontal lowpass, rows 2i and 2i + 1
    int16_t* low_odd = low_even + w;
    int16_t* high_even = low_odd + w;  // horizontal highpass
    int16_t* high_odd = high_even + w;
    auto out_row = [&](uint32_t y) { return out.data + size_t{y - first_row} * out.stride; };
    for (uint32_t i = first_row / 2; 2 * i < end_row; ++i) {
        vertical(b.ll, b.ll_first_row, b.hl, w, b.height, i, low_even, low_odd);
        vertical(b.lh, 0, b.hh, w, b.height, i, high_even, high_odd);
        if (2 * i >= first_row) horizontal(low_even, high_even, w, out_row(2 * i), out.width, f);
        if (2 * i + 1 < end_row) horizontal(low_odd, high_odd, w, out_row(2 * i + 1), out.width, f);
    }
}

}  // namespace

RowRange lowpass_rows_needed(uint32_t height, uint32_t first_row, uint32_t end_row) {
    // Pair i reads rows i - 1 .. i + 1, the first pair rows 0 .. 2, the last
    // rows h - 3 .. h - 1.
    const uint32_t first_pair = first_row / 2;
    const uint32_t last_pair = std::min(height, (end_row + 1) / 2) - 1;
    const uint32_t begin = first_pair == 0 ? 0 : std::min(first_pair - 1, height - 3);
    const uint32_t end = std::min(height, std::max(last_pair + 2, 3u));
    return {begin, end};
}

void invert_rows(const LevelBands& bands, unsigned prescale, const Plane& out, uint32_t first_row, uint32_t end_row) {
    if (prescale == 0) {
        invert_rows_with(bands, out, first_row, end_row, Halve{});
    } else {
        invert_rows_with(bands, out, first_row, end_row, Double{});
    }
}

}  // namespace dng::vc5
