// Compression 7: every tile or strip is one lossless JPEG stream. Each is
// read, decoded and placed into the image in the order of its offsets.
#include <algorithm>
#include <stdexcept>

#include "decode/image_size.hpp"
#include "decode/ljpeg_scan.hpp"
#include "decode/ljpeg_stream.hpp"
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

// Where a chunk's frame goes. Either frame pixel (fx, fy) becomes image
// pixel (x0 + fx, y0 + fy) with its first min(S, components) samples, or,
// for a frame that holds exactly the chunk's samples in another shape, the
// frame's samples are taken as one stream and laid into the chunk row
// after row of tw * S samples (Adobe's half-width two-component CFA tiles,
// Blackmagic's double-width tiles). Either way the image's right and bottom
// edges clip.
class ChunkPlacement {
public:
    ChunkPlacement(const ImageGeometry& g, uint16_t* raw, uint64_t x0, uint64_t y0) : g_(g), raw_(raw), x0_(x0), y0_(y0) {}

    LjpegRegion pixel_layout(const LjpegStream& s) {
        flat_ = false;
        fw_ = static_cast<uint64_t>(s.width);
        fc_ = static_cast<uint64_t>(s.components);
        if (x0_ >= g_.width || y0_ >= g_.height) return {};
        cols_ = std::min<uint64_t>(fw_, g_.width - x0_);
        const uint64_t rows = std::min<uint64_t>(static_cast<uint64_t>(s.height), g_.height - y0_);
        copy_ = std::min(g_.samples, fc_);
        return {static_cast<uint32_t>(rows), static_cast<uint32_t>(cols_), static_cast<uint32_t>(copy_)};
    }

    LjpegRegion flat_layout(const LjpegStream& s, uint64_t tw, uint64_t chunk_rows) {
        flat_ = true;
        fw_ = static_cast<uint64_t>(s.width);
        fc_ = static_cast<uint64_t>(s.components);
        row_samples_ = tw * g_.samples;
        if (x0_ >= g_.width || y0_ >= g_.height) return {};
        copy_ = std::min(tw, g_.width - x0_) * g_.samples;
        rows_ = std::min(chunk_rows, g_.height - y0_);
        if (rows_ == 0) return {};
        const uint64_t needed = (rows_ - 1) * row_samples_ + copy_;
        const uint64_t frame_row = fw_ * fc_;
        const uint64_t frame_rows = (needed + frame_row - 1) / frame_row;
        return {static_cast<uint32_t>(frame_rows), static_cast<uint32_t>(fw_), static_cast<uint32_t>(fc_)};
    }

    // With the pixel layout and as many components as the image has
    // samples, frame rows are image rows: decoded in place.
    RowDestination destination() const {
        if (flat_ || fc_ != g_.samples || cols_ == 0) return {};
        return {raw_ + (y0_ * g_.width + x0_) * g_.samples, static_cast<size_t>(g_.width * g_.samples)};
    }

    void operator()(uint32_t fy, const uint16_t* samples) const {
        if (flat_) {
            place_stream(fy, samples);
            return;
        }
        uint16_t* dst = raw_ + ((y0_ + fy) * g_.width + x0_) * g_.samples;
        if (fc_ == g_.samples) {
            std::copy_n(samples, cols_ * fc_, dst);
            return;
        }
        for (uint64_t fx = 0; fx < cols_; ++fx) std::copy_n(samples + fx * fc_, copy_, dst + fx * g_.samples);
    }

private:
    // Frame row fy is samples [fy * fw * fc, (fy + 1) * fw * fc) of the
    // chunk's stream; each chunk row takes the first `copy_` samples of its
    // tw * S.
    void place_stream(uint32_t fy, const uint16_t* samples) const {
        const uint64_t n = fw_ * fc_;
        uint64_t pos = fy * n;
        const uint64_t stop = pos + n;
        while (pos < stop) {
            const uint64_t r = pos / row_samples_;
            const uint64_t col = pos % row_samples_;
            const uint64_t run = std::min(row_samples_ - col, stop - pos);
            if (r >= rows_) return;
            if (col < copy_) {
                const uint64_t len = std::min(run, copy_ - col);
                std::copy_n(samples + (pos - fy * n), len, raw_ + ((y0_ + r) * g_.width + x0_) * g_.samples + col);
            }
            pos += run;
        }
    }

