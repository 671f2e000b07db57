// The raw image's sample buffer, and where it comes from. The parse asks its
// caller for the buffer once the raw image's size is known, so that the
// decoders write the samples straight into the object the caller hands on
// (for the Python module, the NumPy array it returns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dng {

// The size of the raw image: height x width pixels of max(samples_per_pixel,
// 1) samples. samples_per_pixel is the tag's value, 0 when it is absent.
struct RawShape {
    uint32_t height = 0;
    uint32_t width = 0;
    uint16_t samples_per_pixel = 0;

    uint64_t samples() const { return uint64_t{height} * width * (samples_per_pixel == 0 ? 1u : samples_per_pixel); }
};

// samples() zero-filled 16-bit samples, row by row, pixel by pixel, the
// samples of a pixel adjacent.
class SampleStorage {
public:
    virtual ~SampleStorage() = default;
    SampleStorage(const SampleStorage&) = delete;
    SampleStorage& operator=(const SampleStorage&) = delete;

    uint16_t* data() const { return data_; }
    size_t size() const { return size_; }

protected:
    SampleStorage(uint16_t* data, size_t size) : data_(data), size_(size) {}

private:
    uint16_t* data_;
    size_t size_;
};

class SampleAllocator {
public:
    virtual ~SampleAllocator() = default;
    // Zero-filled storage of exactly shape.samples() samples. Throws
    // std::bad_alloc when it cannot be had.
    virtual std::unique_ptr<SampleStorage> allocate(const RawShape& shape) = 0;
};

// Storage on the C++ heap: for callers that keep the samples in C++.
class HeapSampleAllocator final : public SampleAllocator {
public:
    std::unique_ptr<SampleStorage> allocate(const RawShape& shape) override;
};

}  // namespace dng
