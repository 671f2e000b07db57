// Uncompressed 16-bit samples in strips: the strips' bytes, joined in the
// order of StripOffsets, are the image's rows of interleaved samples.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "decode/byte_swap.hpp"
#include "decode/image_size.hpp"
#include "dng/dng_parser.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {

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

    image.raw.resize(samples);
    auto* bytes = reinterpret_cast<uint8_t*>(image.raw.data());

    uint64_t pos = 0;
    for (size_t i = 0; i < strips; ++i) {
        const uint64_t n = std::min<uint64_t>(counts[i], total - pos);
        reader.read_at(offsets[i], bytes + pos, n);
        pos += n;
    }

    if (!reader.little_endian) swap_bytes_16(image.raw.data(), image.raw.size());
}

}  // namespace dng
