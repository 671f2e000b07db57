// dng._reader, the dng package's native module: the parse of the _dng
// module with every option on, from an open file or from memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>

#include "bindings/common/array_allocator.hpp"
#include "bindings/common/convert.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/reader/develop_bindings.hpp"
#include "bindings/reader/imagecodecs_decoder.hpp"
#include "dng/parse_dng.hpp"
#include "tiff/byte_source.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kModuleDoc =
    "Native reader of the dng package: DNG files from open descriptors or memory, with the raw image in IFD0 or a "
    "SubIFD and every sample encoding the package supports.";

// A buffer-protocol view of a C-contiguous object, released on scope exit.
class BufferView {
public:
    explicit BufferView(const py::handle& obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
    }
    ~BufferView() { PyBuffer_Release(&view_); }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

py::object read(const dng::ByteSource& source, bool raw_only) {
    dng::bindings::ArrayAllocator allocator;
    dng::bindings::ImagecodecsDecoder external;
    dng::ReadOptions options;
    options.raw_in_ifd0 = true;
    options.all_encodings = true;
    options.external = &external;
    options.extra_metadata = true;
    dng::DngImage image = dng::parse_dng(source, allocator, options);
    if (raw_only) return dng::bindings::to_array(image);
    return dng::bindings::to_dict(image, /*extended=*/true);
}

py::object read_fd(int fd, uint64_t offset, bool raw_only) {
    if (!dng::is_regular_file(fd)) throw std::runtime_error("Not a regular file: descriptor " + std::to_string(fd));
    const dng::FileSource source(fd, offset);
    return read(source, raw_only);
}

py::object read_buffer(const py::object& data, bool raw_only) {
    const BufferView view(data);
    const dng::MemorySource source(view.data(), view.size());
    return read(source, raw_only);
}

}  // namespace

PYBIND11_MODULE(_reader, m, py::multiple_interpreters::not_supported()) {
    m.doc() = kModuleDoc;
    py::register_local_exception_translator(&dng::bindings::translate_parse_error);
    m.def("read_fd", &read_fd, py::arg("fd"), py::arg("offset"), py::arg("raw_only"),
          "Parse the DNG file open at descriptor `fd` (read at offsets; its position is neither used nor moved), "
          "its TIFF header at byte `offset`: the metadata dict, or the raw array alone when `raw_only`.");
    m.def("read_buffer", &read_buffer, py::arg("data"), py::arg("raw_only"),
          "Parse a DNG file's content held by a C-contiguous buffer-protocol object, without copying it.");
    dng::bindings::register_develop(m);
}
