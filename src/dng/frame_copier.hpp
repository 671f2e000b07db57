// Placement of decoded frame rows that are not decoded in place: each row
// is copied to where the chunk's placement puts it, clipped at the image's
// right and bottom edges and to the window the read returns.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dng/chunk_geometry.hpp"
#include "dng/raw_window.hpp"

namespace dng {

class FrameCopier {
public:
    // `out` holds the samples of `window` (pixels of the image g), row by row.
    FrameCopier(const ImageGeometry& g, const ChunkPlacement& p, const FrameShape& frame, uint16_t* out,
                const PixelRect& window)
        : g_(g), p_(p), fw_(frame.width), fc_(frame.components), out_(out), w_(window) {}

    void operator()(uint32_t fy, const uint16_t* samples) const {
        if (p_.layout == FrameLayout::flat) {
            place_run(fy, samples);
            return;
        }
        const uint64_t y = p_.y0 + fy;
        const uint64_t x_begin = std::max(p_.x0, w_.left);
        const uint64_t x_end = std::min(p_.x0 + p_.cols, w_.right());
        if (y < w_.top || y >= w_.bottom() || x_begin >= x_end) return;
        uint16_t* dst = out_ + ((y - w_.top) * w_.width + (x_begin - w_.left)) * g_.samples;
        const uint16_t* src = samples + (x_begin - p_.x0) * fc_;
        if (fc_ == g_.samples) {
            std::copy_n(src, (x_end - x_begin) * fc_, dst);
            return;
        }
        for (uint64_t i = 0; i < x_end - x_begin; ++i) std::copy_n(src + i * fc_, p_.copy, dst + i * g_.samples);
    }

private:
    // Frame row fy is samples [fy * fw * fc, (fy + 1) * fw * fc) of the
    // chunk's run; each chunk row takes the first `copy` of its tw * S, of
    // which those inside the window land.
    void place_run(uint32_t fy, const uint16_t* samples) const {
        const uint64_t n = fw_ * fc_;
        uint64_t pos = fy * n;
        const uint64_t stop = pos + n;
        // The window's sample columns, counted from the chunk's first.
        const uint64_t x0 = p_.x0 * g_.samples;
        const uint64_t first = std::max(w_.left * g_.samples, x0) - x0;
        const uint64_t last = std::min(std::max(w_.right() * g_.samples, x0) - x0, p_.copy);
        while (pos < stop) {
            const uint64_t r = pos / p_.row_samples;
            const uint64_t col = pos % p_.row_samples;
            const uint64_t run = std::min(p_.row_samples - col, stop - pos);
            if (r >= p_.rows) return;
            const uint64_t y = p_.y0 + r;
            const uint64_t begin = std::max(col, first);
            const uint64_t end = std::min(col + run, last);
            if (begin < end && y >= w_.top && y < w_.bottom()) {
                std::copy_n(samples + (pos - fy * n) + (begin - col), end - begin,
                            out_ + (y - w_.top) * w_.width * g_.samples + (x0 + begin - w_.left * g_.samples));
            }
            pos += run;
        }
    }

    const ImageGeometry& g_;
    const ChunkPlacement& p_;
    uint64_t fw_, fc_;
    uint16_t* out_;
    PixelRect w_;
};

}  // namespace dng
