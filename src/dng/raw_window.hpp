// The rectangle of the raw image that a read returns: the whole image, its
// ActiveArea, its DefaultCrop or a region the caller names. Decoders write
// only the samples inside it, into an array of its size.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dng/read_options.hpp"

namespace dng {

struct DngImage;

// Pixels [top, top + height) x [left, left + width) of the raw image.
struct PixelRect {
    uint64_t top = 0;
    uint64_t left = 0;
    uint64_t height = 0;
    uint64_t width = 0;

    uint64_t bottom() const { return top + height; }
    uint64_t right() const { return left + width; }
    bool empty() const { return height == 0 || width == 0; }
    // Whether the rows [y0, y1) and columns [x0, x1) share a pixel with it.
    bool meets(uint64_t y0, uint64_t y1, uint64_t x0, uint64_t x1) const {
        return y0 < bottom() && top < y1 && x0 < right() && left < x1 && y0 < y1 && x0 < x1;
    }
    bool operator==(const PixelRect&) const = default;
};

// The rectangle of `image` (its size and area tags read) that `options`
// asks for. Throws std::invalid_argument, naming the image's size, for a
// region that is empty, negative or not inside the image, and for a crop
// that leaves no pixel.
PixelRect resolve_window(const DngImage& image, const ReadOptions& options);

}  // namespace dng
