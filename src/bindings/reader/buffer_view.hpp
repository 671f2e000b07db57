// A buffer-protocol view of a C-contiguous object, released on scope exit.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace dng::bindings {

class BufferView {
public:
    explicit BufferView(const pybind11::handle& obj) {
        // An object that cannot give contiguous memory fails here. The throw leaves the object
        // unconstructed, so its destructor does not run.
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) throw pybind11::error_already_set();
    }
    ~BufferView() { PyBuffer_Release(&view_); }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    // Counts bytes, not items: ten uint16 values give 20. The pointer from data() holds only while
    // this view lives.
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

}  // namespace dng::bindings
