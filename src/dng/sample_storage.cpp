#include "dng/sample_storage.hpp"

#include "dng/sample_buffer.hpp"

namespace dng {
namespace {

// The samples in a zero-filled block of 16-bit words (one a u16 sample, two
// an f32 one), taken from ZeroedAllocator as one block: no pass over its
// elements on the way in or out (which instrumented builds, such as the
// fuzzers', would otherwise pay per sample).
class HeapStorage final : public SampleStorage {
public:
    HeapStorage(uint16_t* words, size_t word_count, size_t samples, SampleType type)
        : SampleStorage(words, samples, type), words_(words), word_count_(word_count) {}
    ~HeapStorage() override {
        if (words_ != nullptr) ZeroedAllocator<uint16_t>().deallocate(words_, word_count_);
    }
    HeapStorage(const HeapStorage&) = delete;
    HeapStorage& operator=(const HeapStorage&) = delete;

private:
    uint16_t* words_;
    size_t word_count_;
};

}  // namespace

std::unique_ptr<SampleStorage> HeapSampleAllocator::allocate(const RawShape& shape) {
    const size_t words = shape.samples() * (sample_bytes(shape.type) / 2);
    uint16_t* block = words == 0 ? nullptr : ZeroedAllocator<uint16_t>().allocate(words);
    try {
        return std::make_unique<HeapStorage>(block, words, shape.samples(), shape.type);
    } catch (...) {
        if (block != nullptr) ZeroedAllocator<uint16_t>().deallocate(block, words);
        throw;
    }
}

}  // namespace dng
