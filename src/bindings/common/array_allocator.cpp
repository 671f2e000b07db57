#include "bindings/common/array_allocator.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bindings/common/mapped_array_memory.hpp"
#include "dng/sample_buffer.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

class ArrayStorage final : public SampleStorage {
public:
    ArrayStorage(py::array array, SampleType type)
        : SampleStorage(array.mutable_data(), static_cast<size_t>(array.size()), type), array_(std::move(array)) {}
    ArrayStorage(const ArrayStorage&) = delete;
    ArrayStorage& operator=(const ArrayStorage&) = delete;
    // A parse that fails while the GIL is released drops its storage there:
    // the array's reference is given back under the GIL.
    ~ArrayStorage() override {
        if (!array_) return;
        const PyGILState_STATE gil = PyGILState_Ensure();
        Py_DECREF(array_.release().ptr());
        PyGILState_Release(gil);
    }

    py::array release() { return std::move(array_); }

private:
    py::array array_;
};

py::tuple array_shape(const RawShape& shape) {
    if (shape.samples_per_pixel > 1) return py::make_tuple(shape.height, shape.width, shape.samples_per_pixel);
    return py::make_tuple(shape.height, shape.width);
}

py::dtype array_dtype(SampleType type) {
    return type == SampleType::f32 ? py::dtype::of<float>() : py::dtype::of<uint16_t>();
}

// Python's main thread (with the GIL held). Its allocations come from
// glibc's main arena, which serves a freed image's memory again with only
// calloc's zeroing pass: cheaper there than a fresh mapping, measured.
bool on_main_thread() {
    const py::module_ threading = py::module_::import("threading");
    return threading.attr("main_thread")().attr("ident").cast<unsigned long>() ==  // NOLINT(google-runtime-int)
           threading.attr("get_ident")().cast<unsigned long>();                    // NOLINT(google-runtime-int)
}

}  // namespace

std::unique_ptr<SampleStorage> ArrayAllocator::allocate(const RawShape& shape) {
    // The sizes a std::vector of samples refuses are refused alike.
    if (shape.samples() > PTRDIFF_MAX / sample_bytes(shape.type)) throw std::length_error("raw image too large");
    // Called from a parse that may run with the GIL released; every Python
    // object below is made and dropped under it.
    const py::gil_scoped_acquire gil;
    py::object zeros;
    try {
        zeros = py::module_::import("numpy").attr("zeros");
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        HeapSampleAllocator heap;
        return heap.allocate(shape);
    }
    // numpy.zeros takes the memory from NumPy's allocator (calloc, so the
    // zeros cost no pass of their own), and the array owns it. Large images
    // may come from fresh mappings instead (see mapped_array_memory.hpp).
    py::object array;
    try {
        std::optional<MappedArrayScope> mapped;
        if (DNG_MAP_LARGE_BUFFERS && fresh_pages_ && shape.samples() * sample_bytes(shape.type) >= kMappedArrayBytes &&
            !on_main_thread()) {
            mapped.emplace();
        }
        array = zeros(array_shape(shape), array_dtype(shape.type));
    } catch (const py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError)) throw std::bad_alloc();
        throw;
    }
    return std::make_unique<ArrayStorage>(py::reinterpret_steal<py::array>(array.release()), shape.type);
}

py::array take_array(std::unique_ptr<SampleStorage>& storage, const RawShape& shape) {
    if (auto* own = dynamic_cast<ArrayStorage*>(storage.get())) {
        py::array array = own->release();
        storage.reset();
        return array;
    }
    const SampleType type = storage ? storage->type() : shape.type;
    const py::ssize_t h = shape.height;
    const py::ssize_t w = shape.width;
    std::vector<py::ssize_t> dims{h, w};
    if (shape.samples_per_pixel > 1) dims.push_back(shape.samples_per_pixel);
    py::array out(array_dtype(type), dims);
    // The new array is C-contiguous, so its layout is the buffer's.
    const size_t bytes = sample_bytes(type);
    const size_t total = static_cast<size_t>(out.size());
    const size_t n = storage ? std::min<size_t>(total, storage->size()) : 0;
    auto* dst = static_cast<uint8_t*>(out.mutable_data());
    if (n != 0) std::memcpy(dst, storage->bytes(), n * bytes);
    if (n < total) std::memset(dst + n * bytes, 0, (total - n) * bytes);
    storage.reset();
    return out;
}

}  // namespace dng::bindings
