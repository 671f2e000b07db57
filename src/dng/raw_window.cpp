#include "dng/raw_window.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "dng/dng_image.hpp"

namespace dng {
namespace {

std::string describe(const RawRegion& r) {
    return "region (" + std::to_string(r.top) + ", " + std::to_string(r.left) + ", " + std::to_string(r.height) + ", " +
           std::to_string(r.width) + ") (top, left, height, width)";
}

std::string image_size(const DngImage& image) {
    return "the " + std::to_string(image.width) + " x " + std::to_string(image.height) + " image (width x height)";
}

PixelRect checked_region(const DngImage& image, const RawRegion& r) {
    if (r.height <= 0 || r.width <= 0) {
        throw std::invalid_argument(describe(r) + " has no pixels (height and width must be at least 1) in " +
                                    image_size(image));
    }
    const auto h = static_cast<int64_t>(image.height);
    const auto w = static_cast<int64_t>(image.width);
    // Each term is checked against the image before the sums, which then
    // cannot overflow.
    if (r.top < 0 || r.left < 0 || r.top >= h || r.left >= w || r.height > h - r.top || r.width > w - r.left) {
        throw std::invalid_argument(describe(r) + " lies outside " + image_size(image));
    }
    return {static_cast<uint64_t>(r.top), static_cast<uint64_t>(r.left), static_cast<uint64_t>(r.height),
            static_cast<uint64_t>(r.width)};
}

// ActiveArea clipped to the image; the whole image without the tag, or
// when what is left of it holds no pixel.
PixelRect active_area(const DngImage& image) {
    const PixelRect whole{0, 0, image.height, image.width};
    if (!image.has_active_area) return whole;
    const auto& [top, left, bottom, right] = image.active_area;
    const uint64_t b = std::min<uint64_t>(bottom, image.height);
    const uint64_t r = std::min<uint64_t>(right, image.width);
    if (top >= b || left >= r) return whole;
    return {top, left, b - top, r - left};
}

// Farther than any image reaches, and well inside int64's range.
constexpr double kFarPixels = 4e18;

// A DefaultCrop value to whole pixels, halves up (as the DNG SDK rounds
// crop rectangles); NaN counts as 0.
int64_t whole_pixels(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::floor(std::clamp(v, -kFarPixels, kFarPixels) + 0.5));
}

// DefaultCropOrigin (x, y) and DefaultCropSize (width, height), relative
// to the active area's top-left corner and clipped to it. The origin is
// kept on a pixel of the area; a size of 0 or less (absent tags) takes the
// rest of the area, any other at least one pixel.
PixelRect default_crop(const DngImage& image) {
    const PixelRect area = active_area(image);
    if (area.empty()) return area;
    auto span = [](double origin, double size, uint64_t extent, uint64_t& first, uint64_t& count) {
        first = static_cast<uint64_t>(std::clamp<int64_t>(whole_pixels(origin), 0, static_cast<int64_t>(extent) - 1));
        const uint64_t rest = extent - first;
        count = !(size > 0) ? rest
                            : std::min<uint64_t>(rest, static_cast<uint64_t>(std::max<int64_t>(whole_pixels(size), 1)));
    };
    PixelRect crop;
    span(image.default_crop_origin[1], image.default_crop_size[1], area.height, crop.top, crop.height);
    span(image.default_crop_origin[0], image.default_crop_size[0], area.width, crop.left, crop.width);
    crop.top += area.top;
    crop.left += area.left;
    return crop;
}

}  // namespace

PixelRect resolve_window(const DngImage& image, const ReadOptions& options) {
    if (options.region && options.crop != RawCrop::none)
        throw std::invalid_argument("crop and region cannot be given together");
    if (options.region) return checked_region(image, *options.region);
    switch (options.crop) {
        case RawCrop::active_area: return active_area(image);
        case RawCrop::default_crop: return default_crop(image);
        case RawCrop::none: break;
    }
    return {0, 0, image.height, image.width};
}

}  // namespace dng
