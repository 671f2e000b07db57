/*
 * Turns decoded log values into linear Bayer samples in two parts: a lookup table filled by the
 * constructor, and a loop that recombines the four channel values of each cell and sends every
 * result through that table. The loop works in place, so the buffer that held the channels ends up
 * holding the mosaic.
 */
#include "decode/vc5_output.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace dng::vc5 {
namespace {

constexpr int32_t kMaxCode = kLogCodes - 1;
constexpr int32_t kMid = 2048;  // zero of the difference channels

// Sums can leave the table: rg 4095 with g 4000 gives 2 * 2047 + 4000 = 8094, looked up as 4095.
inline int32_t code(int32_t v) { return std::clamp(v, 0, kMaxCode); }

}  // namespace

LinearCurve::LinearCurve(unsigned bits) {
    constexpr double kBase = 113.0;
    for (unsigned c = 0; c < kLogCodes; ++c) {
        const double linear = 65535.0 * (std::pow(kBase, c / 4095.0) - 1.0) / (kBase - 1.0);
        const auto v = static_cast<uint32_t>(static_cast<float>(linear));
        table_[c] = static_cast<uint16_t>(std::min<uint32_t>(v, 65535) >> (16 - bits));
    }
}

void form_cells(const LinearCurve& curve, uint16_t* out, size_t stride, uint32_t cw, uint32_t first, uint32_t end) {
    auto values = std::make_unique_for_overwrite<int16_t[]>(4 * size_t{cw});
    int16_t* gs = values.get();
    int16_t* rg = gs + cw;
    int16_t* bg = rg + cw;
    int16_t* gd = bg + cw;
    for (uint32_t y = first; y < end; ++y) {
        uint16_t* top = out + 2 * size_t{y} * stride;
        uint16_t* bottom = top + stride;
        // Each copy fills two adjacent arrays, GS with RG, then BG with GD, before the loop
        // overwrites their rows.
        std::copy_n(reinterpret_cast<const int16_t*>(top), 2 * size_t{cw}, gs);
        std::copy_n(reinterpret_cast<const int16_t*>(bottom), 2 * size_t{cw}, bg);
        for (size_t x = 0; x < cw; ++x) {
            const int32_t g = gs[x];
            const int32_t d = gd[x] - kMid;
            top[2 * x] = curve[code(2 * (rg[x] - kMid) + g)];
            top[2 * x + 1] = curve[code(g + d)];
            bottom[2 * x] = curve[code(g - d)];
            bottom[2 * x + 1] = curve[code(2 * (bg[x] - kMid) + g)];
        }
    }
}

}  // namespace dng::vc5
