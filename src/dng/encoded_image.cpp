#include "dng/encoded_image.hpp"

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

bool starts_with_soi(const std::vector<uint8_t>& b) { return b.size() >= 2 && b[0] == kMarker && b[1] == kSoi; }

// The tables stream's segments between its SOI and EOI.
std::vector<uint8_t> table_segments(std::vector<uint8_t> tables) {
    if (!starts_with_soi(tables)) return {};
    size_t end = tables.size();
    if (end >= 4 && tables[end - 2] == kMarker && tables[end - 1] == kEoi) end -= 2;
    return {tables.begin() + 2, tables.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

std::vector<uint8_t> read_encoded_image(const TiffReader& reader, const TiffIfd& ifd) {
    const ChunkTable table = read_chunk_table(reader, ifd);
    if (table.size() != 1) {
        throw std::runtime_error("The image is stored in " + std::to_string(table.size()) + " " +
                                 (table.tiles ? "tiles" : "strips") + ", not as one stream");
    }
    reader.require_range(table.offsets[0], table.counts[0]);
    std::vector<uint8_t> stream(table.counts[0]);
    reader.read_at(table.offsets[0], stream.data(), stream.size());

    const TiffEntry* tables = find_entry(ifd, kJpegTables);
    if (!tables || !starts_with_soi(stream)) return stream;
    const std::vector<uint8_t> segments = table_segments(read_bytes(reader, *tables));
    stream.insert(stream.begin() + 2, segments.begin(), segments.end());
    return stream;
}

}  // namespace dng
