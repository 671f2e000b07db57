// Uncompressed and Deflate-compressed images (Compression 1 and 8) of any
// sample width the encoding allows, in strips or tiles: every chunk holds
// whole rows of its own width, each row starting on a byte boundary, the
// samples of a pixel adjacent. A chunk is decoded row by row into a scratch
// row of host-order samples, then its part inside the image is copied to
// its place; edge tiles are cropped.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "decode/deflate.hpp"
#include "decode/float_convert.hpp"
#include "decode/packed_bits.hpp"
#include "decode/predictor.hpp"
#include "dng/chunk_table.hpp"
#include "dng/dng_parser.hpp"
#include "dng/image_size.hpp"

namespace dng {
namespace {

// The chunks' arrangement: tw x tl pixels each, `across` to a row of the
// grid. Strips are as wide as the image and RowsPerStrip high (the whole
// image without the tag); the last may hold fewer rows.
struct StoredGrid {
    uint64_t chunk_width = 0;
    uint64_t chunk_length = 0;
    uint64_t across = 0;
    uint64_t chunks = 0;  // that the image needs
    bool tiles = false;
};

StoredGrid make_stored_grid(const DngImage& image, const ChunkTable& table, uint64_t rows_per_strip) {
    StoredGrid grid;
    grid.tiles = table.tiles;
    if (table.tiles) {
        if (image.tile_width == 0 || image.tile_length == 0) {
            throw std::runtime_error("Invalid tile size: " + std::to_string(image.tile_width) + " x " +
                                     std::to_string(image.tile_length));
        }
        grid.chunk_width = image.tile_width;
        grid.chunk_length = image.tile_length;
    } else {
        grid.chunk_width = image.width;
        grid.chunk_length = rows_per_strip == 0 || rows_per_strip > image.height ? image.height : rows_per_strip;
    }
    if (image.width == 0 || image.height == 0) return grid;
    grid.across = (image.width + grid.chunk_width - 1) / grid.chunk_width;
    grid.chunks = grid.across * ((image.height + grid.chunk_length - 1) / grid.chunk_length);
    return grid;
}

std::string chunk_name(const StoredGrid& grid, size_t k) {
    return (grid.tiles ? "Tile " : "Strip ") + std::to_string(k);
}

// Decodes one stored row of `n` samples into host-order samples.
class RowDecoder {
public:
    RowDecoder(const SampleEncoding& enc, bool little_endian, uint64_t pixels, uint64_t samples_per_pixel)
        : enc_(enc), little_endian_(little_endian), pixels_(pixels), spp_(samples_per_pixel) {
        if (enc_.floating && enc_.floating_point_predictor())
            scratch_ = std::make_unique_for_overwrite<uint8_t[]>(row_bytes());
    }

    // Bytes of one stored row.
    uint64_t row_bytes() const { return (pixels_ * spp_ * enc_.bits + 7) / 8; }

    void decode(uint8_t* row, uint16_t* out) const {
        const uint64_t n = pixels_ * spp_;
        if (enc_.bits == 8) {
            if (enc_.horizontal_predictor()) undo_horizontal_difference(row, pixels_, spp_, enc_.predictor_step());
            std::copy_n(row, n, out);
            return;
        }
        if (enc_.bits == 16) {
            for (uint64_t i = 0; i < n; ++i) {
                out[i] = little_endian_ ? static_cast<uint16_t>(row[2 * i] | (row[2 * i + 1] << 8))
                                        : static_cast<uint16_t>((row[2 * i] << 8) | row[2 * i + 1]);
            }
            if (enc_.horizontal_predictor()) undo_horizontal_difference(out, pixels_, spp_, enc_.predictor_step());
            return;
        }
        unpack_msb_first(row, row_bytes(), enc_.bits, out, n);
    }

