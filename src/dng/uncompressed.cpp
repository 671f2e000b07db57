// Uncompressed 16-bit samples in strips: the strips' bytes, joined in the
// order of StripOffsets, are the image's rows of interleaved samples. A
// window of the image reads only its rows' bytes.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dng/byte_swap.hpp"
#include "dng/chunk_table.hpp"
#include "dng/dng_parser.hpp"
#include "dng/image_size.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

// Big-endian samples are read a piece at a time into a buffer of this size,
// small enough to stay in the cache.
constexpr uint64_t kSwapPieceBytes = uint64_t{128} << 10;

// The window's part of each row: the bytes [at, at + length) of the strips
// joined (those past their end stay 0), their samples swapped to host order
// where the file is big-endian.
void read_window_rows(const TiffReader& reader, const std::vector<uint32_t>& offsets,
                      const std::vector<uint64_t>& starts, const DngImage& image, uint16_t* out) {
    const PixelRect& w = image.window;
    const uint64_t spp = image.sample_stride();
    const uint64_t length = w.width * spp * 2;
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    for (uint64_t y = 0; y < w.height; ++y) {
        const uint64_t at = ((w.top + y) * image.width + w.left) * spp * 2;
        uint8_t* dst = bytes + y * length;
        // The strips holding bytes of [at, at + length), from the last that
        // starts at or before `at`.
        auto i = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin());
        if (i > 0) --i;
        for (; i + 1 < starts.size() && starts[i] < at + length; ++i) {
            const uint64_t begin = std::max(at, starts[i]);
            const uint64_t end = std::min(at + length, starts[i + 1]);
            if (begin < end) reader.read_at(offsets[i] + (begin - starts[i]), dst + (begin - at), end - begin);
        }
        if (!reader.little_endian) swap_bytes_16_range(out + y * w.width * spp, 0, length);
    }
}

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
            require_chunk_bytes(reader, options.name_failing_chunk, false, i, offsets[i], n);
            pos += n;
        }
        throw_too_large_for_file(image.width, image.height, image.sample_stride(), reader.file_size());
    }

    image.raw = allocator.allocate(image.raw_shape());
    if (image.windowed()) {
        // starts[i]: where strip i's bytes begin in the joined run, the last
        // entry its end. A strip is checked whole before any of it is read.
        std::vector<uint64_t> starts(strips + 1, 0);
        for (size_t i = 0; i < strips; ++i) {
            const uint64_t n = std::min<uint64_t>(counts[i], total - starts[i]);
            require_chunk_bytes(reader, options.name_failing_chunk, false, i, offsets[i], n);
            starts[i + 1] = starts[i] + n;
        }
        read_window_rows(reader, offsets, starts, image, image.raw->data());
        return;
    }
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
            require_chunk_bytes(reader, options.name_failing_chunk, false, i, offsets[i], n);
            reader.read_at(offsets[i], bytes + pos, n);
            pos += n;
            continue;
        }
        require_chunk_bytes(reader, options.name_failing_chunk, false, i, offsets[i], n);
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
