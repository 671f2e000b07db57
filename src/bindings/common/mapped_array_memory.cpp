#include "bindings/common/mapped_array_memory.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/pages.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

// NumPy's handler structures (numpy/ndarraytypes.h, version 1), declared
// here so that the module builds without NumPy's headers. Their layout is
// part of NumPy's stable C API.
struct DataMemAllocator {
    void* ctx;
    void* (*malloc)(void* ctx, size_t size);
    void* (*calloc)(void* ctx, size_t nelem, size_t elsize);
    void* (*realloc)(void* ctx, void* ptr, size_t new_size);
    void (*free)(void* ctx, void* ptr, size_t size);
};
struct DataMemHandler {
    char name[127];
    uint8_t version;
    DataMemAllocator allocator;
};

// Slots of NumPy's C API table (__multiarray_api.h), and the feature
// version (NumPy 1.22) from which the handler functions are there.
constexpr int kApiGetFeatureVersion = 211;
constexpr int kApiSetHandler = 304;
constexpr unsigned kHandlerFeatureVersion = 0x0F;

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t{2} << 20;

// Each block records its mapping in the 16 bytes before the data, which lie
// on a page of the mapping that the data does not use.
struct BlockHeader {
    void* mapping;
    size_t length;
};

BlockHeader& header_of(void* data) { return *(static_cast<BlockHeader*>(data) - 1); }

// A zeroed block of n bytes; large ones start on a huge-page boundary.
void* map_block(size_t n) {
    const bool huge = n >= kMappedArrayBytes;
    const size_t align = huge ? kHugePage : kPage;
    if (n > SIZE_MAX - 2 * align - kPage) return nullptr;
    // Whole pages (huge pages for a large block, so that its last one can be
    // huge too), one page ahead for the header, and for a large block room
    // to slide to the boundary (which covers the header page).
    const size_t span = (n + align - 1) & ~(align - 1);
    const size_t length = span + (huge ? kHugePage : kPage);
    void* mapping = platform::map_pages(length);
    if (mapping == nullptr) return nullptr;
    const auto first = reinterpret_cast<uintptr_t>(mapping) + kPage;
    auto* data =
        static_cast<char*>(mapping) + (((first + align - 1) & ~(align - 1)) - reinterpret_cast<uintptr_t>(mapping));
    if (huge) platform::advise_huge_pages(data, span);
    header_of(data) = {mapping, length};
    return data;
}

void unmap_block(void* data) {
    if (data == nullptr) return;
    const BlockHeader h = header_of(data);
    platform::unmap_pages(h.mapping, h.length);
}

void* block_malloc(void*, size_t size) { return map_block(std::max<size_t>(size, 1)); }

void* block_calloc(void*, size_t nelem, size_t elsize) {
    if (elsize != 0 && nelem > SIZE_MAX / elsize) return nullptr;
    return map_block(std::max<size_t>(nelem * elsize, 1));
}

void* block_realloc(void*, void* ptr, size_t new_size) {
    void* fresh = map_block(std::max<size_t>(new_size, 1));
    if (fresh == nullptr || ptr == nullptr) return fresh;
    const BlockHeader h = header_of(ptr);
    const size_t held = h.length - static_cast<size_t>(static_cast<char*>(ptr) - static_cast<char*>(h.mapping));
    std::memcpy(fresh, ptr, std::min(held, new_size));
    unmap_block(ptr);
    return fresh;
}

void block_free(void*, void* ptr, size_t) { unmap_block(ptr); }

const DataMemHandler kHandler = {"dng_mapped", 1, {nullptr, block_malloc, block_calloc, block_realloc, block_free}};

void** numpy_api() {
    const py::module_ multiarray = py::detail::import_numpy_core_submodule("multiarray");
    const py::object capsule = multiarray.attr("_ARRAY_API");
    return static_cast<void**>(PyCapsule_GetPointer(capsule.ptr(), nullptr));
}

}  // namespace

MappedArrayScope::MappedArrayScope() {
    void** api = numpy_api();
    if (api == nullptr) throw py::error_already_set();
    const auto feature_version = reinterpret_cast<unsigned (*)()>(api[kApiGetFeatureVersion]);
    if (feature_version() < kHandlerFeatureVersion) return;
    auto* const set_handler = reinterpret_cast<SetHandler>(api[kApiSetHandler]);
    // NumPy only reads the handler; every array made meanwhile holds a
    // reference to the capsule, for its free.
    const py::capsule handler(&kHandler, "mem_handler");
    previous_ = set_handler(handler.ptr());
    if (previous_ == nullptr) throw py::error_already_set();
    set_handler_ = set_handler;
}

MappedArrayScope::~MappedArrayScope() {
    if (set_handler_ == nullptr) return;
    Py_XDECREF(set_handler_(previous_));
    Py_DECREF(previous_);
}

}  // namespace dng::bindings
