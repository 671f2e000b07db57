/*
 * Reduces the listing to the positions of its previews, then picks one either by its place among
 * them or by comparing pixel areas. A chosen position refers to the full listing, not to the
 * reduced one, and is a mere filler 0 beside a refusal.
 */
#include "dng/preview_choice.hpp"

#include <algorithm>

namespace dng {

PreviewChoice choose_preview(const std::vector<ImageEntry>& images, const PreviewRequest& request) {
    std::vector<size_t> previews;
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].is_preview()) previews.push_back(i);
    }
    if (previews.empty()) return {0, PreviewRefusal::no_preview};
    if (request.index) {
        if (request.min_size) return {0, PreviewRefusal::index_and_min_size};
        if (*request.index >= previews.size()) return {0, PreviewRefusal::index_out_of_range};
        return {previews[*request.index], std::nullopt};
    }
    if (request.single_stream) {
        std::erase_if(previews, [&](size_t i) { return !images[i].is_single_stream(); });
        if (previews.empty()) return {0, PreviewRefusal::no_single_stream};
    }
    const auto area = [&](size_t i) { return uint64_t{images[i].width} * images[i].height; };
    const auto longer = [&](size_t i) { return std::max(images[i].width, images[i].height); };
    std::optional<size_t> best;
    for (const size_t i : previews) {
        if (request.min_size) {
            if (longer(i) < *request.min_size) continue;
            // The strict comparison keeps the earlier of two equal areas. With min_size 1000, 1024
            // x 768 wins over 1600 x 1200, and 800 x 600 was already skipped.
            if (!best || area(i) < area(*best)) best = i;
        } else if (!best || area(i) > area(*best)) {
            best = i;
        }
    }
    if (!best) return {0, PreviewRefusal::none_large_enough};
    return {*best, std::nullopt};
}

}  // namespace dng
