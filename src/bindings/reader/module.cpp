// dng._reader, the dng package's native module: the parse of the _dng
// module with every option on, from an open file or from memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bindings/common/array_allocator.hpp"
#include "bindings/common/convert.hpp"
#include "bindings/common/errors.hpp"
#include "bindings/reader/buffer_view.hpp"
#include "bindings/reader/colour_bindings.hpp"
#include "bindings/reader/cpu_budget.hpp"
#include "bindings/reader/develop_bindings.hpp"
#include "bindings/reader/image_bindings.hpp"
#include "bindings/reader/imagecodecs_decoder.hpp"
#include "bindings/reader/tags_bindings.hpp"
#include "bindings/reader/vc5_bindings.hpp"
#include "dng/parse_dng.hpp"
#include "platform/cpus.hpp"
#include "tiff/byte_source.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kModuleDoc =
    "Native reader of the dng package: DNG files from open descriptors or memory, with the raw image in IFD0 or a "
    "SubIFD and every sample encoding the package supports.";

using dng::bindings::BufferView;
using dng::bindings::CpuBudget;

// A read's threads: with threads=None what the module's budget has free
// (at least 1), held until the read ends; otherwise the count asked for (at
// least 1, at most kMaxThreads).
constexpr int64_t kMaxThreads = 1024;  // more would only cost thread creation

struct Threads {
    std::optional<CpuBudget::Lease> lease;
    unsigned count = 1;
};

Threads thread_count(CpuBudget& budget, const std::optional<int64_t>& threads) {
    Threads t;
    if (!threads) {
        t.lease.emplace(budget.take());
        t.count = t.lease->count();
        return t;
    }
    if (*threads < 1) throw py::value_error("threads must be at least 1, or None for every usable CPU");
    t.count = static_cast<unsigned>(std::min<int64_t>(*threads, kMaxThreads));
    return t;
}

// The part of the raw image a read returns: crop None, "active" or
// "default", or a region (top, left, height, width); checked against the
// image once its size is known.
struct Window {
    dng::RawCrop crop = dng::RawCrop::none;
    std::optional<dng::RawRegion> region;
};

Window window_of(const std::optional<std::string>& crop, const std::optional<std::array<int64_t, 4>>& region) {
    Window w;
    if (crop) {
        if (*crop == "active") {
            w.crop = dng::RawCrop::active_area;
        } else if (*crop == "default") {
            w.crop = dng::RawCrop::default_crop;
        } else {
            throw py::value_error("crop must be None, 'active' or 'default', not '" + *crop + "'");
        }
    }
    if (region) w.region = dng::RawRegion{(*region)[0], (*region)[1], (*region)[2], (*region)[3]};
    if (w.region && w.crop != dng::RawCrop::none) throw py::value_error("crop and region cannot be given together");
    return w;
}

// The parse runs with the GIL released: it holds no Python object, and the
// allocator and the external decoder take the GIL for what they do in
// Python. The dict or array is built under it.
py::object read(const dng::ByteSource& source, bool raw_only, unsigned threads,
                const std::optional<int64_t>& image_index, const Window& window) {
    dng::bindings::ArrayAllocator allocator(/*fresh_pages=*/true);
    dng::bindings::ImagecodecsDecoder external;
    dng::ReadOptions options;
    options.raw_in_ifd0 = true;
    options.all_encodings = true;
    options.external = &external;
    options.threads = threads;
    options.extra_metadata = true;
    options.name_failing_chunk = true;
    if (image_index) options.image_ifd = dng::bindings::image_ifd_name(source, *image_index);
    options.crop = window.crop;
    options.region = window.region;
    std::optional<dng::DngImage> image;
    {
        const py::gil_scoped_release unlocked;
        image.emplace(dng::parse_dng(source, allocator, options));
    }
    if (raw_only) return dng::bindings::to_array(*image);
    return dng::bindings::to_dict(*image, /*extended=*/true);
}

