// Where the chunks (tiles or strips) of an image lie in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tiff/tiff_reader.hpp"

namespace dng {

struct ChunkTable {
    bool tiles = false;  // TileOffsets and TileByteCounts, else the strip tags
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;

    // Chunks with both an offset and a byte count.
    size_t size() const { return offsets.size() < counts.size() ? offsets.size() : counts.size(); }
};

// The tile tags when both are there, else the strip tags; throws
// "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts"
// when neither pair is.
ChunkTable read_chunk_table(const TiffReader& reader, const TiffIfd& ifd);

// RowsPerStrip of a strip image; 0 when the tag is absent.
uint64_t read_rows_per_strip(const TiffReader& reader, const TiffIfd& ifd);

}  // namespace dng
