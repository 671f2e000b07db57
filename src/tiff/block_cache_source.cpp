/*
 * Reads shorter than a block are copied out of cached blocks of the inner source, and longer ones
 * go straight to it.
 */
#include "tiff/block_cache_source.hpp"

#include <algorithm>
#include <cstring>

namespace dng {

BlockCacheSource::BlockCacheSource(const ByteSource& inner) : inner_(inner), blocks_(kBlocks) {}

const BlockCacheSource::Block& BlockCacheSource::block(uint64_t index) const {
    for (const Block& b : blocks_) {
        if (b.index == index) return b;
    }
    // Slots are reused in turn, whatever their last use, so a returned reference holds only until
    // its slot is refilled.
    Block& b = blocks_[next_];
    next_ = (next_ + 1) % kBlocks;
    b.data.resize(kBlockSize);
    b.index = index;
    b.filled = inner_.read(index * kBlockSize, b.data.data(), kBlockSize);
    return b;
}

uint64_t BlockCacheSource::read(uint64_t offset, void* dst, uint64_t len) const {
    if (len >= kBlockSize) return inner_.read(offset, dst, len);
    auto* out = static_cast<uint8_t*>(dst);
    uint64_t done = 0;
    while (done < len) {
        const uint64_t at = offset + done;
        const Block& b = block(at / kBlockSize);
        const uint64_t within = at % kBlockSize;
        if (within >= b.filled) break;  // the end of the source, or a read error
        // A read across a boundary is split: 30 bytes starting 10 before a full block's end take
        // 10 here, then 20 from the next.
        const uint64_t n = std::min(len - done, b.filled - within);
        std::memcpy(out + done, b.data.data() + within, n);
        done += n;
    }
    return done;
}

}  // namespace dng
