// Chunks in codecs the core does not carry (lossy JPEG, JPEG XL): each is
// handed to the caller's decoder, and the frame it returns is placed as a
// lossless JPEG frame of that shape would be, edge tiles cropped. A frame
// holds exactly its chunk's samples, so for a window of the image only the
// chunks whose cells meet it are decoded (all of those above it, where
// strips without RowsPerStrip are placed one below the other).
#include <stdexcept>
#include <string>
#include <vector>

#include "dng/chunk_geometry.hpp"
#include "dng/chunk_table.hpp"
#include "dng/dng_parser.hpp"
#include "dng/frame_copier.hpp"
#include "dng/image_size.hpp"

namespace dng {

void DngParser::decode_external_image(const TiffIfd& ifd, ExternalCodec codec) {
    const ChunkTable table = read_chunk_table(reader, ifd);
    const size_t n = table.size();
    const ImageGeometry g{image.width, image.height, image.sample_stride()};
    const uint64_t image_samples = checked_sample_count(g.width, g.height, g.samples);
    if (too_large_for_file(image_samples, reader.file_size())) {
        for (size_t k = 0; k < n; ++k) {
            require_chunk_bytes(reader, options.name_failing_chunk, table.tiles, k, table.offsets[k], table.counts[k]);
        }
        throw_too_large_for_file(g.width, g.height, g.samples, reader.file_size());
    }
    image.raw = allocator.allocate(image.raw_shape());
    uint16_t* raw = image.raw->data();

    const uint64_t rows_per_strip =
        !table.tiles && image.tile_width == 0 && image.tile_length == 0 ? read_rows_per_strip(reader, ifd) : 0;
    const ChunkGrid grid = make_chunk_grid(g, image.tile_width, image.tile_length, table.tiles, rows_per_strip, n);

    const PixelRect& window = image.window;
    const bool chained = grid.stacked_strips && grid.rows_per_strip == 0 && n > 1;
    std::vector<uint8_t> bytes;
    uint64_t rows_delivered = 0;
    for (size_t k = 0; k < n; ++k) {
        if (image.windowed()) {
            if (chained && rows_delivered >= window.bottom()) break;
            const PixelRect cell = chunk_cell(grid, k);
            if (!chained && !window.meets(cell.top, cell.bottom(), cell.left, cell.right())) continue;
        }
        require_chunk_bytes(reader, options.name_failing_chunk, table.tiles, k, table.offsets[k], table.counts[k]);
        bytes.resize(table.counts[k]);
        reader.read_at(table.offsets[k], bytes.data(), bytes.size());
        const ExternalFrame decoded = options.external->decode(codec, bytes.data(), bytes.size());
        const FrameShape frame{decoded.width, decoded.height, decoded.components};
        if (decoded.samples.size() != checked_sample_count(frame.width, frame.height, frame.components)) {
            throw std::runtime_error("Decoded chunk " + std::to_string(k) + " has " +
                                     std::to_string(decoded.samples.size()) + " samples for a frame of " +
                                     describe_dims(frame.width, frame.height, frame.components));
        }
        // A frame holds its chunk's samples, in the chunk's shape or another
        // (e.g. double width, half height); a strip may stop at the image's
        // bottom.
        const ChunkPlacement placement = place_chunk(grid, k, frame, rows_delivered);
        // A strip holds RowsPerStrip rows (the whole image without the tag).
        const uint64_t chunk_rows = !grid.stacked_strips       ? grid.chunk_length
                                    : grid.rows_per_strip == 0 ? g.height
                                                               : grid.rows_per_strip;
        const uint64_t row_samples = grid.chunk_width * g.samples;
        const bool whole = decoded.samples.size() == chunk_rows * row_samples;
        const bool rest = grid.stacked_strips && placement.y0 < g.height &&
                          decoded.samples.size() == (g.height - placement.y0) * row_samples;
        if (!whole && !rest) {
            throw std::runtime_error(std::string(table.tiles ? "Tile " : "Strip ") + std::to_string(k) +
                                     " decodes to " + describe_dims(frame.width, frame.height, frame.components) +
                                     ", its chunk holds " + describe_dims(grid.chunk_width, chunk_rows, g.samples));
        }
        rows_delivered = placement.next_row;
        const FrameCopier copier(g, placement, frame, raw, window);
        const uint64_t row = frame.width * frame.components;
        for (uint32_t fy = 0; fy < placement.region.rows && fy < frame.height; ++fy) {
            copier(fy, decoded.samples.data() + fy * row);
        }
    }
}

}  // namespace dng
