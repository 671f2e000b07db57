#include "tiff/head_cached_source.hpp"

#include <algorithm>
#include <cstring>

namespace dng {

HeadCachedSource::HeadCachedSource(const ByteSource& source) : source_(source) {
    head_.resize(std::min(source.size(), kHeadBytes));
    head_.resize(source.read(0, head_.data(), head_.size()));
}

uint64_t HeadCachedSource::read(uint64_t offset, void* dst, uint64_t len) const {
    if (offset <= head_.size() && len <= head_.size() - offset) {
        std::memcpy(dst, head_.data() + offset, len);
        return len;
    }
    return source_.read(offset, dst, len);
}

}  // namespace dng
