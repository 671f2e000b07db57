#include "dng/parse_dng.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dng/dng_parser.hpp"
#include "dng/limits.hpp"
#include "dng/tags.hpp"
#include "tiff/ifd_tree.hpp"
#include "tiff/tag_values.hpp"
#include "tiff/tiff_reader.hpp"

namespace dng {

namespace {

// The IFD of that name in the walk of every IFD.
TiffIfd named_ifd(const TiffReader& reader, const std::string& name) {
    IfdTree tree = walk_ifds(reader);
    for (IfdNode& node : tree.ifds) {
        if (node.name == name) return std::move(node.ifd);
    }
    throw std::runtime_error("No IFD named " + name + " in the file");
}

DngImage parse(const TiffReader& reader, SampleAllocator& allocator, const ReadOptions& options) {
    const TiffIfd ifd0 = reader.read_ifd(reader.read_u32_at(4));

    std::vector<TiffIfd> sub_ifds;
    if (const TiffEntry* e = find_entry(ifd0, tag::kSubIFDs)) {
        // An offset listed again names the same IFD, which can neither win the
        // selection nor fail where its first listing did not: it is read once.
        // Distinct IFDs may still overlap, so the entries read are capped at a
        // small multiple of the file's size.
        const uint64_t entry_budget = reader.file_size() / limits::kSubIfdBytesPerEntry + limits::kSubIfdEntrySlack;
        uint64_t entries_read = 0;
        std::unordered_set<uint32_t> seen;
        for (uint32_t off : read_u32_array(reader, *e)) {
            if (!seen.insert(off).second) continue;
            sub_ifds.push_back(reader.read_ifd(off));
            entries_read += sub_ifds.back().entries.size() + 1;
            if (entries_read > entry_budget) {
                throw std::runtime_error("SubIFDs too large for the file: more than " + std::to_string(entry_budget) +
                                         " IFD entries");
            }
        }
    }

    DngParser parser{reader, allocator, options};
    parser.read_main_metadata(ifd0);
    if (options.image_ifd.empty()) {
        parser.read_raw_ifd(*parser.select_raw_ifd(ifd0, sub_ifds));
    } else {
        parser.read_raw_ifd(named_ifd(reader, options.image_ifd));
    }
    return std::move(parser.image);
}

}  // namespace

DngImage parse_dng(const std::string& path, SampleAllocator& allocator) {
    const TiffReader reader(path);
    return parse(reader, allocator, ReadOptions{});
}

DngImage parse_dng(const ByteSource& source, SampleAllocator& allocator, const ReadOptions& options) {
    const TiffReader reader(source);
    return parse(reader, allocator, options);
}

DngImage parse_dng(const std::string& path) {
    HeapSampleAllocator heap;
    return parse_dng(path, heap);
}

}  // namespace dng
