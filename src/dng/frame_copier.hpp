// Placement of decoded frame rows that are not decoded in place: each row
// is copied to where the chunk's placement puts it, clipped at the image's
// right and bottom edges.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dng/chunk_geometry.hpp"

namespace dng {

class FrameCopier {
public:
    FrameCopier(const ImageGeometry& g, const ChunkPlacement& p, const FrameShape& frame, uint16_t* raw)
        : g_(g), p_(p), fw_(frame.width), fc_(frame.components), raw_(raw) {}

    void operator()(uint32_t fy, const uint16_t* samples) const {
        if (p_.layout == FrameLayout::flat) {
            place_run(fy, samples);
            return;
        }
        uint16_t* dst = raw_ + ((p_.y0 + fy) * g_.width + p_.x0) * g_.samples;
        if (fc_ == g_.samples) {
            std::copy_n(samples, p_.cols * fc_, dst);
            return;
        }
        for (uint64_t fx = 0; fx < p_.cols; ++fx) std::copy_n(samples + fx * fc_, p_.copy, dst + fx * g_.samples);
    }

private:
    // Frame row fy is samples [fy * fw * fc, (fy + 1) * fw * fc) of the
    // chunk's run; each chunk row takes the first `copy` of its tw * S.
    void place_run(uint32_t fy, const uint16_t* samples) const {
        const uint64_t n = fw_ * fc_;
        uint64_t pos = fy * n;
        const uint64_t stop = pos + n;
        while (pos < stop) {
            const uint64_t r = pos / p_.row_samples;
            const uint64_t col = pos % p_.row_samples;
            const uint64_t run = std::min(p_.row_samples - col, stop - pos);
            if (r >= p_.rows) return;
            if (col < p_.copy) {
                const uint64_t len = std::min(run, p_.copy - col);
                std::copy_n(samples + (pos - fy * n), len, raw_ + ((p_.y0 + r) * g_.width + p_.x0) * g_.samples + col);
            }
            pos += run;
        }
    }

    const ImageGeometry& g_;
    const ChunkPlacement& p_;
    uint64_t fw_, fc_;
    uint16_t* raw_;
};

}  // namespace dng
