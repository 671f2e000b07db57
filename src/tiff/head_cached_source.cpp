/*
 * Reads that fit wholly in the buffered head are copied from it; one that does not may extend the
 * head once, and otherwise goes whole to the source.
 */
#include "tiff/head_cached_source.hpp"

#include <algorithm>
#include <cstring>

namespace dng {

HeadCachedSource::HeadCachedSource(const ByteSource& source)
    : source_(source),
      head_(new uint8_t[kHeadBytes]),  // NOLINT(cppcoreguidelines-owning-memory): no zeroing pass
      filled_(source.read(0, head_.get(), std::min(source.size(), kFirstBytes))),
      grown_(filled_ < kFirstBytes) {}

uint64_t HeadCachedSource::read(uint64_t offset, void* dst, uint64_t len) const {
    // Testing offset first keeps the subtraction from wrapping.
    const auto inside = [&] { return offset <= filled_ && len <= filled_ - offset; };
    if (!inside() && !grown_ && offset <= kHeadBytes && len <= kHeadBytes - offset) {
        // Set before the read, so growth that comes up short is not tried again.
        grown_ = true;
        const uint64_t more = std::min(source_.size(), kHeadBytes) - filled_;
        filled_ += source_.read(filled_, head_.get() + filled_, more);
    }
    if (inside()) {
        std::memcpy(dst, head_.get() + offset, len);
        return len;
    }
    return source_.read(offset, dst, len);
}

}  // namespace dng
