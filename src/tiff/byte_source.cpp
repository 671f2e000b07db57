/*
 * Serves reads at offsets from a file or a memory buffer, clamping each request to the content and
 * returning the number of bytes copied, which the caller must compare with what it asked for.
 */
#include "tiff/byte_source.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace dng {

// owned_ is declared before fd_ and size_, so it already holds the descriptor when they are set
// from it.
FileSource::FileSource(FileHandle file)
    : owned_(std::move(file)), fd_(owned_.descriptor()), size_(file_size_of(owned_.descriptor())) {}

FileSource::FileSource(int fd, uint64_t base) : fd_(fd), base_(base) {
    const uint64_t total = file_size_of(fd);
    size_ = total > base ? total - base : 0;
}

uint64_t FileSource::read(uint64_t offset, void* dst, uint64_t len) const {
    if (offset > size_) return 0;
    len = std::min(len, size_ - offset);
    // base_ + offset <= the file's size, so it cannot overflow.
    return pread_all(fd_, base_ + offset, dst, len);
}

uint64_t MemorySource::read(uint64_t offset, void* dst, uint64_t len) const {
    if (offset >= size_) return 0;
    const uint64_t n = std::min<uint64_t>(len, size_ - offset);
    std::memcpy(dst, data_ + offset, static_cast<size_t>(n));
    return n;
}

}  // namespace dng
