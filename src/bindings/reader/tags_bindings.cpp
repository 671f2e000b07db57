// Every IFD's decoded entries (src/tiff/tag_tree.hpp) as Python objects. The
// walk and the decoding run with the GIL released; the conversion under it.
//
// Each IFD becomes (name, offset, entries), each entry a tuple (tag, type,
// count, value, error): value None and error a str for an entry that could
// not be read, else error None and value
//   - str for ASCII (the bytes before the trailing NULs, UTF-8 with
//     U+FFFD for what does not decode), a tuple of str when NULs separate
//     several strings;
//   - bytes for UNDEFINED, and for BYTE with more than kMaxTupleCount values;
//   - int or float for one value, a tuple for 0 or 2 to kMaxTupleCount
//     values, and a NumPy array of the field's own type (uint8, int8,
//     uint16, int16, uint32, int32, float32, float64 — float64 for the
//     rationals) for more.
#include "bindings/reader/tags_bindings.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "tiff/block_cache_source.hpp"
#include "tiff/byte_source.hpp"
#include "tiff/file_handle.hpp"
#include "tiff/tag_tree.hpp"
#include "tiff/tiff_reader.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

// Values up to this count become a tuple, longer ones an array: matrices
// (9 or 12 values), NoiseProfile (2 per plane), AsShotNeutral, BlackLevel of
// a 2 x 2 pattern and the like stay tuples, tables (LinearizationTable,
// ProfileHueSatMapData, StripOffsets of a many-strip image) arrays.
constexpr uint32_t kMaxTupleCount = 32;

template <typename T>
T element(const TagRecord& r, size_t i) {
    T value;
    std::memcpy(&value, r.data.data() + i * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
py::object scalar(const TagRecord& r, size_t i) {
    if constexpr (std::is_floating_point_v<T>) {
        return py::float_(static_cast<double>(element<T>(r, i)));
    } else {
        return py::int_(element<T>(r, i));
    }
}

template <typename T>
py::object numbers(const TagRecord& r) {
    if (r.count == 1) return scalar<T>(r, 0);
    if (r.count > kMaxTupleCount) {
        py::array_t<T> array(r.count);
        std::memcpy(array.mutable_data(), r.data.data(), r.data.size());
        return array;
    }
    py::tuple values(r.count);
    for (uint32_t i = 0; i < r.count; ++i) values[i] = scalar<T>(r, i);
    return values;
}

py::str utf8(const char* text, size_t size) {
    PyObject* s = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "replace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// ASCII: NUL-terminated strings, one or several.
py::object ascii(const TagRecord& r) {
    const char* text = reinterpret_cast<const char*>(r.data.data());
    size_t end = r.data.size();
    while (end > 0 && text[end - 1] == '\0') --end;
    if (end == 0) return py::str("");  // (an empty value has no data pointer to search)
    const void* nul = std::memchr(text, '\0', end);
    if (nul == nullptr) return utf8(text, end);
    py::list parts;
    size_t start = 0;
    while (start <= end) {
        const void* stop = std::memchr(text + start, '\0', end - start);
        const size_t next = stop == nullptr ? end : static_cast<size_t>(static_cast<const char*>(stop) - text);
        parts.append(utf8(text + start, next - start));
        start = next + 1;
    }
    return py::tuple(parts);
}

py::bytes blob(const TagRecord& r) { return {reinterpret_cast<const char*>(r.data.data()), r.data.size()}; }

py::object value(const TagRecord& r) {
    switch (r.type) {
        case kAscii: return ascii(r);
        case kUndefined: return blob(r);
        case kByte: return r.count > kMaxTupleCount ? py::object(blob(r)) : numbers<uint8_t>(r);
        case kSByte: return numbers<int8_t>(r);
        case kShort: return numbers<uint16_t>(r);
        case kSShort: return numbers<int16_t>(r);
        case kLong:
        case kIfd: return numbers<uint32_t>(r);
        case kSLong: return numbers<int32_t>(r);
        case kFloat: return numbers<float>(r);
        default: return numbers<double>(r);  // DOUBLE, RATIONAL, SRATIONAL
    }
}

py::tuple entry(const TagRecord& r) {
    if (!r.ok()) return py::make_tuple(r.tag, r.type, r.count, py::none(), py::str(r.error));
    return py::make_tuple(r.tag, r.type, r.count, value(r), py::none());
}

py::tuple to_python(const TagTree& tree) {
    py::list ifds;
    for (const IfdRecords& ifd : tree.ifds) {
        py::list entries;
        for (const TagRecord& r : ifd.records) entries.append(entry(r));
        ifds.append(py::make_tuple(ifd.name, ifd.offset, entries));
    }
    py::list problems;
    for (const std::string& line : tree.problems) problems.append(utf8(line.data(), line.size()));
    return py::make_tuple(ifds, problems, tree.little_endian ? "II" : "MM");
}

py::tuple tags_of(const ByteSource& source) {
    std::optional<TagTree> tree;
    {
        const py::gil_scoped_release unlocked;
        const TiffReader reader(source);
        tree.emplace(read_tag_tree(reader));
    }
    return to_python(*tree);
}

py::tuple tags_fd(int fd, uint64_t offset) {
    if (!is_regular_file(fd)) throw std::runtime_error("Not a regular file: descriptor " + std::to_string(fd));
    const FileSource file(fd, offset);
    const BlockCacheSource source(file);  // one pread per 64 KiB, not one per entry
    return tags_of(source);
}

py::tuple tags_buffer(const py::buffer& data) {
    const py::buffer_info info = data.request();
    if (PyBuffer_IsContiguous(info.view(), 'C') == 0) throw py::type_error("tags_buffer takes a contiguous buffer");
    const MemorySource source(static_cast<const uint8_t*>(info.ptr), static_cast<size_t>(info.size * info.itemsize));
    return tags_of(source);
}

}  // namespace

void register_tags(py::module_& m) {
    m.def("tags_fd", &tags_fd, py::arg("fd"), py::arg("offset"),
          "Every IFD of the TIFF file open at descriptor `fd` (header at byte `offset`) with its decoded entries: "
          "(ifds, problems, byte_order), each IFD (name, offset, [(tag, type, count, value, error), ...]). The GIL "
          "is released while the file is walked.");
    m.def("tags_buffer", &tags_buffer, py::arg("data"),
          "tags_fd for a TIFF file's content held by a C-contiguous buffer-protocol object, read in place.");
}

}  // namespace dng::bindings
