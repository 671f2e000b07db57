// GoPro's VC-5 images (Compression 9): each tile, or strip, is one VC-5
// bitstream of a CFA mosaic of the chunk's size, read from the file one
// codeblock at a time as the decoder needs it. The samples come out
// linear, scaled to the bits of WhiteLevel (16383: 14 bits), as GoPro's
// own converter writes them.
#include <algorithm>
#include <bit>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/vc5_decoder.hpp"
#include "dng/chunk_table.hpp"
#include "dng/dng_parser.hpp"
#include "dng/image_size.hpp"

namespace dng {
namespace {

// One chunk's bitstream, read from the file a codeblock at a time.
class ChunkStream final : public vc5::StreamSource {
public:
    ChunkStream(const TiffReader& reader, uint64_t offset, uint64_t size)
        : reader_(reader), offset_(offset), size_(size) {}
    uint64_t size() const override { return size_; }
    void read(uint64_t offset, uint8_t* dst, size_t len) const override { reader_.read_at(offset_ + offset, dst, len); }

private:
    const TiffReader& reader_;
    uint64_t offset_;
    uint64_t size_;
};

// The cells' layout the decoder writes: R G / G B.
const std::vector<uint8_t> kRggb = {0, 1, 1, 2};

// The width of the linear samples: that of WhiteLevel, 16 without it.
unsigned output_bits(uint32_t white_level) {
    if (white_level == 0 || white_level > 0xFFFF) return 16;
    return static_cast<unsigned>(std::bit_width(white_level));
}

}  // namespace

void DngParser::decode_vc5_image(const TiffIfd& ifd) {
    if (image.sample_stride() != 1) {
        throw std::runtime_error("VC-5 images have one sample per pixel, this one " +
                                 std::to_string(image.sample_stride()));
    }
    // GoPro's cameras write RGGB; what another layout's channels hold is not
    // known.
    if (!image.cfa_pattern.empty() &&
        (image.cfa_pattern != kRggb || image.cfa_repeat_rows != 2 || image.cfa_repeat_cols != 2)) {
        std::string pattern;
        for (const uint8_t c : image.cfa_pattern) {
            if (!pattern.empty()) pattern += ' ';
            pattern += std::to_string(c);
        }
        throw std::runtime_error("VC-5 images other than RGGB are not supported: CFAPattern " + pattern);
    }
    const ChunkTable table = read_chunk_table(reader, ifd);
    uint64_t chunk_width = image.width;
    uint64_t chunk_length = image.height;
    if (table.tiles) {
        if (image.tile_width == 0 || image.tile_length == 0) {
            throw std::runtime_error("Invalid tile size: " + std::to_string(image.tile_width) + " x " +
                                     std::to_string(image.tile_length));
        }
        chunk_width = image.tile_width;
        chunk_length = image.tile_length;
    } else if (const uint64_t rows = read_rows_per_strip(reader, ifd); rows != 0 && rows < image.height) {
        chunk_length = rows;
    }
    const uint64_t samples = checked_sample_count(image.width, image.height, 1);
    const uint64_t across = image.width == 0 ? 0 : (image.width + chunk_width - 1) / chunk_width;
    const uint64_t chunks = image.height == 0 ? 0 : across * ((image.height + chunk_length - 1) / chunk_length);
    if (table.size() < chunks) {
        throw std::runtime_error(std::string(table.tiles ? "Too few tiles: " : "Too few strips: ") +
                                 std::to_string(table.size()) + " listed, the image needs " + std::to_string(chunks));
    }
    if (too_large_for_file(samples, reader.file_size())) {
        for (size_t k = 0; k < chunks; ++k) reader.require_range(table.offsets[k], table.counts[k]);
        throw_too_large_for_file(image.width, image.height, 1, reader.file_size());
    }
    image.raw = allocator.allocate(image.raw_shape());
    uint16_t* raw = image.raw->data();

    vc5::DecodeOptions decode_options;
    decode_options.threads = std::max(1u, options.threads);
    decode_options.output_bits = output_bits(image.white_level);
    const std::string kind = table.tiles ? "Tile " : "Strip ";
    std::unique_ptr<uint16_t[]> edge;  // a chunk the image's edge cuts
    for (size_t k = 0; k < chunks; ++k) {
        const uint64_t x0 = (k % across) * chunk_width;
        const uint64_t y0 = (k / across) * chunk_length;
        // Strips hold the image's rows alone; tiles their whole size.
        const uint64_t width = chunk_width;
        const uint64_t length = table.tiles ? chunk_length : std::min(chunk_length, image.height - y0);
        reader.require_range(table.offsets[k], table.counts[k]);
        const ChunkStream chunk(reader, table.offsets[k], table.counts[k]);
        const vc5::StreamInfo info = vc5::read_info(chunk);
        if (info.size.width != width || info.size.height != length) {
            throw std::runtime_error(kind + std::to_string(k) + " holds " + std::to_string(width) + " x " +
                                     std::to_string(length) + " samples, its VC-5 stream " +
                                     std::to_string(info.size.width) + " x " + std::to_string(info.size.height));
        }
        const uint64_t cols = std::min(width, image.width - x0);
        const uint64_t rows = std::min(length, image.height - y0);
        if (cols == width && rows == length) {
            vc5::decode(chunk, decode_options, raw + y0 * image.width + x0, image.width, info.size);
            continue;
        }
        if (!edge) edge = std::make_unique_for_overwrite<uint16_t[]>(width * length);
        vc5::decode(chunk, decode_options, edge.get(), width, info.size);
        for (uint64_t r = 0; r < rows; ++r) {
            std::copy_n(edge.get() + r * width, cols, raw + (y0 + r) * image.width + x0);
        }
    }
}

}  // namespace dng
