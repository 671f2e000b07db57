// Raw sample storage in a NumPy array, so that the pixels are decoded
// straight into the array that the module returns.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>

#include "dng/sample_storage.hpp"

namespace dng::bindings {

// Allocates a new zero-filled array of the raw image's shape and sample
// type (uint16 or float32):
// (height, width, samples_per_pixel) when samples_per_pixel is above 1,
// else (height, width). Where NumPy cannot be imported, the storage is the
// C++ heap's; the import then fails when the result is built, after every
// parse failure has had its turn.
// With fresh_pages, large arrays made on threads other than Python's main
// thread take their data from anonymous mappings of their own rather than
// from the heap (mapped_array_memory.hpp); the array still owns its data
// and has no base.
class ArrayAllocator final : public SampleAllocator {
public:
    ArrayAllocator() = default;
    explicit ArrayAllocator(bool fresh_pages) : fresh_pages_(fresh_pages) {}

    std::unique_ptr<SampleStorage> allocate(const RawShape& shape) override;

private:
    bool fresh_pages_ = false;
};

// The array holding the storage's samples: the storage's own array when it
// has one, else a new array with a copy of them (zeros without storage).
pybind11::array take_array(std::unique_ptr<SampleStorage>& storage, const RawShape& shape);

}  // namespace dng::bindings
