// Compression 7: every tile or strip is one lossless JPEG stream. Each is
// read, decoded and placed into the image in the order of its offsets.
#include <algorithm>
#include <stdexcept>

#include "decode/image_size.hpp"
#include "decode/ljpeg_decoder.hpp"
#include "dng/dng_parser.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

struct ImageGeometry {
    uint64_t width;
    uint64_t height;
    uint64_t samples;  // per pixel
};

// Frame pixel (fx, fy) becomes image pixel (x0 + fx, y0 + fy), its first
// min(S, components) samples copied; clipped at the image's right and
// bottom edges only.
void copy_pixels(const LjpegFrame& f, const ImageGeometry& g, uint64_t x0, uint64_t y0, uint16_t* raw) {
    if (x0 >= g.width || y0 >= g.height) return;
    const uint64_t fw = static_cast<uint64_t>(f.width);
    const uint64_t fc = static_cast<uint64_t>(f.components);
    const uint64_t rows = std::min<uint64_t>(static_cast<uint64_t>(f.height), g.height - y0);
    const uint64_t cols = std::min<uint64_t>(fw, g.width - x0);
    const uint64_t copy = std::min(g.samples, fc);
    for (uint64_t fy = 0; fy < rows; ++fy) {
        const uint16_t* src = f.samples.data() + fy * fw * fc;
        uint16_t* dst = raw + ((y0 + fy) * g.width + x0) * g.samples;
        if (fc == g.samples) {
            std::copy_n(src, cols * fc, dst);
            continue;
        }
        for (uint64_t fx = 0; fx < cols; ++fx) std::copy_n(src + fx * fc, copy, dst + fx * g.samples);
    }
}

// The frame's samples taken as one stream, laid into a chunk tw pixels
// wide, row after row of tw * S samples.
void copy_flat(const LjpegFrame& f, const ImageGeometry& g, uint64_t tw, uint64_t rows, uint64_t x0, uint64_t y0,
               uint16_t* raw) {
    if (x0 >= g.width || y0 >= g.height) return;
    const uint64_t row_samples = tw * g.samples;
    const uint64_t copy = std::min(tw, g.width - x0) * g.samples;
    rows = std::min(rows, g.height - y0);
    for (uint64_t r = 0; r < rows; ++r) {
        std::copy_n(f.samples.data() + r * row_samples, copy, raw + ((y0 + r) * g.width + x0) * g.samples);
    }
}

uint64_t frame_sample_count(const LjpegFrame& f) {
    return static_cast<uint64_t>(f.width) * static_cast<uint64_t>(f.height) * static_cast<uint64_t>(f.components);
}

}  // namespace

void DngParser::decode_ljpeg_image(const TiffIfd& ifd) {
    const TiffEntry* offsets_entry = find_entry(ifd, tag::kTileOffsets);
    const TiffEntry* counts_entry = find_entry(ifd, tag::kTileByteCounts);
    const bool tiles = offsets_entry && counts_entry;
    if (!tiles) {
        offsets_entry = find_entry(ifd, tag::kStripOffsets);
        counts_entry = find_entry(ifd, tag::kStripByteCounts);
        if (!offsets_entry || !counts_entry) {
            throw std::runtime_error("Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts");
        }
    }
    const std::vector<uint32_t> offsets = read_uint_array_by_type(reader, *offsets_entry);
    const std::vector<uint32_t> counts = read_uint_array_by_type(reader, *counts_entry);

    const ImageGeometry g{image.width, image.height, image.sample_stride()};
    image.raw.assign(checked_sample_count(g.width, g.height, g.samples), 0);

    const uint64_t tw = image.tile_width != 0 ? image.tile_width : g.width;
    const uint64_t tl = image.tile_length != 0 ? image.tile_length : g.height;
    const uint64_t across = tw == 0 ? 0 : (g.width + tw - 1) / tw;

    // Strips spanning the image's width are stacked: strip k starts at row
    // k * RowsPerStrip, or without that tag below the rows delivered so far.
    const bool stacked_strips = !tiles && image.tile_width == 0 && image.tile_length == 0;
    uint64_t rows_per_strip = 0;
    if (stacked_strips) {
        if (const TiffEntry* e = find_entry(ifd, tag::kRowsPerStrip)) rows_per_strip = read_uint_by_type(reader, *e);
    }
    uint64_t rows_delivered = 0;

    std::vector<uint8_t> chunk;
    const size_t n = std::min(offsets.size(), counts.size());
    for (size_t k = 0; k < n; ++k) {
        chunk.resize(counts[k]);
        reader.read_at(offsets[k], chunk.data(), chunk.size());
        const LjpegFrame frame = decode_ljpeg(chunk.data(), chunk.size());
        if (across == 0) continue;  // zero-width image: nothing to place

        uint64_t x0 = (k % across) * tw;
        uint64_t y0 = (k / across) * tl;
        uint64_t chunk_rows = tl;
        if (stacked_strips) {
            y0 = rows_per_strip != 0 ? k * rows_per_strip : rows_delivered;
            chunk_rows = rows_per_strip != 0 ? std::min(rows_per_strip, g.height - std::min(y0, g.height)) : 0;
        }

        const uint64_t frame_samples = frame_sample_count(frame);
        const uint64_t row_samples = tw * g.samples;
        const bool same_shape = static_cast<uint64_t>(frame.width) == tw &&
                                static_cast<uint64_t>(frame.components) == g.samples;
        bool flat = false;
        if (!same_shape && frame_samples != 0) {
            if (stacked_strips && rows_per_strip == 0) {
                flat = frame_samples % row_samples == 0;
                chunk_rows = frame_samples / row_samples;
            } else {
                flat = frame_samples == row_samples * chunk_rows;
            }
        }
        if (flat) {
            copy_flat(frame, g, tw, chunk_rows, x0, y0, image.raw.data());
            rows_delivered = y0 + chunk_rows;
        } else {
            copy_pixels(frame, g, x0, y0, image.raw.data());
            rows_delivered = y0 + static_cast<uint64_t>(frame.height);
        }
    }
}

}  // namespace dng
