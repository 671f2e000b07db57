/*
 * Lets a raw image be decoded straight into a NumPy array and handed to Python without a copy.
 * allocate wraps a zeroed array as sample storage; once the samples are written, take_array moves
 * that array out again, or copies when the storage is of another kind. Both work on Python
 * objects, so the caller must hold the GIL.
 */
#include "bindings/array_allocator.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace py = pybind11;

namespace dng::bindings {
namespace {

class ArrayStorage final : public SampleStorage {
public:
    // The base takes pointer and size before array_ is initialised, so the array is read before it
    // is moved from. Moving the handle leaves the buffer where it is.
    explicit ArrayStorage(py::array_t<uint16_t> array)
        : SampleStorage(array.mutable_data(), static_cast<size_t>(array.size())), array_(std::move(array)) {}

    // Afterwards the base's pointer no longer has an owner here, so the storage must be dropped
    // next.
    py::array_t<uint16_t> release() { return std::move(array_); }

private:
    py::array_t<uint16_t> array_;
};

py::tuple array_shape(const RawShape& shape) {
    if (shape.samples_per_pixel > 1) return py::make_tuple(shape.height, shape.width, shape.samples_per_pixel);
    return py::make_tuple(shape.height, shape.width);
}

}  // namespace

std::unique_ptr<SampleStorage> ArrayAllocator::allocate(const RawShape& shape) {
    // The sizes a std::vector of samples refuses are refused alike.
    if (shape.samples() > PTRDIFF_MAX / sizeof(uint16_t)) throw std::length_error("raw image too large");
    py::object zeros;
    try {
        zeros = py::module_::import("numpy").attr("zeros");
    } catch (const py::error_already_set& e) {
        // Only a failed import falls back to the heap; take_array then copies.
        if (!e.matches(PyExc_ImportError)) throw;
        HeapSampleAllocator heap;
        return heap.allocate(shape);
    }
    // numpy.zeros takes the memory from NumPy's allocator (calloc, so the
    // zeros cost no pass of their own), and the array owns it.
    py::object array;
    try {
        array = zeros(array_shape(shape), py::dtype::of<uint16_t>());
    } catch (const py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError)) throw std::bad_alloc();
        throw;
    }
    return std::make_unique<ArrayStorage>(py::reinterpret_steal<py::array_t<uint16_t>>(array.release()));
}

py::array_t<uint16_t> take_array(std::unique_ptr<SampleStorage>& storage, const RawShape& shape) {
    // A null storage also fails this cast and ends as an all-zero array.
    if (auto* own = dynamic_cast<ArrayStorage*>(storage.get())) {
        py::array_t<uint16_t> array = own->release();
        storage.reset();
        return array;
    }
    const py::ssize_t h = shape.height;
    const py::ssize_t w = shape.width;
    py::array_t<uint16_t> out = shape.samples_per_pixel > 1
                                    ? py::array_t<uint16_t>({h, w, static_cast<py::ssize_t>(shape.samples_per_pixel)})
                                    : py::array_t<uint16_t>({h, w});
    // The new array is C-contiguous, so its layout is the buffer's.
    const size_t n = storage ? std::min<size_t>(static_cast<size_t>(out.size()), storage->size()) : 0;
    if (n != 0) std::memcpy(out.mutable_data(), storage->data(), n * sizeof(uint16_t));
    // With 24 samples in the array and 20 stored, 20 are copied and the last 4 zeroed.
    if (n < static_cast<size_t>(out.size()))
        std::memset(out.mutable_data() + n, 0, (out.size() - n) * sizeof(uint16_t));
    storage.reset();
    return out;
}

}  // namespace dng::bindings
