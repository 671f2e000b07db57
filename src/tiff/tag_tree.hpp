// Every entry of every IFD of a TIFF file, decoded: the walk of ifd_tree.hpp
// with a TagRecord for each entry, in file order, duplicates kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiff/ifd_tree.hpp"
#include "tiff/tag_record.hpp"
#include "tiff/tiff_reader.hpp"

namespace dng {

struct IfdRecords {
    std::string name;     // as IfdNode::name
    uint64_t offset = 0;  // file offset of the entry count
    std::vector<TagRecord> records;
};

struct TagTree {
    std::vector<IfdRecords> ifds;       // in the walk's order
    std::vector<std::string> problems;  // the walk's problem lines
    bool little_endian = true;
};

// Walks and decodes the file. Throws only what reading the header would;
// the values read in all are bounded by the file's size (ValueBudget).
TagTree read_tag_tree(const TiffReader& reader);

}  // namespace dng
