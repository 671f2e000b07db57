#include "bindings/reader/image_bindings.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "bindings/reader/buffer_view.hpp"
#include "dng/encoded_image.hpp"
#include "dng/image_list.hpp"
#include "tiff/file_handle.hpp"
#include "tiff/ifd_tree.hpp"
#include "tiff/tiff_reader.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

std::vector<ImageEntry> images_of(const ByteSource& source) {
    const TiffReader reader(source);
    return list_images(reader, walk_ifds(reader));
}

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

py::bytes image_bytes_of(const ByteSource& source, const std::string& ifd_name) {
    std::vector<uint8_t> bytes;
    {
        const py::gil_scoped_release unlocked;
        const TiffReader reader(source);
        const IfdTree tree = walk_ifds(reader);
        const IfdNode* node = tree.find(ifd_name);
        if (!node) throw std::runtime_error("No IFD named " + ifd_name + " in the file");
        bytes = read_encoded_image(reader, node->ifd);
    }
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string image_ifd_name(const ByteSource& source, int64_t index) {
    const std::vector<ImageEntry> images = images_of(source);
    const auto n = static_cast<int64_t>(images.size());
    if (index < 0 || index >= n) {
        throw py::index_error("image " + std::to_string(index) + " is out of range: the file has " +
                              std::to_string(n) + (n == 1 ? " image" : " images") +
                              (n == 0 ? "" : " (0 to " + std::to_string(n - 1) + ")"));
    }
    return images[static_cast<size_t>(index)].ifd;
}

void register_images(py::module_& m) {
    m.def(
        "list_images_fd",
        [](int fd, uint64_t offset) {
            if (!is_regular_file(fd)) throw std::runtime_error("Not a regular file: descriptor " + std::to_string(fd));
            return list_images_of(FileSource(fd, offset));
        },
        py::arg("fd"), py::arg("offset"),
        "Every image of the file open at `fd` (TIFF header at `offset`): one dict per IFD that holds pixels, in the "
        "order of the walk of every IFD.");
    m.def(
        "list_images_buffer",
        [](const py::object& data) {
            const BufferView view(data);
            return list_images_of(MemorySource(view.data(), view.size()));
        },
        py::arg("data"), "list_images_fd for a file's content in a C-contiguous buffer.");
    m.def(
        "image_bytes_fd",
        [](int fd, uint64_t offset, const std::string& ifd) {
            if (!is_regular_file(fd)) throw std::runtime_error("Not a regular file: descriptor " + std::to_string(fd));
            return image_bytes_of(FileSource(fd, offset), ifd);
        },
        py::arg("fd"), py::arg("offset"), py::arg("ifd"),
        "The stored stream of the image in IFD `ifd` (a single strip or tile, JPEGTables merged), undecoded.");
    m.def(
        "image_bytes_buffer",
        [](const py::object& data, const std::string& ifd) {
            const BufferView view(data);
            return image_bytes_of(MemorySource(view.data(), view.size()), ifd);
        },
        py::arg("data"), py::arg("ifd"), "image_bytes_fd for a file's content in a C-contiguous buffer.");
}

}  // namespace dng::bindings
