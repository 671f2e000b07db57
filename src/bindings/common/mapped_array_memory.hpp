// Array data in fresh anonymous mappings, through NumPy's data-memory
// handler interface (NEP 49).
//
// numpy.zeros takes its memory from calloc. Once glibc has freed one large
// block it raises its mapping threshold, and later images of that size come
// from the heap instead: calloc then zero-fills the reused memory with a
// pass of its own, and in a secondary thread's arena the trimmed pages fault
// back one 4 KiB page at a time, before NumPy's huge-page advice can apply.
// On two Python threads reading 12 MP files that cost a quarter of the run.
// (Blocks above glibc's largest threshold, 32 MiB, are mapped anyway.)
// A fresh mapping is zero already, is marked for huge pages before it is
// touched, and goes back to the kernel when the array is freed.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace dng::bindings {

// Arrays of at least this many bytes are worth a mapping of their own; the
// heap serves smaller ones well.
inline constexpr size_t kMappedArrayBytes = size_t{4} << 20;

// While alive, arrays that NumPy creates on this thread (in this context)
// take their data from mappings; each array keeps the handler for its own
// free. The handler in place before is restored on destruction. Holds and
// needs the GIL. Without NumPy's handler interface it does nothing.
class MappedArrayScope {
public:
    MappedArrayScope();
    ~MappedArrayScope();
    MappedArrayScope(const MappedArrayScope&) = delete;
    MappedArrayScope& operator=(const MappedArrayScope&) = delete;

private:
    using SetHandler = PyObject* (*)(PyObject*);
    PyObject* previous_ = nullptr;  // a reference of our own
    SetHandler set_handler_ = nullptr;
};

}  // namespace dng::bindings
