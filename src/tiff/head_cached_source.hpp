// A byte source whose first bytes are read once and then served from
// memory: the directories and tag values of most TIFF files lie near their
// start, so a walk of every IFD costs one read instead of one per value.
#pragma once

#include <cstdint>
#include <memory>

#include "tiff/byte_source.hpp"

namespace dng {

// Not for use by several threads at once: the head grows on first need.
class HeadCachedSource final : public ByteSource {
public:
    // How much of the file is read up front, and how far the head grows
    // when a read falls past that: DNG writers put IFD0 with its small
    // values within the first few KiB, and the SubIFDs and the Exif IFD
    // with their values (colour profiles, XMP) within the first few tens of
    // KiB, before the pixel data.
    static constexpr uint64_t kFirstBytes = uint64_t{16} << 10;
    static constexpr uint64_t kHeadBytes = uint64_t{64} << 10;

    // `source` outlives this object.
    explicit HeadCachedSource(const ByteSource& source);

    uint64_t size() const override { return source_.size(); }
    uint64_t read(uint64_t offset, void* dst, uint64_t len) const override;

private:
    const ByteSource& source_;
    std::unique_ptr<uint8_t[]> head_;  // kHeadBytes, not zeroed: bytes past filled_ are unused
    mutable uint64_t filled_ = 0;      // bytes of the file in head_
    mutable bool grown_ = false;
};

}  // namespace dng
