// Uncompressed 16-bit samples in strips: the strips' bytes, joined in the
// order of StripOffsets, are the image's rows of interleaved samples.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "dng/byte_swap.hpp"
#include "dng/dng_parser.hpp"
#include "dng/image_size.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

// Big-endian samples are read a piece at a time into a buffer of this size,
// small enough to stay in the cache.
constexpr uint64_t kSwapPieceBytes = uint64_t{128} << 10;

}  // namespace

void DngParser::decode_uncompressed(const TiffIfd& ifd) {
    if (image.bits_per_sample != 16) {
        throw std::runtime_error("Unsupported BitsPerSample for uncompressed: " +
                                 std::to_string(image.bits_per_sample) + ". Only 16-bit is supported.");
    }
    const TiffEntry* offsets_entry = find_entry(ifd, tag::kStripOffsets);
    const TiffEntry* counts_entry = find_entry(ifd, tag::kStripByteCounts);
    if (!offsets_entry || !counts_entry) throw std::runtime_error("Missing StripOffsets or StripByteCounts");
    const std::vector<uint32_t> offsets = read_uint_array_by_type(reader, *offsets_entry);
    const std::vector<uint32_t> counts = read_uint_array_by_type(reader, *counts_entry);

    const uint64_t samples = checked_sample_count(image.width, image.height, image.sample_stride());
    const uint64_t total = samples * 2;
    const size_t strips = std::min(offsets.size(), counts.size());

    // Refuse a declared image that the file cannot back, but only once the
    // strips themselves have been found readable: a truncated file still
    // reports the strip that is cut off.
    if (too_large_for_file(samples, reader.file_size())) {
        uint64_t pos = 0;
        for (size_t i = 0; i < strips; ++i) {
            const uint64_t n = std::min<uint64_t>(counts[i], total - pos);
            reader.require_range(offsets[i], n);
            pos += n;
        }
        throw_too_large_for_file(image.width, image.height, image.sample_stride(), reader.file_size());
    }

    image.raw = allocator.allocate(image.raw_shape());
    auto* bytes = reinterpret_cast<uint8_t*>(image.raw->data());

    // Each strip's bytes go straight to their place. A strip is checked whole
    // before any of it is read, so a strip cut off by the end of the file
    // fails as one read of its full length would. Big-endian samples pass
    // through a small buffer that stays in the cache and are swapped on the
    // way to their place, so that the image is written once.
    std::unique_ptr<uint8_t[]> piece_buffer;
    uint64_t pos = 0;
    for (size_t i = 0; i < strips; ++i) {
        const uint64_t n = std::min<uint64_t>(counts[i], total - pos);
        if (reader.little_endian) {
            reader.read_at(offsets[i], bytes + pos, n);
            pos += n;
            continue;
        }
        reader.require_range(offsets[i], n);
        if (!piece_buffer && n != 0) piece_buffer = std::make_unique_for_overwrite<uint8_t[]>(kSwapPieceBytes);
        for (uint64_t done = 0; done < n; done += kSwapPieceBytes) {
            const uint64_t piece = std::min(kSwapPieceBytes, n - done);
            const uint64_t at = pos + done;
            if (at % 2 != 0) {
                // A strip that began mid-sample: read in place, then swap the
                // samples completed (the one it began in included).
                reader.read_at(offsets[i] + done, bytes + at, piece);
                swap_bytes_16_range(image.raw->data(), at, piece);
                continue;
            }
            reader.read_at(offsets[i] + done, piece_buffer.get(), piece);
            copy_swapped_16(image.raw->data() + at / 2, piece_buffer.get(), piece / 2);
            // An odd last byte is the first half of a sample that the next
            // strip completes; it is swapped then.
            if (piece % 2 != 0) bytes[at + piece - 1] = piece_buffer[piece - 1];
        }
        pos += n;
    }
    // A last sample with only its first byte from the strips still has both
    // of its bytes exchanged, the missing one being 0.
    if (!reader.little_endian && (pos & 1) != 0) swap_bytes_16_range(image.raw->data(), pos - 1, 2);
}

}  // namespace dng
