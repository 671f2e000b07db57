/*
 * Walks the directories first, then decodes their entries in the same order, so a value that fails
 * costs only its own record.
 */
#include "tiff/tag_tree.hpp"

#include <utility>

namespace dng {

TagTree read_tag_tree(const TiffReader& reader) {
    IfdTree walk = walk_ifds(reader);
    TagTree tree;
    tree.little_endian = reader.little_endian;
    tree.problems = std::move(walk.problems);
    tree.ifds.reserve(walk.ifds.size());
    // Shared by all IFDs: large values in early ones leave less for later ones.
    ValueBudget budget(reader.file_size());
    for (IfdNode& node : walk.ifds) {
        IfdRecords ifd;
        ifd.name = std::move(node.name);
        ifd.offset = node.offset;
        ifd.records.reserve(node.ifd.entries.size());
        for (const TiffEntry& entry : node.ifd.entries) ifd.records.push_back(decode_entry(reader, entry, budget));
        tree.ifds.push_back(std::move(ifd));
    }
    return tree;
}

}  // namespace dng
