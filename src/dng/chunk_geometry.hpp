// Where the frame of each tile or strip of a lossless JPEG raw image lands
// in the image, decided from the chunk grid and the frame header alone,
// before anything is decoded.
#pragma once

#include <cstdint>

#include "decode/ljpeg_scan.hpp"
#include "dng/raw_window.hpp"

namespace dng {

struct ImageGeometry {
    uint64_t width = 0;    // W, pixels
    uint64_t height = 0;   // H, pixels
    uint64_t samples = 0;  // S, per pixel (SamplesPerPixel, 1 when absent)
};

// The chunks' arrangement, from the raw IFD's tags.
struct ChunkGrid {
    ImageGeometry image;
    uint64_t chunk_width = 0;   // tw: TileWidth, else W
    uint64_t chunk_length = 0;  // tl: TileLength, else H
    uint64_t across = 0;        // chunks per row of the grid, ceil(W / tw); 0 for an image without width
    // Strips spanning the image's width are stacked: strip k starts at row
    // k * RowsPerStrip, or without that tag below the rows delivered so far.
    bool stacked_strips = false;
    uint64_t rows_per_strip = 0;  // 0: no RowsPerStrip
    uint64_t chunks = 0;
};

ChunkGrid make_chunk_grid(const ImageGeometry& image, uint32_t tile_width, uint32_t tile_length, bool tiles,
                          uint64_t rows_per_strip, uint64_t chunks);

// Frame size from the frame header (SOF3).
struct FrameShape {
    uint64_t width = 0;       // X
    uint64_t height = 0;      // Y
    uint64_t components = 0;  // Nf
};

enum class FrameLayout {
    // Frame pixel (fx, fy) is image pixel (x0 + fx, y0 + fy), with its first
    // min(S, components) samples.
    pixels,
    // A frame of another shape holding exactly the chunk's samples: its
    // samples, taken as one run, fill the chunk row after row of tw * S
    // samples (half-width two-component CFA tiles, double-width tiles).
    flat,
};

struct ChunkPlacement {
    uint64_t x0 = 0;  // the chunk's origin in the image, pixels
    uint64_t y0 = 0;
    FrameLayout layout = FrameLayout::pixels;
    // pixels: frame columns placed and samples copied of each pixel.
    // flat: samples copied of each chunk row (tw * S, less where the right
    // edge cuts), the chunk row's length tw * S, and image rows filled.
    uint64_t cols = 0;
    uint64_t copy = 0;
    uint64_t row_samples = 0;
    uint64_t rows = 0;
    LjpegRegion region;     // the part of the frame whose samples land
    uint64_t next_row = 0;  // below this chunk: where a stacked strip without RowsPerStrip goes next
    // The image's right edge cuts the frame's rows (or it lies outside).
    bool clipped_across = false;
    // Frame rows are image rows, with every component: the frame can be
    // decoded straight into the image.
    bool in_place = false;
};

// The placement of chunk k whose frame is `frame`; `rows_delivered` is the
// previous chunk's next_row (0 for the first).
ChunkPlacement place_chunk(const ChunkGrid& grid, uint64_t k, const FrameShape& frame, uint64_t rows_delivered);

// The rectangle of image samples a placement decoded in place writes:
// image rows [y0, y0 + region.rows), sample columns
// [x0 * S, x0 * S + region.cols * region.components).
bool placements_overlap(const ChunkGrid& grid, const ChunkPlacement& a, const ChunkPlacement& b);

// Whether chunk k placed at `p` writes only inside its own cell of the
// grid: its tile, or its strip's RowsPerStrip rows. The cells of distinct
// chunks do not overlap, so chunks that all stay in their cells can be
// decoded in any order.
bool stays_in_cell(const ChunkGrid& grid, uint64_t k, const ChunkPlacement& p);

// The image pixels a placement writes (rows and columns, clipped at the
// image's edges): those of its frame's rows, or for a flat frame the part
// of its chunk rows it fills.
PixelRect written_rect(const ChunkGrid& grid, const ChunkPlacement& p);

// Chunk k's cell of the grid (its tile, or its strip's RowsPerStrip rows),
// clipped at the image's edges; for strips stacked without RowsPerStrip,
// where a strip's place depends on the strips before, the whole image.
PixelRect chunk_cell(const ChunkGrid& grid, uint64_t k);

// Narrows a placement to what a read of `window` needs of its frame: the
// rows down to the last that lands in the window (and for frame pixels the
// columns up to the window's right edge), the restart intervals above its
// first skipped, nothing read past them. The rows then go through a
// FrameCopier, never in place.
void narrow_to_window(const FrameShape& frame, const PixelRect& window, ChunkPlacement& p);

}  // namespace dng