py::object read_fd(CpuBudget& budget, int fd, uint64_t offset, bool raw_only, const std::optional<int64_t>& threads,
                   const std::optional<int64_t>& image, const std::optional<std::string>& crop,
                   const std::optional<std::array<int64_t, 4>>& region) {
    const Threads count = thread_count(budget, threads);
    const Window window = window_of(crop, region);
    if (!dng::is_regular_file(fd)) throw std::runtime_error("Not a regular file: descriptor " + std::to_string(fd));
    const dng::FileSource source(fd, offset);
    return read(source, raw_only, count.count, image, window);
}

py::object read_buffer(CpuBudget& budget, const py::object& data, bool raw_only, const std::optional<int64_t>& threads,
                       const std::optional<int64_t>& image, const std::optional<std::string>& crop,
                       const std::optional<std::array<int64_t, 4>>& region) {
    const Threads count = thread_count(budget, threads);
    const Window window = window_of(crop, region);
    const BufferView view(data);
    const dng::MemorySource source(view.data(), view.size());
    return read(source, raw_only, count.count, image, window);
}

}  // namespace

// Free threading: the module keeps no Python object across calls and no
// mutable state but the CPU budget (atomic); each call's objects are its own.
// (pybind11 takes mod_gil_not_used before multiple_interpreters, not after.)
PYBIND11_MODULE(_reader, m, py::mod_gil_not_used(), py::multiple_interpreters::not_supported()) {
    m.doc() = kModuleDoc;
    py::register_local_exception_translator(&dng::bindings::translate_parse_error);
    // The CPUs that reads with threads=None share, counted once, when the
    // module is imported.
    auto budget = std::make_shared<CpuBudget>(dng::platform::usable_cpus());
    m.def(
        "read_fd",
        [budget](int fd, uint64_t offset, bool raw_only, const std::optional<int64_t>& threads,
                 const std::optional<int64_t>& image, const std::optional<std::string>& crop,
                 const std::optional<std::array<int64_t, 4>>& region) {
            return read_fd(*budget, fd, offset, raw_only, threads, image, crop, region);
        },
        py::arg("fd"), py::arg("offset"), py::arg("raw_only"), py::kw_only(), py::arg("threads") = py::none(),
        py::arg("image") = py::none(), py::arg("crop") = py::none(), py::arg("region") = py::none(),
        "Parse the DNG file open at descriptor `fd` (read at offsets; its position is neither used nor moved), "
        "its TIFF header at byte `offset`: the metadata dict, or the raw array alone when `raw_only`. The GIL is "
        "released while the file is parsed and decoded; `threads` decode lossless JPEG chunks (None: the CPUs "
        "this process may use that no other read with threads=None holds, at least 1; 1: the calling thread "
        "only). `image`: decode that image of list_images_fd instead of "
        "the raw image. `crop` ('active', 'default') or `region` (top, left, height, width) return a part of the "
        "raw image, decoding only what it needs.");
    m.def(
        "read_buffer",
        [budget](const py::object& data, bool raw_only, const std::optional<int64_t>& threads,
                 const std::optional<int64_t>& image, const std::optional<std::string>& crop,
                 const std::optional<std::array<int64_t, 4>>& region) {
            return read_buffer(*budget, data, raw_only, threads, image, crop, region);
        },
        py::arg("data"), py::arg("raw_only"), py::kw_only(), py::arg("threads") = py::none(),
        py::arg("image") = py::none(), py::arg("crop") = py::none(), py::arg("region") = py::none(),
        "Parse a DNG file's content held by a C-contiguous buffer-protocol object, without copying it; the GIL, "
        "`threads`, `image`, `crop` and `region` as for read_fd.");
    dng::bindings::register_develop(m);
    dng::bindings::register_images(m);
    dng::bindings::register_tags(m);
    dng::bindings::register_vc5(m);
    dng::bindings::register_colour(m);
    m.def(
        "_cpu_budget", [budget] { return py::make_tuple(budget->cpus(), budget->free_now()); },
        "(CPUs shared by reads with threads=None, how many are free now): for the tests.");
}