    const ImageGeometry& g_;
    uint16_t* raw_;
    uint64_t x0_, y0_;
    bool flat_ = false;
    uint64_t fw_ = 0, fc_ = 0, cols_ = 0, copy_ = 0, rows_ = 0, row_samples_ = 0;
};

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
    const uint64_t image_samples = checked_sample_count(g.width, g.height, g.samples);
    const size_t n = std::min(offsets.size(), counts.size());
    std::vector<uint8_t> chunk;
    auto read_chunk = [&](size_t k) {
        reader.require_range(offsets[k], counts[k]);
        chunk.resize(counts[k]);
        reader.read_at(offsets[k], chunk.data(), chunk.size());
    };

    // Samples computed without coded data behind them are capped; data-backed
    // decoding never comes near this.
    DecodeBudget budget(2 * image_samples + 16 * reader.file_size() + (uint64_t{1} << 20));

    // Refuse a declared image that the file cannot back, but only after the
    // chunks have been read and decoded without placing anything, so that a
    // truncated or corrupt file still reports its first real fault.
    if (too_large_for_file(image_samples, reader.file_size())) {
        for (size_t k = 0; k < n; ++k) {
            read_chunk(k);
            decode_scan(parse_ljpeg(chunk.data(), chunk.size()), LjpegRegion{}, budget, [](uint32_t, const uint16_t*) {});
        }
        throw_too_large_for_file(g.width, g.height, g.samples, reader.file_size());
    }
    image.raw.resize(image_samples);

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

    for (size_t k = 0; k < n; ++k) {
        read_chunk(k);
        const LjpegStream stream = parse_ljpeg(chunk.data(), chunk.size());

        uint64_t x0 = 0, y0 = 0, chunk_rows = tl;
        if (across != 0) {
            x0 = (k % across) * tw;
            y0 = (k / across) * tl;
        }
        if (stacked_strips) {
            y0 = rows_per_strip != 0 ? k * rows_per_strip : rows_delivered;
            chunk_rows = rows_per_strip != 0 ? std::min(rows_per_strip, g.height - std::min(y0, g.height)) : 0;
        }

        const uint64_t fw = static_cast<uint64_t>(stream.width);
        const uint64_t fc = static_cast<uint64_t>(stream.components);
        const uint64_t frame_samples = fw * static_cast<uint64_t>(stream.height) * fc;
        const uint64_t row_samples = tw * g.samples;
        bool flat = false;
        if ((fw != tw || fc != g.samples) && frame_samples != 0 && row_samples != 0) {
            if (stacked_strips && rows_per_strip == 0) {
                // Without RowsPerStrip a strip holds whatever whole number of
                // rows its frame does. A frame of the image's width but other
                // components stays a pixel-for-pixel copy.
                flat = fw != tw && frame_samples % row_samples == 0;
                chunk_rows = frame_samples / row_samples;
            } else {
                flat = frame_samples == row_samples * chunk_rows;
            }
        }

        ChunkPlacement place(g, image.raw.data(), x0, y0);
        LjpegRegion region = flat ? place.flat_layout(stream, tw, chunk_rows) : place.pixel_layout(stream);
        if (across == 0) region = {};  // zero-width image: nothing to place
        decode_scan(stream, region, budget, [&place](uint32_t fy, const uint16_t* s) { place(fy, s); },
                    place.destination());
        rows_delivered = y0 + (flat ? chunk_rows : static_cast<uint64_t>(stream.height));
    }
}

}  // namespace dng
