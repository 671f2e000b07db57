// A byte source whose first bytes are read once and then served from
// memory: the directories and tag values of most TIFF files lie near their
// start, so a walk of every IFD costs one read instead of one per value.
#pragma once

#include <cstdint>
#include <vector>

#include "tiff/byte_source.hpp"

namespace dng {

class HeadCachedSource final : public ByteSource {
public:
    // How much of the file is read up front: DNG writers put IFD0, the
    // SubIFDs and the Exif IFD with their values within the first few tens
    // of KiB (the pixel data follow them).
    static constexpr uint64_t kHeadBytes = uint64_t{64} << 10;

    // `source` outlives this object.
    explicit HeadCachedSource(const ByteSource& source);

    uint64_t size() const override { return source_.size(); }
    uint64_t read(uint64_t offset, void* dst, uint64_t len) const override;

private:
    const ByteSource& source_;
    std::vector<uint8_t> head_;
};

}  // namespace dng
