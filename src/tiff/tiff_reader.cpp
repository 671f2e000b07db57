/*
 * Opens a TIFF's bytes, settles the byte order and parses directories. Both constructors set
 * source_ and then run read_header(), which fixes size_ and little_endian; later reads depend on
 * both. From there read_ifd() gives the entries, find_entry() picks one and value_offset() tells
 * where its value lies. Ranges are checked against size_, and failures go through
 * throw_read_failed(), so their messages have one form.
 */
#include "tiff/tiff_reader.hpp"

#include <stdexcept>
#include <utility>

#include "tiff/error.hpp"

namespace dng {

void throw_read_failed(uint64_t offset, uint64_t len) {
    throw std::runtime_error("Read failed at offset " + std::to_string(offset) + " len " + std::to_string(len));
}

uint32_t type_size(uint16_t type) {
    switch (type) {
        case kByte:
        case kAscii:
        case kSByte:
        case kUndefined: return 1;
        case kShort:
        case kSShort: return 2;
        case kLong:
        case kSLong:
        case kFloat:
        case kIfd: return 4;
        case kRational:
        case kSRational:
        case kDouble: return 8;
        default: return 0;
    }
}

uint64_t value_offset(const TiffEntry& entry) {
    // Widened to 64 bits first: 536870912 doubles take 2^32 bytes, which would wrap to 0 in 32
    // bits and pass for an inline value.
    const uint64_t length = uint64_t{type_size(entry.type)} * entry.count;
    // Two SHORTs (4 bytes) sit in the entry from byte 8; three (6 bytes) lie at the stored offset.
    // An unknown type has length 0 and so counts as inline.
    return length > 4 ? uint64_t{entry.value_or_offset} : entry.entry_offset + 8;
}

// The result points into ifd.entries, so it must not outlive that vector or a change to it; null
// means the tag is absent.
const TiffEntry* find_entry(const TiffIfd& ifd, uint16_t tag) {
    for (const TiffEntry& e : ifd.entries) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

TiffReader::TiffReader(const std::string& path) {
    // A path with an embedded NUL byte would silently name another file.
    FileHandle file = path.find('\0') == std::string::npos ? FileHandle(path) : FileHandle();
    if (!file.is_open()) throw Error("Cannot open file: " + path);
    owned_ = std::make_unique<FileSource>(std::move(file));
    source_ = owned_.get();
    read_header();
}

TiffReader::TiffReader(const ByteSource& source) : source_(&source) { read_header(); }

void TiffReader::read_header() {
    // Must be set before read_u16_at(2) below, whose range check compares with size_.
    size_ = source_->size();
    uint8_t mark[2] = {0, 0};
    // Read straight from the source, so that content shorter than two bytes is reported as a bad
    // mark and not as a failed read.
    const uint64_t got = source_->read(0, mark, 2);
    if (got == 2 && mark[0] == 'I' && mark[1] == 'I') {
        little_endian = true;
    } else if (got == 2 && mark[0] == 'M' && mark[1] == 'M') {
        little_endian = false;
    } else {
        throw std::runtime_error("Invalid TIFF byte order mark");
    }

    const uint16_t magic = read_u16_at(2);
    if (magic != 42) throw std::runtime_error("Invalid TIFF magic number: " + std::to_string(magic));
}

void TiffReader::read_at(uint64_t offset, void* dst, uint64_t len) const {
    if (len == 0) return;
    // The subtraction is reached only when offset <= size_, so it cannot wrap, as offset + len
    // could.
    if (offset > size_ || len > size_ - offset || source_->read(offset, dst, len) != len) {
        throw_read_failed(offset, len);
    }
}

void TiffReader::require_range(uint64_t offset, uint64_t len) const {
    if (len != 0 && (offset > size_ || len > size_ - offset)) throw_read_failed(offset, len);
}

void TiffReader::require_elements(uint64_t offset, uint64_t count, uint64_t elem_size, uint64_t part) const {
    if (count == 0) return;
    // count <= 2^32 and elem_size <= 8, so the product cannot overflow.
    const uint64_t total = count * elem_size;
    if (offset <= size_ && total <= size_ - offset) return;
    // The value is fetched as a run of contiguous reads of `part` bytes; name
    // the first one that runs past the end of the file.
    const uint64_t first_bad = offset <= size_ ? (size_ - offset) / part : 0;
    // Example: size_ 100, offset 90, three rationals read in parts of 4. The 24 bytes do not fit
    // in the remaining 10, first_bad is 10 / 4 = 2, and the failure names offset 98, len 4.
    throw_read_failed(offset + first_bad * part, part);
}

uint16_t TiffReader::get_u16(const uint8_t* p) const {
    return little_endian ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t TiffReader::get_u32(const uint8_t* p) const {
    return little_endian ? (uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24))
                         : ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

uint64_t TiffReader::get_u64(const uint8_t* p) const {
    const uint64_t a = get_u32(p);
    const uint64_t b = get_u32(p + 4);
    return little_endian ? (a | (b << 32)) : ((a << 32) | b);
}

uint16_t TiffReader::read_u16_at(uint64_t offset) const {
    uint8_t b[2];
    read_at(offset, b, 2);
    return get_u16(b);
}

uint32_t TiffReader::read_u32_at(uint64_t offset) const {
    uint8_t b[4];
    read_at(offset, b, 4);
    return get_u32(b);
}

TiffIfd TiffReader::read_ifd(uint64_t offset) const {
    TiffIfd ifd;
    const uint16_t n = read_u16_at(offset);

    // Entries and the next-IFD field as one block: 12 bytes per entry, then 4.
    // The next-IFD field must be there, though nothing follows it.
    const uint64_t start = offset + 2;
    const uint64_t block = 12ull * n + 4;
    if (start > size_ || block > size_ - start) {
        // Name the first field (tag 2, type 2, count 4, value 4, ..., next 4)
        // that runs past the end of the file.
        uint64_t p = start;
        // One of these checks, or the one after the loop, must throw, since the block is known not
        // to fit. With one entry at 10 and size_ 20, the fields at 10, 12 and 14 pass and the
        // value at 18 fails.
        for (uint32_t i = 0; i < n; ++i) {
            for (uint64_t len : {2, 2, 4, 4}) {
                require_range(p, len);
                p += len;
            }
        }
        require_range(p, 4);
    }
    // n is 16-bit, so this is at most 12 * 65535 + 4 = 786424 bytes.
    std::vector<uint8_t> bytes(block);
    read_at(start, bytes.data(), block);

    ifd.entries.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = bytes.data() + 12ull * i;
        TiffEntry entry;
        entry.tag = get_u16(e);
        entry.type = get_u16(e + 2);
        entry.count = get_u32(e + 4);
        entry.value_or_offset = get_u32(e + 8);
        // Kept because value_offset() adds 8 to it to find an inline value.
        entry.entry_offset = start + 12ull * i;
        ifd.entries.push_back(entry);
    }
    return ifd;
}

}  // namespace dng
