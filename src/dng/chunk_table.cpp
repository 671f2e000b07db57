/*
 * Finds where an image's tiles or strips lie in the file and checks that a chunk's bytes are there
 * to read. The table comes from the IFD's tags alone, so a caller checks each chunk's range before
 * it reads it.
 */
#include "dng/chunk_table.hpp"

#include <stdexcept>
#include <string>

#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {

ChunkTable read_chunk_table(const TiffReader& reader, const TiffIfd& ifd) {
    const TiffEntry* offsets = find_entry(ifd, tag::kTileOffsets);
    const TiffEntry* counts = find_entry(ifd, tag::kTileByteCounts);
    ChunkTable table;
    table.tiles = offsets && counts;
    if (!table.tiles) {
        // Both pointers are replaced together: with TileOffsets but no TileByteCounts, the strip
        // pair is used, never a mix of the two.
        offsets = find_entry(ifd, tag::kStripOffsets);
        counts = find_entry(ifd, tag::kStripByteCounts);
        if (!offsets || !counts) {
            throw std::runtime_error("Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts");
        }
    }
    table.offsets = read_uint_array_by_type(reader, *offsets);
    table.counts = read_uint_array_by_type(reader, *counts);
    return table;
}

void require_chunk_bytes(const TiffReader& reader, bool in_user_terms, bool tiles, size_t k, uint64_t offset,
                         uint64_t len) {
    if (!in_user_terms) {
        reader.require_range(offset, len);
        return;
    }
    const uint64_t size = reader.file_size();
    // Testing offset first keeps size - offset from wrapping. With size 3000 and offset 1536, at
    // most 1464 bytes pass; an empty chunk passes at any offset.
    if (len == 0 || (offset <= size && len <= size - offset)) return;
    throw std::runtime_error(std::string(tiles ? "Tile " : "Strip ") + std::to_string(k) + " needs bytes " +
                             std::to_string(offset) + " to " + std::to_string(offset + len) +
                             ", but the file ends at " + std::to_string(size) + ": it is truncated");
}

uint64_t read_rows_per_strip(const TiffReader& reader, const TiffIfd& ifd) {
    const TiffEntry* e = find_entry(ifd, tag::kRowsPerStrip);
    // A stored 0 reads the same as an absent tag.
    return e ? read_uint_by_type(reader, *e) : 0;
}

}  // namespace dng
