/*
 * Lists the images of a file for Python and picks one preview, optionally with its stored bytes.
 * Each entry point wraps a descriptor or a buffer in a ByteSource and passes it to a shared
 * function. Those functions walk the file with the GIL released, keep the results in C++ values,
 * and build Python objects only once the GIL is held again. No state is kept between calls, so
 * each call walks the file anew.
 */
#include "bindings/reader/image_bindings.hpp"

#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bindings/reader/buffer_view.hpp"
#include "dng/encoded_image.hpp"
#include "dng/image_list.hpp"
#include "dng/preview_choice.hpp"
#include "tiff/file_handle.hpp"
#include "tiff/head_cached_source.hpp"
#include "tiff/ifd_tree.hpp"
#include "tiff/tiff_reader.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

// Touches no Python object, so callers run it without the GIL. The entries are returned by value
// and are used after the reader here is gone.
std::vector<ImageEntry> images_of(const ByteSource& source) {
    const TiffReader reader(source);
    return list_images(reader, walk_ifds(reader));
}

// Lets to_dict set the same keys for every image: a missing value shows as None instead of a
// missing key. Needs the GIL.
template <typename T>
py::object or_none(const std::optional<T>& value) {
    return value ? py::cast(*value) : py::none();
}

py::dict to_dict(const ImageEntry& image) {
    py::dict d;
    d["kind"] = image.kind;
    d["ifd"] = image.ifd;
    d["new_subfile_type"] = image.new_subfile_type;
    d["width"] = image.width;
    d["height"] = image.height;
    d["bits_per_sample"] = image.bits_per_sample;
    d["samples_per_pixel"] = image.samples_per_pixel;
    d["compression"] = image.compression;
    d["photometric_interpretation"] = image.photometric_interpretation;
    d["tiled"] = image.tiled;
    d["chunks"] = image.chunks;
    d["byte_size"] = image.byte_size;
    d["single_stream"] = image.is_single_stream();
    d["semantic_name"] = or_none(image.semantic_name);
    d["semantic_instance_id"] = or_none(image.semantic_instance_id);
    d["preview_color_space"] = or_none(image.preview_color_space);
    d["preview_date_time"] = or_none(image.preview_date_time);
    return d;
}

// Strings are built under the GIL; the file is read without it.
py::list list_images_of(const ByteSource& source) {
    std::vector<ImageEntry> images;
    {
        const py::gil_scoped_release unlocked;
        images = images_of(source);
    }
    py::list out;
    for (const ImageEntry& image : images) out.append(to_dict(image));
    return out;
}

// Python callers get these texts as the result of preview_fd and preview_buffer, whose docstring
// lists them, so changing one changes the interface. The return after the switch covers a value
// outside the enumerators.
const char* refusal_name(PreviewRefusal refusal) {
    switch (refusal) {
        case PreviewRefusal::no_preview: return "no preview";
        case PreviewRefusal::no_single_stream: return "no single stream";
        case PreviewRefusal::index_out_of_range: return "index out of range";
        case PreviewRefusal::none_large_enough: return "none large enough";
        case PreviewRefusal::index_and_min_size: return "index and min_size";
    }
    return "unknown";
}

// The preview `request` names: (its index in the listing, its Compression,
// its stored stream or None), the stream read when `with_stream` asks for
// it and the preview is one stream; or the refusal's name. The stream is
// read straight into the bytes object.
py::object choose_preview_of(const ByteSource& source, const PreviewRequest& request, bool with_stream) {
    PreviewChoice choice;
    ImageEntry chosen;
    EncodedStream stream;
    // Optional so that it can be built inside the first unlocked block and still serve the second
    // one, which reads the stream.
    std::optional<TiffReader> reader;
    {
        const py::gil_scoped_release unlocked;
        reader.emplace(source);
        const IfdTree tree = walk_ifds(*reader);
        const std::vector<ImageEntry> images = list_images(*reader, tree);
        choice = choose_preview(images, request);
        if (!choice.refusal) {
            // Copied because images ends with this block. choice.image is a position in the full
            // listing, not among the previews alone, so it matches list_images_fd.
            chosen = images[choice.image];
            // Narrowed here, so a preview stored in several pieces still returns its index and
            // Compression, with None for the stream.
            with_stream = with_stream && chosen.is_single_stream();
            if (with_stream) stream = locate_encoded_image(*reader, tree.find(chosen.ifd)->ifd);
        }
    }
    if (choice.refusal) return py::str(refusal_name(*choice.refusal));
    if (!with_stream) return py::make_tuple(choice.image, chosen.compression, py::none());
    // A null source makes a bytes object of the right size with its content unset. It may be
    // filled in place, even without the GIL, because no other code has a reference to it before
    // the return. If the read throws, the GIL is taken back before out is released.
    py::bytes out =
        py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(stream.size())));
    if (!out) throw py::error_already_set();
    auto* data = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.ptr()));
    {
        const py::gil_scoped_release unlocked;
        read_encoded_image(*reader, stream, data);
    }
    return py::make_tuple(choice.image, chosen.compression, out);
}

