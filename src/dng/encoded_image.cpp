/*
 * Hands out an image stored as one chunk as a complete stream, its bytes otherwise unchanged.
 * locate_encoded_image finds the chunk and its shared JPEG tables; the caller then provides size()
 * bytes for read_encoded_image, which splices the two together.
 */
#include "dng/encoded_image.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "dng/chunk_table.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

constexpr uint16_t kJpegTables = 347;
// JPEG markers: a stream starts with SOI and ends with EOI (T.81 B.1.1.3).
constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint64_t kSoiBytes = 2;

bool starts_with_soi(const uint8_t* b, size_t n) { return n >= kSoiBytes && b[0] == kMarker && b[1] == kSoi; }

// The tables stream's segments between its SOI and EOI; none when it does
// not start with SOI.
std::vector<uint8_t> table_segments(const std::vector<uint8_t>& tables) {
    if (!starts_with_soi(tables.data(), tables.size())) return {};
    size_t end = tables.size();
    // The length test keeps end at 2 or more, so the range below is never reversed: a bare SOI and
    // EOI, 4 bytes, gives no segments.
    if (end >= 2 * kSoiBytes && tables[end - 2] == kMarker && tables[end - 1] == kEoi) end -= 2;
    return {tables.begin() + kSoiBytes, tables.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

EncodedStream locate_encoded_image(const TiffReader& reader, const TiffIfd& ifd) {
    const ChunkTable table = read_chunk_table(reader, ifd);
    if (table.size() != 1) {
        throw std::runtime_error("The image is stored in " + std::to_string(table.size()) + " " +
                                 (table.tiles ? "tiles" : "strips") + ", not as one stream");
    }
    EncodedStream stream{table.offsets[0], table.counts[0], {}};
    reader.require_range(stream.offset, stream.count);
    if (const TiffEntry* tables = find_entry(ifd, kJpegTables)) {
        std::array<uint8_t, kSoiBytes> head{};
        if (stream.count >= kSoiBytes) reader.read_at(stream.offset, head.data(), head.size());
        // Tables are kept only for a stream that opens with SOI, so other codecs pass through
        // unaltered. Under two bytes, head stays zero and the count fails the test.
        if (starts_with_soi(head.data(), stream.count)) stream.tables = table_segments(read_bytes(reader, *tables));
    }
    return stream;
}

void read_encoded_image(const TiffReader& reader, const EncodedStream& stream, uint8_t* out) {
    if (stream.tables.empty()) {
        reader.read_at(stream.offset, out, stream.count);
        return;
    }
    // With count 1000 and 300 table bytes, SOI fills bytes 0 to 1, the tables 2 to 301, and the
    // remaining 998 bytes start at 302. Located streams with tables have at least two bytes, so
    // count - kSoiBytes cannot wrap.
    reader.read_at(stream.offset, out, kSoiBytes);
    std::copy(stream.tables.begin(), stream.tables.end(), out + kSoiBytes);
    reader.read_at(stream.offset + kSoiBytes, out + kSoiBytes + stream.tables.size(), stream.count - kSoiBytes);
}

}  // namespace dng
