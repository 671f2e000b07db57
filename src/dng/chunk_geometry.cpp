/*
 * Works out where a decoded frame lands in the image when its shape may differ from that of its
 * strip or tile. A grid describes the chunks, and placing a frame on it gives an origin, clipped
 * extents and the region of the frame to read. A frame is placed either pixel for pixel or flat,
 * as one run of samples cut anew into chunk rows. The remaining functions compare placements with
 * each other and with their cells, or narrow a placement to a window.
 */
#include "dng/chunk_geometry.hpp"

#include <algorithm>

#include "platform/intrinsics.hpp"

namespace dng {

// A zero tile size falls back to the image's size. The number across rounds up: a width of 1000
// with tiles of 256 gives 4, the last one partly outside the image.
ChunkGrid make_chunk_grid(const ImageGeometry& image, uint32_t tile_width, uint32_t tile_length, bool tiles,
                          uint64_t rows_per_strip, uint64_t chunks) {
    ChunkGrid grid;
    grid.image = image;
    grid.chunk_width = tile_width != 0 ? tile_width : image.width;
    grid.chunk_length = tile_length != 0 ? tile_length : image.height;
    grid.across = grid.chunk_width == 0 ? 0 : (image.width + grid.chunk_width - 1) / grid.chunk_width;
    grid.stacked_strips = !tiles && tile_width == 0 && tile_length == 0;
    grid.rows_per_strip = grid.stacked_strips ? rows_per_strip : 0;
    grid.chunks = chunks;
    return grid;
}

namespace {

// Chunk rows of the flat layout and whether the frame is laid flat. The
// decision is made against the chunk's own size (RowsPerStrip or the tile
// length, not clipped at the image's bottom; placing clips). A last strip
// may as well hold just the rows left above the image's bottom.
struct LayoutChoice {
    bool flat = false;
    // Zero means the row count is unknown; it is only used when the layout is flat.
    uint64_t chunk_rows = 0;
};

LayoutChoice choose_layout(const ChunkGrid& grid, uint64_t y0, const FrameShape& frame) {
    const ImageGeometry& g = grid.image;
    LayoutChoice choice;
    choice.chunk_rows = grid.chunk_length;
    if (grid.stacked_strips) {
        // Without RowsPerStrip a single strip holds the whole image.
        choice.chunk_rows = grid.rows_per_strip != 0 ? grid.rows_per_strip : grid.chunks == 1 ? g.height : 0;
    }
    uint64_t frame_samples = 0;
    uint64_t row_samples = 0;
    // A product that does not fit in 64 bits leaves the frame in the pixel layout, so a wrapped
    // count can never match a chunk's size.
    if (platform::multiply_overflows(frame.width, frame.height, &frame_samples) ||
        platform::multiply_overflows(frame_samples, frame.components, &frame_samples) ||
        platform::multiply_overflows(grid.chunk_width, g.samples, &row_samples)) {
        return choice;
    }
    // A frame already shaped like the chunk needs no rearranging. Leaving here on zero counts also
    // keeps the divisions by row_samples below, and by the frame's row in place_flat, away from
    // zero.
    if ((frame.width == grid.chunk_width && frame.components == g.samples) || frame_samples == 0 || row_samples == 0) {
        return choice;
    }
    if (grid.stacked_strips && grid.rows_per_strip == 0 && grid.chunks != 1) {
        // Several strips without RowsPerStrip: each holds whatever whole
        // number of rows its frame does. A frame of the image's width but
        // other components stays a pixel-for-pixel copy.
        choice.flat = frame.width != grid.chunk_width && frame_samples % row_samples == 0;
        choice.chunk_rows = frame_samples / row_samples;
        return choice;
    }
    uint64_t chunk_samples = 0;
    // Flat needs an exact match of sample counts: a 128 x 256 frame of 2 components holds 65536
    // samples, which fills a 256 x 256 tile of 1 sample.
    choice.flat =
        !platform::multiply_overflows(row_samples, choice.chunk_rows, &chunk_samples) && frame_samples == chunk_samples;
    // With height 1000 and 300 rows per strip, the strip at row 900 has 100 rows left, and a frame
    // holding exactly those is flat too. Testing y0 against the height first keeps the subtraction
    // from wrapping.
    if (!choice.flat && grid.stacked_strips && y0 < g.height && choice.chunk_rows > g.height - y0 &&
        !platform::multiply_overflows(row_samples, g.height - y0, &chunk_samples) && frame_samples == chunk_samples) {
        choice.flat = true;
        choice.chunk_rows = g.height - y0;
    }
    return choice;
}

void place_pixels(const ImageGeometry& g, const FrameShape& frame, ChunkPlacement& p) {
    if (p.x0 >= g.width || p.y0 >= g.height) {
        p.clipped_across = true;
        return;
    }
    p.cols = std::min(frame.width, g.width - p.x0);
    p.rows = std::min(frame.height, g.height - p.y0);
    // Here copy counts components per pixel, whereas place_flat stores samples per chunk row in
    // it.
    p.copy = std::min(g.samples, frame.components);
    p.region = {static_cast<uint32_t>(p.rows), static_cast<uint32_t>(p.cols), static_cast<uint32_t>(p.copy)};
    p.clipped_across = p.cols < frame.width;
    p.in_place = frame.components == g.samples && p.cols != 0;
}

void place_flat(const ImageGeometry& g, uint64_t tw, uint64_t chunk_rows, const FrameShape& frame, ChunkPlacement& p) {
    p.row_samples = tw * g.samples;
    if (p.x0 >= g.width || p.y0 >= g.height) {
        p.clipped_across = true;
        return;
    }
    p.copy = std::min(tw, g.width - p.x0) * g.samples;
    p.rows = std::min(chunk_rows, g.height - p.y0);
    if (p.rows == 0) return;
    // The run ends at the last sample copied, not at the end of the last chunk row. For 256 rows
    // of 256 samples with 100 copied, that is 255 * 256 + 100 = 65380 samples, so a frame with 64
    // samples per row needs 1022 rows rather than 1024.
    const uint64_t needed = (p.rows - 1) * p.row_samples + p.copy;
    const uint64_t frame_row = frame.width * frame.components;
    const uint64_t frame_rows = (needed + frame_row - 1) / frame_row;
    p.region = {static_cast<uint32_t>(frame_rows), static_cast<uint32_t>(frame.width),
                static_cast<uint32_t>(frame.components)};
    p.clipped_across = p.copy < p.row_samples;
    // Frame rows of exactly a chunk row's samples are image rows.
    p.in_place = frame_row == p.row_samples && p.copy == p.row_samples;
}

}  // namespace

// Chunks are numbered left to right, then down: with 4 across, chunk 5 sits in column 1 of row 1.
ChunkPlacement place_chunk(const ChunkGrid& grid, uint64_t k, const FrameShape& frame, uint64_t rows_delivered) {
    ChunkPlacement p;
    if (grid.across != 0) {
        p.x0 = (k % grid.across) * grid.chunk_width;
        p.y0 = (k / grid.across) * grid.chunk_length;
    }
    // Without RowsPerStrip the origin depends on the rows already delivered, so such strips have
    // to be placed in order. It must be settled before the layout is chosen, which tests the rows
    // left below it.
    if (grid.stacked_strips) p.y0 = grid.rows_per_strip != 0 ? k * grid.rows_per_strip : rows_delivered;

    const LayoutChoice choice = choose_layout(grid, p.y0, frame);
    if (choice.flat) {
        p.layout = FrameLayout::flat;
        place_flat(grid.image, grid.chunk_width, choice.chunk_rows, frame, p);
    } else {
        place_pixels(grid.image, frame, p);
    }
    // This is not clipped at the image's bottom, so it can exceed the height.
    p.next_row = p.y0 + (choice.flat ? choice.chunk_rows : frame.height);
    if (grid.across == 0) {  // an image without width: nothing to place
        p.region = {};
        p.in_place = false;
        p.clipped_across = true;
    }
    return p;
}

// Horizontal extents are compared in samples, because a region's columns may hold a different
// number of components than an image pixel. Bounds are half-open, so regions that merely touch do
// not overlap.
bool placements_overlap(const ChunkGrid& grid, const ChunkPlacement& a, const ChunkPlacement& b) {
    const uint64_t s = grid.image.samples;
    const uint64_t a_left = a.x0 * s, a_right = a_left + uint64_t{a.region.cols} * a.region.components;
    const uint64_t b_left = b.x0 * s, b_right = b_left + uint64_t{b.region.cols} * b.region.components;
    const uint64_t a_bottom = a.y0 + a.region.rows, b_bottom = b.y0 + b.region.rows;
    return a_left < b_right && b_left < a_right && a.y0 < b_bottom && b.y0 < a_bottom;
}

bool stays_in_cell(const ChunkGrid& grid, uint64_t k, const ChunkPlacement& p) {
    const uint64_t s = grid.image.samples;
    const uint64_t written = p.layout == FrameLayout::flat ? p.copy : p.cols * s;
    // A placement that writes nothing cannot leave its cell, wherever its origin is.
    if (p.rows == 0 || written == 0) return true;
    if (grid.stacked_strips)
        return grid.rows_per_strip != 0 && p.y0 == k * grid.rows_per_strip && p.rows <= grid.rows_per_strip;
    return grid.across != 0 && p.x0 == (k % grid.across) * grid.chunk_width &&
           p.y0 == (k / grid.across) * grid.chunk_length && p.rows <= grid.chunk_length &&
           written <= grid.chunk_width * s;
}

// The result is in whole pixels, so a flat row's sample count is divided by the samples per pixel,
// rounding up.
PixelRect written_rect(const ChunkGrid& grid, const ChunkPlacement& p) {
    const ImageGeometry& g = grid.image;
    if (p.x0 >= g.width || p.y0 >= g.height || g.samples == 0) return {};
    const uint64_t rows = std::min(p.rows, g.height - p.y0);
    const uint64_t cols = p.layout == FrameLayout::flat ? (p.copy + g.samples - 1) / g.samples : p.cols;
    return {p.y0, p.x0, rows, std::min(cols, g.width - p.x0)};
}

PixelRect chunk_cell(const ChunkGrid& grid, uint64_t k) {
    const ImageGeometry& g = grid.image;
    const PixelRect whole{0, 0, g.height, g.width};
    if (grid.stacked_strips) {
        // Strips of unknown length have no fixed cell, so the whole image stands as the bound.
        if (grid.rows_per_strip == 0) return whole;
        // Bounding k before multiplying keeps the product within the height. With height 900 and
        // 300 rows per strip, k = 3 still passes and is caught by the next test, as its origin is
        // 900.
        if (k >= g.height / grid.rows_per_strip + 1) return {};
        const uint64_t y0 = k * grid.rows_per_strip;
        return y0 >= g.height ? PixelRect{} : PixelRect{y0, 0, std::min(grid.rows_per_strip, g.height - y0), g.width};
    }
    if (grid.across == 0) return {};
    const uint64_t x0 = (k % grid.across) * grid.chunk_width;
    const uint64_t y0 = (k / grid.across) * grid.chunk_length;
    if (x0 >= g.width || y0 >= g.height) return {};
    return {y0, x0, std::min(grid.chunk_length, g.height - y0), std::min(grid.chunk_width, g.width - x0)};
}

// Rows and columns are cut at the window's bottom and right only. The row count still runs from
// the frame's top, and first_row marks where the window begins: a chunk at row 256 with 256 rows,
// under window rows 300 to 400, gets rows = 144 and first_row = 44.
void narrow_to_window(const FrameShape& frame, const PixelRect& window, ChunkPlacement& p) {
    p.in_place = false;
    p.region.read_rest = false;
    const uint64_t below = window.bottom() > p.y0 ? window.bottom() - p.y0 : 0;  // rows of it above the window's bottom
    const uint64_t above = window.top > p.y0 ? window.top - p.y0 : 0;            // rows of it above the window's top
    if (p.layout == FrameLayout::pixels) {
        const uint64_t rows = std::min<uint64_t>(p.region.rows, below);
        const uint64_t right = window.right() > p.x0 ? window.right() - p.x0 : 0;
        p.region.rows = static_cast<uint32_t>(rows);
        p.region.cols = static_cast<uint32_t>(std::min<uint64_t>(p.region.cols, right));
        p.region.first_row = static_cast<uint32_t>(std::min(above, rows));
        return;
    }
    // Flat: chunk row r is samples [r * row_samples, r * row_samples + copy)
    // of the frame's run.
    const uint64_t frame_row = frame.width * frame.components;
    const uint64_t rows = std::min(p.rows, below);
    // Zero rows would wrap in rows - 1 below, and an empty frame row would divide by zero.
    if (rows == 0 || frame_row == 0) {
        p.region.rows = 0;
        return;
    }
    const uint64_t needed = ((rows - 1) * p.row_samples + p.copy + frame_row - 1) / frame_row;
    p.region.rows = static_cast<uint32_t>(std::min<uint64_t>(p.region.rows, needed));
    // The start rounds down and the end above rounds up, so frame rows shared with the window's
    // edge rows are kept. With 256 samples per chunk row, all copied, and 512 per frame row, above
    // = 3 and rows = 5 give first_row = 1 and at most 3 rows.
    p.region.first_row = static_cast<uint32_t>(std::min<uint64_t>(above * p.row_samples / frame_row, p.region.rows));
}

}  // namespace dng
