// Every image file directory of a TIFF file: IFD0's chain, the SubIFDs
// (TIFF Technical Note 1) of each, nested ones included, and the Exif, GPS
// and Interoperability IFDs their pointer tags name.
//
// The walk never fails once the header has been read: an IFD that cannot be
// read, or a pointer that leads back to an IFD already read, becomes a
// problem record, and the rest of the file is still walked. Its work is
// bounded by the file's size, whatever the pointers say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiff/tiff_reader.hpp"

namespace dng {

struct IfdNode {
    // "IFD0", "IFD1" ... along IFD0's chain; "SubIFD0", "SubIFD1" ... for
    // IFD0's SubIFDs in list order; a child of any other IFD is named after
    // it: "SubIFD0.SubIFD1", "IFD1.SubIFD0", "IFD1.Exif". IFD0's Exif and GPS
    // IFDs, and the Interoperability IFD of that Exif IFD, are "Exif",
    // "GPS" and "Interop".
    std::string name;
    uint64_t offset = 0;  // file offset of the entry count
    TiffIfd ifd;
    int parent = -1;       // index in IfdTree::ifds; -1 for IFD0's chain
    uint16_t via_tag = 0;  // the pointer tag that led here; 0 for the chain
};

struct IfdTree {
    // Breadth first: the chain, then each level of children in the order
    // their parents and pointer tags list them.
    std::vector<IfdNode> ifds;
    // What could not be walked, one line each: "SubIFD2 at offset 123: Read
    // failed at offset 123 len 2".
    std::vector<std::string> problems;

    // The IFD of that name, or null.
    const IfdNode* find(const std::string& name) const;
};

namespace ifd_pointer {
inline constexpr uint16_t kSubIFDs = 330;
inline constexpr uint16_t kExif = 34665;
inline constexpr uint16_t kGps = 34853;
inline constexpr uint16_t kInterop = 40965;
}  // namespace ifd_pointer

// Walks the file's IFDs. Throws only what reading the header would.
IfdTree walk_ifds(const TiffReader& reader);

}  // namespace dng
