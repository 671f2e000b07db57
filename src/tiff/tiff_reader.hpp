// TIFF container access: the open file, its byte order, absolute reads and
// image file directories (TIFF 6.0, classic 32-bit offsets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tiff/byte_source.hpp"

namespace dng {

// One 12-byte directory entry.
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value_or_offset = 0;  // bytes 8..11, used only as an offset
    uint64_t entry_offset = 0;     // file offset of the entry's first byte
};

// One parsed directory; entries in file order, duplicates kept.
struct TiffIfd {
    std::vector<TiffEntry> entries;
};

// TIFF field types.
enum TiffType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
    // A 32-bit IFD offset (TIFF Technical Note 1); DNG allows it for SubIFDs.
    kIfd = 13,
};

// Element size of a field type code; 0 for unknown codes.
uint32_t type_size(uint16_t type);

// File offset of an entry's value bytes: inside the entry when the value
// fits in 4 bytes, else the stored offset.
uint64_t value_offset(const TiffEntry& entry);

// First entry with the given tag, in file order.
const TiffEntry* find_entry(const TiffIfd& ifd, uint16_t tag);

class TiffReader {
public:
    // Opens the file and validates the byte-order mark and the magic number.
    // A path that is not a readable regular file throws Error
    // "Cannot open file: <path>", with the path as passed.
    explicit TiffReader(const std::string& path);
    // Reads the content of `source`, which outlives the reader.
    explicit TiffReader(const ByteSource& source);

    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    // Fills dst with exactly len bytes at the absolute offset, or throws
    // "Read failed at offset <offset> len <len>".
    void read_at(uint64_t offset, void* dst, uint64_t len) const;

    // Throws the read failure for a read of len bytes at offset unless the
    // whole range lies inside the file. Lets callers check a value before
    // allocating room for it.
    void require_range(uint64_t offset, uint64_t len) const;

    // For `count` elements of `elem_size` bytes at `offset`, throws the
    // failure of the first element read that cannot be completed (a read of
    // `part` bytes at offset + i * elem_size + k * part), if any.
    void require_elements(uint64_t offset, uint64_t count, uint64_t elem_size, uint64_t part) const;

    TiffIfd read_ifd(uint64_t offset) const;

    uint16_t get_u16(const uint8_t* p) const;
    uint32_t get_u32(const uint8_t* p) const;
    uint64_t get_u64(const uint8_t* p) const;

    uint16_t read_u16_at(uint64_t offset) const;
    uint32_t read_u32_at(uint64_t offset) const;

    uint64_t file_size() const { return size_; }

    bool little_endian = true;

private:
    void read_header();

    std::unique_ptr<ByteSource> owned_;  // the file opened from a path
    const ByteSource* source_ = nullptr;
    uint64_t size_ = 0;
};

[[noreturn]] void throw_read_failed(uint64_t offset, uint64_t len);

}  // namespace dng
