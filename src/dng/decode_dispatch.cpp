// Choice of the pixel decoder by the raw image's Compression and sample
// encoding.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/ljpeg_stream.hpp"
#include "dng/chunk_table.hpp"
#include "dng/dng_parser.hpp"
#include "dng/interleave.hpp"
#include "dng/sample_encoding.hpp"
#include "dng/tags.hpp"

namespace dng {
namespace {

// How much of a Compression 7 chunk is searched for its frame header. Real
// streams put it within the first few hundred bytes (quantisation and
// Huffman tables at most before it).
constexpr uint64_t kFrameHeaderSearchBytes = uint64_t{64} << 10;

namespace compression = compression_code;

// What a compression code that no decoder takes is, for the refusal.
const char* compression_name(uint32_t code) {
    switch (code) {
        case 2: return "CCITT modified Huffman";
        case 3: return "CCITT Group 3";
        case 4: return "CCITT Group 4";
        case 5: return "LZW";
        case 6: return "old-style JPEG";
        case 9: return "VC-5";
        case 32773: return "PackBits";
        case 34712: return "JPEG 2000";
        case 34713: return "Nikon NEF";
        case 50000: return "Zstandard";
        default: return nullptr;
    }
}

[[noreturn]] void refuse_compression(uint32_t code) {
    std::string message = "Unsupported compression: " + std::to_string(code);
    if (const char* name = compression_name(code)) message += std::string(" (") + name + ")";
    throw std::runtime_error(message);
}

// The window's samples, cut out of the whole image's into storage of their
// own.
std::unique_ptr<SampleStorage> cut_window(SampleAllocator& allocator, const SampleStorage& whole,
                                          const DngImage& image) {
    RawShape shape = image.raw_shape();
    shape.type = whole.type();
    std::unique_ptr<SampleStorage> part = allocator.allocate(shape);
    const PixelRect& w = image.window;
    const uint64_t row = w.width * image.sample_stride() * sample_bytes(shape.type);
    const uint64_t image_row = uint64_t{image.width} * image.sample_stride() * sample_bytes(shape.type);
    const uint64_t left = w.left * image.sample_stride() * sample_bytes(shape.type);
    for (uint64_t y = 0; y < w.height; ++y) {
        std::copy_n(whole.bytes() + (w.top + y) * image_row + left, row, part->bytes() + y * row);
    }
    return part;
}

}  // namespace

void DngParser::decode_pixels(const TiffIfd& ifd) {
    if (!options.all_encodings) {
        if (image.compression == compression::kNone) {
            decode_uncompressed(ifd);
        } else if (image.compression == compression::kLosslessJpeg) {
            decode_ljpeg_image(ifd);
        } else {
            throw std::runtime_error("Unsupported compression: " + std::to_string(image.compression) +
                                     ". Only uncompressed (1) and LJPEG (7) are supported.");
        }
        return;
    }

    const SampleEncoding enc = read_sample_encoding(reader, ifd, image.bits_per_sample, image.compression);
    // Interleaved rows and columns are put back in order over the whole
    // image, and a VC-5 tile is one wavelet transform of the whole: such an
    // image is decoded whole and the window cut out of it.
    const PixelRect window = image.window;
    const bool whole_then_cut = enc.interleaved() || image.compression == compression::kVc5;
    if (whole_then_cut) image.window = {0, 0, image.height, image.width};
    switch (image.compression) {
        case compression::kNone:
        case compression::kDeflate:
        case compression::kAdobeDeflate: {
            const bool deflate = image.compression != compression::kNone;
            // 16-bit integer strips read straight into the image.
            const bool tiled = find_entry(ifd, tag::kTileOffsets) && find_entry(ifd, tag::kTileByteCounts);
            if (!deflate && !enc.floating && enc.bits == 16 && enc.predictor == predictor::kNone && !tiled) {
                decode_uncompressed(ifd);
            } else if (enc.floating) {
                decode_stored_chunks<float>(ifd, enc, deflate);
            } else {
                decode_stored_chunks<uint16_t>(ifd, enc, deflate);
            }
            break;
        }
        case compression::kLosslessJpeg:
            if (enc.floating) throw std::runtime_error("Unsupported floating-point samples in lossless JPEG");
            if (options.external && first_chunk_is_dct(ifd)) {
                decode_external_image(ifd, ExternalCodec::jpeg);
            } else {
                decode_ljpeg_image(ifd);
            }
            break;
        case compression::kLossyJpeg:
        case compression::kJpegXl:
            if (enc.floating) {
                throw std::runtime_error("Unsupported floating-point samples in compression " +
                                         std::to_string(image.compression));
            }
            if (!options.external) refuse_compression(image.compression);
            decode_external_image(
                ifd, image.compression == compression::kJpegXl ? ExternalCodec::jpeg_xl : ExternalCodec::jpeg);
            break;
        case compression::kVc5:
            if (enc.floating) throw std::runtime_error("Unsupported floating-point samples in VC-5");
            decode_vc5_image(ifd);
            break;
        default: refuse_compression(image.compression);
    }
    if (enc.interleaved() && image.raw) {
        undo_interleave(*image.raw, image.height, image.width, image.sample_stride(), enc.row_interleave,
                        enc.column_interleave);
    }
    if (whole_then_cut && image.raw) {
        image.window = window;
        if (image.windowed()) image.raw = cut_window(allocator, *image.raw, image);
    }
    image.window = window;
}

bool DngParser::first_chunk_is_dct(const TiffIfd& ifd) const {
    const ChunkTable table = read_chunk_table(reader, ifd);
    if (table.size() == 0) return false;
    // The frame header comes before the coded data, after a few tables: the
    // start of the chunk is enough, and a strip of a whole image is not read
    // twice.
    // A chunk cut off by the end of the file fails as its whole read would.
    require_chunk_bytes(reader, options.name_failing_chunk, table.tiles, 0, table.offsets[0], table.counts[0]);
    const uint64_t n = std::min<uint64_t>(table.counts[0], kFrameHeaderSearchBytes);
    std::vector<uint8_t> bytes(n);
    reader.read_at(table.offsets[0], bytes.data(), bytes.size());
    return is_dct_huffman_frame(first_frame_marker(bytes.data(), bytes.size()));
}

}  // namespace dng