    void decode(uint8_t* row, float* out) const {
        const uint64_t n = pixels_ * spp_;
        const unsigned bytes = enc_.bits / 8;
        bool big_endian = !little_endian_;
        if (enc_.floating_point_predictor()) {
            undo_floating_point_predictor(row, pixels_, spp_, bytes, enc_.predictor_step(), scratch_.get());
            big_endian = true;
        }
        switch (bytes) {
            case 2: big_endian ? be_half_to_float(row, out, n) : le_half_to_float(row, out, n); break;
            case 3: big_endian ? be_fp24_to_float(row, out, n) : le_fp24_to_float(row, out, n); break;
            default: big_endian ? be_f32_to_float(row, out, n) : le_f32_to_float(row, out, n); break;
        }
    }

private:
    const SampleEncoding& enc_;
    bool little_endian_;
    uint64_t pixels_;
    uint64_t spp_;
    std::unique_ptr<uint8_t[]> scratch_;
};

}  // namespace

template <typename Sample>
void DngParser::decode_stored_chunks(const TiffIfd& ifd, const SampleEncoding& enc, bool deflate) {
    const ChunkTable table = read_chunk_table(reader, ifd);
    const uint64_t spp = image.sample_stride();
    const uint64_t samples = checked_sample_count(image.width, image.height, spp);
    const StoredGrid grid = make_stored_grid(image, table, table.tiles ? 0 : read_rows_per_strip(reader, ifd));
    const size_t n = std::min<uint64_t>(table.size(), grid.chunks);
    if (n < grid.chunks) {
        throw std::runtime_error(std::string(grid.tiles ? "Too few tiles: " : "Too few strips: ") + std::to_string(n) +
                                 " listed, the image needs " + std::to_string(grid.chunks));
    }
    if (enc.predictor_step() > 1 && grid.chunk_width % enc.predictor_step() != 0) {
        throw std::runtime_error("Predictor " + std::to_string(enc.predictor) +
                                 " needs a row width that is a multiple of " + std::to_string(enc.predictor_step()) +
                                 ": " + std::to_string(grid.chunk_width));
    }
    if (too_large_for_file(samples, reader.file_size())) {
        for (size_t k = 0; k < n; ++k) {
            require_chunk_bytes(reader, options.name_failing_chunk, table.tiles, k, table.offsets[k], table.counts[k]);
        }
        throw_too_large_for_file(image.width, image.height, spp, reader.file_size());
    }
    // A tile far larger than the image is refused alike, before its rows
    // are given room.
    if (too_large_for_file(checked_sample_count(grid.chunk_width, grid.chunk_length, spp), reader.file_size())) {
        throw_too_large_for_file(grid.chunk_width, grid.chunk_length, spp, reader.file_size());
    }

    RawShape shape = image.raw_shape();
    shape.type = enc.floating ? SampleType::f32 : SampleType::u16;
    image.raw = allocator.allocate(shape);
    // An image without samples has no chunk to decode, whatever its
    // declared width: no row buffer is sized from it.
    if (samples == 0) return;
    Sample* raw = nullptr;
    if constexpr (std::is_same_v<Sample, float>) {
        raw = image.raw->float_data();
    } else {
        raw = image.raw->data();
    }

    const RowDecoder rows(enc, reader.little_endian, grid.chunk_width, spp);
    const uint64_t row_bytes = rows.row_bytes();
    std::vector<uint8_t> stored;
    std::vector<uint8_t> compressed;
    std::vector<Sample> row(grid.chunk_width * spp);
    // Only the chunks that meet the window are read, and of an uncompressed
    // one only its rows that do; each row is decoded whole (a predictor runs
    // along it) and its part inside the window copied.
    const PixelRect& w = image.window;
    for (size_t k = 0; k < n; ++k) {
        const uint64_t x0 = (k % grid.across) * grid.chunk_width;
        const uint64_t y0 = (k / grid.across) * grid.chunk_length;
        // Rows the chunk stores, and those of them inside the image.
        const uint64_t stored_rows = grid.tiles ? grid.chunk_length : std::min(grid.chunk_length, image.height - y0);
        const uint64_t used_rows = std::min(stored_rows, image.height - y0);
        const uint64_t cols = std::min(grid.chunk_width, image.width - x0);
        if (!w.meets(y0, y0 + used_rows, x0, x0 + cols)) continue;
        const uint64_t first_row = w.top > y0 ? w.top - y0 : 0;
        const uint64_t end_row = std::min(used_rows, w.bottom() - y0);
        const uint64_t first_col = std::max(x0, w.left);
        const uint64_t end_col = std::min(x0 + cols, w.right());
        const uint64_t needed = used_rows * row_bytes;
        // The stored row that `stored` begins with.
        uint64_t base = 0;
        if (deflate) {
            require_chunk_bytes(reader, options.name_failing_chunk, table.tiles, k, table.offsets[k], table.counts[k]);
            compressed.resize(table.counts[k]);
            reader.read_at(table.offsets[k], compressed.data(), table.counts[k]);
            stored.resize(stored_rows * row_bytes);
            inflate_exact(compressed.data(), compressed.size(), stored.data(), stored.size());
        } else {
            if (table.counts[k] < needed) {
                throw std::runtime_error(chunk_name(grid, k) + " is cut short: " + std::to_string(table.counts[k]) +
                                         " bytes, its rows need " + std::to_string(needed));
            }
            require_chunk_bytes(reader, options.name_failing_chunk, table.tiles, k, table.offsets[k], needed);
            base = first_row;
            stored.resize((end_row - first_row) * row_bytes);
            reader.read_at(table.offsets[k] + first_row * row_bytes, stored.data(), stored.size());
        }
        for (uint64_t r = first_row; r < end_row; ++r) {
            rows.decode(stored.data() + (r - base) * row_bytes, row.data());
            std::copy_n(row.data() + (first_col - x0) * spp, (end_col - first_col) * spp,
                        raw + ((y0 + r - w.top) * w.width + (first_col - w.left)) * spp);
        }
    }
}

template void DngParser::decode_stored_chunks<uint16_t>(const TiffIfd&, const SampleEncoding&, bool);
template void DngParser::decode_stored_chunks<float>(const TiffIfd&, const SampleEncoding&, bool);

}  // namespace dng
