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

// Throws unless `len` bytes of chunk k (a tile when `tiles`, else a strip)
// from `offset` on lie inside the file. With `in_user_terms` the message
// names the chunk and where the file ends: "Strip 0 needs bytes 1536 to
// 3906864, but the file ends at 3000: it is truncated"; without, it is the
// reader's own read failure ("Read failed at offset ... len ...").
void require_chunk_bytes(const TiffReader& reader, bool in_user_terms, bool tiles, size_t k, uint64_t offset,
                         uint64_t len);

// RowsPerStrip of a strip image; 0 when the tag is absent.
uint64_t read_rows_per_strip(const TiffReader& reader, const TiffIfd& ifd);

}  // namespace dng
