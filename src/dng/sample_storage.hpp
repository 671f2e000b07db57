// The raw image's sample buffer, and where it comes from. The parse asks its
// caller for the buffer once the raw image's size is known, so that the
// decoders write the samples straight into the object the caller hands on
// (for the Python module, the NumPy array it returns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dng {

// How a decoded sample is held: integer samples as 16-bit unsigned values,
// floating-point samples as 32-bit floats.
enum class SampleType : uint8_t { u16, f32 };

inline size_t sample_bytes(SampleType type) { return type == SampleType::f32 ? 4 : 2; }

// The size of the raw image: height x width pixels of max(samples_per_pixel,
// 1) samples. samples_per_pixel is the tag's value, 0 when it is absent.
struct RawShape {
    uint32_t height = 0;
    uint32_t width = 0;
    uint16_t samples_per_pixel = 0;
    SampleType type = SampleType::u16;

    uint64_t samples() const { return uint64_t{height} * width * (samples_per_pixel == 0 ? 1u : samples_per_pixel); }
};

// samples() zero-filled samples of the shape's type, row by row, pixel by
// pixel, the samples of a pixel adjacent.
class SampleStorage {
public:
    virtual ~SampleStorage() = default;
    SampleStorage(const SampleStorage&) = delete;
    SampleStorage& operator=(const SampleStorage&) = delete;

    SampleType type() const { return type_; }
    // The samples of a u16 storage.
    uint16_t* data() const { return static_cast<uint16_t*>(data_); }
    // The samples of an f32 storage.
    float* float_data() const { return static_cast<float*>(data_); }
    uint8_t* bytes() const { return static_cast<uint8_t*>(data_); }
    // Number of samples.
    size_t size() const { return size_; }

protected:
    SampleStorage(void* data, size_t size, SampleType type) : data_(data), size_(size), type_(type) {}

private:
    void* data_;
    size_t size_;
    SampleType type_;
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
