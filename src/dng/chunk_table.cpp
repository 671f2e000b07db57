/*
 * Reads from an IFD's tags the file ranges of its chunks and the strip height.
 */
#include "dng/chunk_table.hpp"

#include <stdexcept>

#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {

ChunkTable read_chunk_table(const TiffReader& reader, const TiffIfd& ifd) {
    const TiffEntry* offsets = find_entry(ifd, tag::kTileOffsets);
    const TiffEntry* counts = find_entry(ifd, tag::kTileByteCounts);
    ChunkTable table;
    // One tile tag without the other does not count. Both pointers are then looked up again, so
    // offsets of one kind are not paired with counts of the other.
    table.tiles = offsets && counts;
    if (!table.tiles) {
        offsets = find_entry(ifd, tag::kStripOffsets);
        counts = find_entry(ifd, tag::kStripByteCounts);
        if (!offsets || !counts) {
            throw std::runtime_error("Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts");
        }
    }
    // The arrays may differ in length; indexes below table.size() are valid in both.
    table.offsets = read_uint_array_by_type(reader, *offsets);
    table.counts = read_uint_array_by_type(reader, *counts);
    return table;
}

uint64_t read_rows_per_strip(const TiffReader& reader, const TiffIfd& ifd) {
    const TiffEntry* e = find_entry(ifd, tag::kRowsPerStrip);
    return e ? read_uint_by_type(reader, *e) : 0;
}

}  // namespace dng
