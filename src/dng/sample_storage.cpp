#include "dng/sample_storage.hpp"

#include <utility>

#include "dng/sample_buffer.hpp"

namespace dng {
namespace {

class HeapStorage final : public SampleStorage {
public:
    explicit HeapStorage(SampleVector&& samples)
        : SampleStorage(samples.data(), samples.size()), samples_(std::move(samples)) {}

private:
    SampleVector samples_;
};

}  // namespace

std::unique_ptr<SampleStorage> HeapSampleAllocator::allocate(const RawShape& shape) {
    SampleVector samples;
    samples.resize(shape.samples());
    return std::make_unique<HeapStorage>(std::move(samples));
}

}  // namespace dng
