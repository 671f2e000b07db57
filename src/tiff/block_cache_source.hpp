// A byte source read through a small cache of aligned blocks: for the many
// small reads of a walk over a file's IFDs and tag values (a few bytes each,
// mostly close together), one pread per block instead of one per read.
//
// The cache is mutable state behind the const read(): a BlockCacheSource is
// for one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tiff/byte_source.hpp"

namespace dng {

class BlockCacheSource final : public ByteSource {
public:
    // `inner` outlives this source.
    explicit BlockCacheSource(const ByteSource& inner);

    uint64_t size() const override { return inner_.size(); }
    uint64_t read(uint64_t offset, void* dst, uint64_t len) const override;

private:
    // 64 KiB blocks, 8 of them: a DNG's IFDs and tag values mostly lie in its
    // first few hundred KiB; reads of a block or more bypass the cache.
    static constexpr uint64_t kBlockSize = uint64_t{64} * 1024;
    static constexpr size_t kBlocks = 8;

    struct Block {
        uint64_t index = UINT64_MAX;  // block number in the source; UINT64_MAX: empty
        uint64_t filled = 0;          // bytes read (fewer only at the end of the source)
        std::vector<uint8_t> data;
    };

    const Block& block(uint64_t index) const;

    const ByteSource& inner_;
    mutable std::vector<Block> blocks_;
    mutable size_t next_ = 0;  // the block to replace next (round robin)
};

}  // namespace dng
