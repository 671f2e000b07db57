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
    image.raw.assign(samples, 0);
    const uint64_t total = samples * 2;
    auto* bytes = reinterpret_cast<uint8_t*>(image.raw.data());

    uint64_t pos = 0;
    const size_t strips = std::min(offsets.size(), counts.size());
    for (size_t i = 0; i < strips; ++i) {
        const uint64_t n = std::min<uint64_t>(counts[i], total - pos);
        reader.read_at(offsets[i], bytes + pos, n);
        pos += n;
    }

    if (!reader.little_endian) swap_bytes_16(image.raw.data(), image.raw.size());
}

}  // namespace dng
