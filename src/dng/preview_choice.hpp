// Which preview a caller gets: by its place among the previews, or the
// smallest whose longer side reaches a size, or the largest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dng/image_list.hpp"

namespace dng {

struct PreviewRequest {
    std::optional<uint64_t> index;     // among the previews, in file order
    std::optional<uint64_t> min_size;  // pixels on the longer side
    // Among the previews stored as one JPEG or JPEG XL stream (when no
    // index is given).
    bool single_stream = false;
};

enum class PreviewRefusal : uint8_t {
    no_preview,        // the file has none
    no_single_stream,  // none is stored as one stream
    index_out_of_range,
    none_large_enough,
    index_and_min_size,  // both were given
};

struct PreviewChoice {
    size_t image = 0;  // in the listing, when chosen
    std::optional<PreviewRefusal> refusal;
};

PreviewChoice choose_preview(const std::vector<ImageEntry>& images, const PreviewRequest& request);

}  // namespace dng
