#include "dng/sample_storage.hpp"

#include <utility>

#include "dng/sample_buffer.hpp"

namespace dng {
namespace {

// The samples in a vector of 16-bit words: one a u16 sample, two an f32 one.
class HeapStorage final : public SampleStorage {
public:
    HeapStorage(SampleVector&& words, size_t samples, SampleType type)
        : SampleStorage(words.data(), samples, type), words_(std::move(words)) {}

private:
    SampleVector words_;
};

}  // namespace

std::unique_ptr<SampleStorage> HeapSampleAllocator::allocate(const RawShape& shape) {
    SampleVector words;
    words.resize(shape.samples() * (sample_bytes(shape.type) / 2));
    return std::make_unique<HeapStorage>(std::move(words), shape.samples(), shape.type);
}

}  // namespace dng
