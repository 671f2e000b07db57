/*
 * Turns a directory entry into numbers, bytes or text. The scalar readers refuse an empty entry,
 * locate the value with value_offset() and read it through the reader, which applies the byte
 * order. The array readers share one path: the range is checked, all elements are fetched as one
 * block, and each is decoded from that block, so an entry with count 0 gives an empty result.
 * Failed reads surface as exceptions from TiffReader.
 */
#include "tiff/tag_values.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace dng {
namespace {

// A numerator/denominator pair as one double; a zero denominator gives 0.0.
double ratio(double num, double den) { return den == 0.0 ? 0.0 : num / den; }

double unsigned_rational(const TiffReader& r, const uint8_t* p) {
    return ratio(static_cast<double>(r.get_u32(p)), static_cast<double>(r.get_u32(p + 4)));
}

// The casts take the stored bits as two's complement before widening to double, so 0xFFFFFFFF
// becomes -1 and not 4294967295.
double signed_rational(const TiffReader& r, const uint8_t* p) {
    return ratio(static_cast<double>(static_cast<int32_t>(r.get_u32(p))),
                 static_cast<double>(static_cast<int32_t>(r.get_u32(p + 4))));
}

// Fetches all `count` elements of `elem_size` bytes in one read, after
// checking that each of the element reads (`part` bytes each) would succeed.
std::vector<uint8_t> fetch_elements(const TiffReader& reader, const TiffEntry& entry, uint64_t elem_size,
                                    uint64_t part) {
    const uint64_t at = value_offset(entry);
    // Has to come before the allocation: count is taken from the file and can ask for nearly 32
    // GiB at 8 bytes an element, so a corrupt count fails here instead.
    reader.require_elements(at, entry.count, elem_size, part);
    std::vector<uint8_t> bytes(entry.count * elem_size);
    reader.read_at(at, bytes.data(), bytes.size());
    return bytes;
}

template <typename T, typename Decode>
std::vector<T> read_list(const TiffReader& reader, const TiffEntry& entry, uint64_t elem_size, uint64_t part,
                         Decode decode) {
    const std::vector<uint8_t> bytes = fetch_elements(reader, entry, elem_size, part);
    std::vector<T> out(entry.count);
    for (uint32_t i = 0; i < entry.count; ++i) out[i] = decode(bytes.data() + elem_size * i);
    return out;
}

// With count 0, value_offset() points inside the entry, so without this check the scalar readers
// would return whatever those bytes hold.
void require_nonempty(const TiffEntry& entry, const char* message) {
    if (entry.count == 0) throw std::runtime_error(message);
}

}  // namespace

uint16_t read_u16(const TiffReader& reader, const TiffEntry& entry) {
    require_nonempty(entry, "Empty tag");
    return reader.read_u16_at(value_offset(entry));
}

uint32_t read_u32(const TiffReader& reader, const TiffEntry& entry) {
    require_nonempty(entry, "Empty tag");
    return reader.read_u32_at(value_offset(entry));
}

double read_rational(const TiffReader& reader, const TiffEntry& entry) {
    require_nonempty(entry, "Empty rational tag");
    const uint64_t at = value_offset(entry);
    const double num = reader.read_u32_at(at);
    const double den = reader.read_u32_at(at + 4);
    return ratio(num, den);
}

double read_srational(const TiffReader& reader, const TiffEntry& entry) {
    require_nonempty(entry, "Empty srational tag");
    const uint64_t at = value_offset(entry);
    const double num = static_cast<int32_t>(reader.read_u32_at(at));
    const double den = static_cast<int32_t>(reader.read_u32_at(at + 4));
    return ratio(num, den);
}

std::vector<uint8_t> read_bytes(const TiffReader& reader, const TiffEntry& entry) {
    // Passing the whole count as the part makes a failure report the full length; the 1 keeps the
    // part nonzero for an empty entry.
    return fetch_elements(reader, entry, 1, entry.count == 0 ? 1 : entry.count);
}

std::string read_string(const TiffReader& reader, const TiffEntry& entry) {
    const std::vector<uint8_t> bytes = read_bytes(reader, entry);
    std::string text(bytes.begin(), bytes.end());
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

std::vector<uint16_t> read_u16_array(const TiffReader& reader, const TiffEntry& entry) {
    return read_list<uint16_t>(reader, entry, 2, 2, [&](const uint8_t* p) { return reader.get_u16(p); });
}

std::vector<uint32_t> read_u32_array(const TiffReader& reader, const TiffEntry& entry) {
    return read_list<uint32_t>(reader, entry, 4, 4, [&](const uint8_t* p) { return reader.get_u32(p); });
}

std::vector<double> read_f64_array(const TiffReader& reader, const TiffEntry& entry) {
    return read_list<double>(reader, entry, 8, 8,
                             [&](const uint8_t* p) { return std::bit_cast<double>(reader.get_u64(p)); });
}

std::vector<double> read_rational_array(const TiffReader& reader, const TiffEntry& entry) {
    // The part is 4, not 8, so a failure names the numerator or denominator that is cut off.
    return read_list<double>(reader, entry, 8, 4, [&](const uint8_t* p) { return unsigned_rational(reader, p); });
}

std::vector<double> read_srational_array(const TiffReader& reader, const TiffEntry& entry) {
    return read_list<double>(reader, entry, 8, 4, [&](const uint8_t* p) { return signed_rational(reader, p); });
}

uint32_t read_uint_by_type(const TiffReader& reader, const TiffEntry& entry) {
    // A lone SHORT fills only the first two of the four value bytes: big-endian 00 05 00 00 is 5
    // through the 16-bit reader but 327680 through the 32-bit one.
    return entry.type == kShort ? read_u16(reader, entry) : read_u32(reader, entry);
}

std::vector<uint32_t> read_uint_array_by_type(const TiffReader& reader, const TiffEntry& entry) {
    if (entry.type != kShort) return read_u32_array(reader, entry);
    // Shorts are packed two bytes apart, so they are decoded at that width first and widened
    // afterwards.
    const std::vector<uint16_t> shorts = read_u16_array(reader, entry);
    return std::vector<uint32_t>(shorts.begin(), shorts.end());
}

}  // namespace dng