// Maps Python's signed numbers to unsigned ones without wrapping small negatives into plausible
// values. An index of -1 becomes UINT64_MAX, beyond any listing, so it does not count from the
// end; a min_size of -5 becomes 0. Arguments left as None stay unset, and giving both is not
// refused here.
PreviewRequest request_of(const std::optional<int64_t>& index, const std::optional<int64_t>& min_size,
                          bool single_stream) {
    PreviewRequest request;
    if (index) request.index = *index < 0 ? UINT64_MAX : static_cast<uint64_t>(*index);
    if (min_size) request.min_size = *min_size < 0 ? 0 : static_cast<uint64_t>(*min_size);
    request.single_stream = single_stream;
    return request;
}

}  // namespace

std::string image_ifd_name(const ByteSource& source, int64_t index) {
    std::vector<ImageEntry> images;
    {
        const py::gil_scoped_release unlocked;
        images = images_of(HeadCachedSource(source));
    }
    const auto n = static_cast<int64_t>(images.size());
    // n is signed so that a negative index compares as negative. With 3 images, index 5 gives
    // "image 5 is out of range: the file has 3 images (0 to 2)"; with none, the range is left out,
    // as it would end at -1.
    if (index < 0 || index >= n) {
        throw py::index_error("image " + std::to_string(index) + " is out of range: the file has " + std::to_string(n) +
                              (n == 1 ? " image" : " images") +
                              (n == 0 ? "" : " (0 to " + std::to_string(n - 1) + ")"));
    }
    return images[static_cast<size_t>(index)].ifd;
}

void register_images(py::module_& m) {
    m.def(
        "list_images_fd",
        [](int fd, uint64_t offset) {
            if (!is_regular_file(fd)) throw std::runtime_error("Not a regular file: descriptor " + std::to_string(fd));
            // A named local, because the HeadCachedSource built on it reads through it until the
            // listing is done.
            const FileSource file(fd, offset);
            return list_images_of(HeadCachedSource(file));
        },
        py::arg("fd"), py::arg("offset"),
        "Every image of the file open at `fd` (TIFF header at `offset`): one dict per IFD that holds pixels, in the "
        "order of the walk of every IFD.");
    m.def(
        "list_images_buffer",
        [](const py::object& data) {
            // Held until the call returns, since the source reads through its pointer while the
            // GIL is released.
            const BufferView view(data);
            return list_images_of(MemorySource(view.data(), view.size()));
        },
        py::arg("data"), "list_images_fd for a file's content in a C-contiguous buffer.");
    m.def(
        "preview_fd",
        [](int fd, uint64_t offset, const std::optional<int64_t>& index, const std::optional<int64_t>& min_size,
           bool single_stream, bool with_stream) {
            if (!is_regular_file(fd)) throw std::runtime_error("Not a regular file: descriptor " + std::to_string(fd));
            const FileSource file(fd, offset);
            return choose_preview_of(HeadCachedSource(file), request_of(index, min_size, single_stream), with_stream);
        },
        py::arg("fd"), py::arg("offset"), py::arg("index"), py::arg("min_size"), py::arg("single_stream"),
        py::arg("with_stream"),
        "The preview chosen by `index` (among the previews) or `min_size` (pixels on the longer side; else the "
        "largest), among those stored as one JPEG or JPEG XL stream when `single_stream`: (its index in "
        "list_images_fd, its Compression, its stored stream when `with_stream` and it is one stream, else None); "
        "or, when none is chosen, why: 'no preview', 'no single stream', 'index out of range', 'none large "
        "enough', 'index and min_size'.");
    m.def(
        "preview_buffer",
        [](const py::object& data, const std::optional<int64_t>& index, const std::optional<int64_t>& min_size,
           bool single_stream, bool with_stream) {
            const BufferView view(data);
            return choose_preview_of(MemorySource(view.data(), view.size()), request_of(index, min_size, single_stream),
                                     with_stream);
        },
        py::arg("data"), py::arg("index"), py::arg("min_size"), py::arg("single_stream"), py::arg("with_stream"),
        "preview_fd for a file's content in a C-contiguous buffer.");
}

}  // namespace dng::bindings
