// The value of one directory entry, decoded by its declared field type: the
// form a tag listing (dng.tags) gives every entry of every IFD.
//
// Decoding one entry never throws for what the file holds: an unknown field
// type, a value past the end of the file or one beyond the value budget
// becomes a record carrying the reason instead of a value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiff/tiff_reader.hpp"

namespace dng {

struct TagRecord {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    // The value's elements in native byte order, `count` of them, each of its
    // stored size (type_size): uint8_t for
    // BYTE, ASCII and UNDEFINED (the bytes as stored), int8_t for SBYTE,
    // uint16_t / int16_t for SHORT / SSHORT, uint32_t for LONG and IFD,
    // int32_t for SLONG, float for FLOAT, and double for DOUBLE, RATIONAL and
    // SRATIONAL (numerator / denominator; a zero denominator gives NaN for
    // 0/0 and an infinity of the numerator's sign otherwise).
    std::vector<uint8_t> data;
    // Why there is no value; empty when `data` holds it.
    std::string error;

    bool ok() const { return error.empty(); }
};

// Bytes of tag values that may still be read. A value may lie anywhere in the
// file, so entries of overlapping or repeated IFDs could name the same large
// block again and again: the budget keeps the sum of all values read (those
// stored outside their entries) at the file's size plus kSlack.
class ValueBudget {
public:
    explicit ValueBudget(uint64_t file_size) : left_(file_size + kSlack) {}

    // Takes `bytes` from the budget; false when they are not left.
    bool take(uint64_t bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }

private:
    // Room for values counted twice in a real file (an IFD listed as two
    // SubIFDs, a table shared by two IFDs).
    static constexpr uint64_t kSlack = 1 << 20;
    uint64_t left_;
};

// The record of `entry`, read through `reader`.
TagRecord decode_entry(const TiffReader& reader, const TiffEntry& entry, ValueBudget& budget);

}  // namespace dng
