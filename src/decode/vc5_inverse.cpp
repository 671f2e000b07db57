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
// (L, H), across all `w` columns.
void vertical(const int16_t* low, const int16_t* high, uint32_t w, uint32_t h, uint32_t i, int16_t* even,
              int16_t* odd) {
    const int16_t* hi = high + size_t{i} * w;
    if (i == 0) {
        const int16_t* a = low;
        const int16_t* b = low + w;
        const int16_t* c = low + 2 * size_t{w};
        for (uint32_t x = 0; x < w; ++x) {
            even[x] = halve16(((11 * a[x] - 4 * b[x] + c[x] + 4) >> 3) + hi[x]);
            odd[x] = halve16(((5 * a[x] + 4 * b[x] - c[x] + 4) >> 3) - hi[x]);
        }
    } else if (i == h - 1) {
        const int16_t* a = low + size_t{i} * w;
        const int16_t* b = a - w;
        const int16_t* c = b - w;
        for (uint32_t x = 0; x < w; ++x) {
            even[x] = halve16(((5 * a[x] + 4 * b[x] - c[x] + 4) >> 3) + hi[x]);
            odd[x] = halve16(((11 * a[x] - 4 * b[x] + c[x] + 4) >> 3) - hi[x]);
        }
    } else {
        const int16_t* m = low + size_t{i} * w;
        const int16_t* p = m - w;
        const int16_t* q = m + w;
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
void invert_rows_with(const LevelBands& b, const Plane& out, uint32_t first_pair, uint32_t end_pair, F f) {
    const uint32_t w = b.width;
    auto rows = std::make_unique_for_overwrite<int16_t[]>(4 * size_t{w});
    int16_t* low_even = rows.get();  // horizontal lowpass, rows 2i and 2i + 1
    int16_t* low_odd = low_even + w;
    int16_t* high_even = low_odd + w;  // horizontal highpass
    int16_t* high_odd = high_even + w;
    for (uint32_t i = first_pair; i < end_pair; ++i) {
        vertical(b.ll, b.hl, w, b.height, i, low_even, low_odd);
        vertical(b.lh, b.hh, w, b.height, i, high_even, high_odd);
        horizontal(low_even, high_even, w, out.data + 2 * size_t{i} * out.stride, out.width, f);
        if (2 * i + 1 < out.height) {
            horizontal(low_odd, high_odd, w, out.data + (2 * size_t{i} + 1) * out.stride, out.width, f);
        }
    }
}

}  // namespace

void invert_rows(const LevelBands& bands, unsigned prescale, const Plane& out, uint32_t first_pair, uint32_t end_pair) {
    if (prescale == 0) {
        invert_rows_with(bands, out, first_pair, end_pair, Halve{});
    } else {
        invert_rows_with(bands, out, first_pair, end_pair, Double{});
    }
}

}  // namespace dng::vc5
