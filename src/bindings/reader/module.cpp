// dng._reader, the dng package's native module: the parse of the _dng
// module with every option on, from an open file or from memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bindings/common/array_allocator.hpp"
#include "bindings/common/convert.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/reader/colour_bindings.hpp"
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

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n != 0 ? n : 1;
}

// threads=None: every usable CPU; otherwise a count of at least 1.
unsigned thread_count(const std::optional<int64_t>& threads) {
    if (!threads) return usable_cpus();
    if (*threads < 1) throw py::value_error("threads must be at least 1, or None for every usable CPU");
    return static_cast<unsigned>(std::min<int64_t>(*threads, 1024));
}

// The parse runs with the GIL released: it holds no Python object, and the
// allocator and the external decoder take the GIL for what they do in
// Python. The dict or array is built under it.
py::object read(const dng::ByteSource& source, bool raw_only, unsigned threads) {
    dng::bindings::ArrayAllocator allocator(/*fresh_pages=*/true);
    dng::bindings::ImagecodecsDecoder external;
    dng::ReadOptions options;
    options.raw_in_ifd0 = true;
    options.all_encodings = true;
    options.external = &external;
    options.threads = threads;
    options.extra_metadata = true;
    std::optional<dng::DngImage> image;
    {
        const py::gil_scoped_release unlocked;
        image.emplace(dng::parse_dng(source, allocator, options));
    }
    if (raw_only) return dng::bindings::to_array(*image);
    return dng::bindings::to_dict(*image, /*extended=*/true);
}

py::object read_fd(int fd, uint64_t offset, bool raw_only, const std::optional<int64_t>& threads) {
    const unsigned count = thread_count(threads);
    if (!dng::is_regular_file(fd)) throw std::runtime_error("Not a regular file: descriptor " + std::to_string(fd));
    const dng::FileSource source(fd, offset);
    return read(source, raw_only, count);
}

py::object read_buffer(const py::object& data, bool raw_only, const std::optional<int64_t>& threads) {
    const unsigned count = thread_count(threads);
    const BufferView view(data);
    const dng::MemorySource source(view.data(), view.size());
    return read(source, raw_only, count);
}

}  // namespace

PYBIND11_MODULE(_reader, m, py::multiple_interpreters::not_supported()) {
    m.doc() = kModuleDoc;
    py::register_local_exception_translator(&dng::bindings::translate_parse_error);
    m.def("read_fd", &read_fd, py::arg("fd"), py::arg("offset"), py::arg("raw_only"), py::kw_only(),
          py::arg("threads") = py::none(),
          "Parse the DNG file open at descriptor `fd` (read at offsets; its position is neither used nor moved), "
          "its TIFF header at byte `offset`: the metadata dict, or the raw array alone when `raw_only`. The GIL is "
          "released while the file is parsed and decoded; `threads` decode lossless JPEG chunks (None: the CPUs "
          "this process may use; 1: the calling thread only).");
    m.def("read_buffer", &read_buffer, py::arg("data"), py::arg("raw_only"), py::kw_only(),
          py::arg("threads") = py::none(),
          "Parse a DNG file's content held by a C-contiguous buffer-protocol object, without copying it; the GIL and "
          "`threads` as for read_fd.");
    dng::bindings::register_develop(m);
    dng::bindings::register_colour(m);
}
