#include "tiff/tag_record.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace dng {
namespace {

// A stored numerator / denominator pair as one double. Exif and TIFF leave
// a zero denominator undefined; 0/0 reads as NaN and n/0 as an infinity of
// n's sign, as the quotient of two doubles would.
double quotient(double num, double den) {
    if (den != 0.0) return num / den;
    if (num == 0.0) return std::numeric_limits<double>::quiet_NaN();
    return std::copysign(std::numeric_limits<double>::infinity(), num);
}

template <typename T>
void put(std::vector<uint8_t>& out, size_t i, T value) {
    std::memcpy(out.data() + i * sizeof(T), &value, sizeof(T));
}

// Decodes `count` stored elements of `type` at `in` into `out`, which may be
// `in` itself: each element is read before its place is written.
void convert(const TiffReader& r, uint16_t type, uint32_t count, const uint8_t* in, std::vector<uint8_t>& out) {
    switch (type) {
        case kShort:
        case kSShort:
            for (uint32_t i = 0; i < count; ++i) put<uint16_t>(out, i, r.get_u16(in + 2ull * i));
            return;
        case kLong:
        case kSLong:
        case kFloat:
        case kIfd:
            for (uint32_t i = 0; i < count; ++i) put<uint32_t>(out, i, r.get_u32(in + 4ull * i));
            return;
        case kDouble:
            for (uint32_t i = 0; i < count; ++i) put<uint64_t>(out, i, r.get_u64(in + 8ull * i));
            return;
        case kRational:
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = in + 8ull * i;
                put<double>(out, i, quotient(r.get_u32(p), r.get_u32(p + 4)));
            }
            return;
        case kSRational:
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = in + 8ull * i;
                put<double>(out, i,
                            quotient(static_cast<int32_t>(r.get_u32(p)), static_cast<int32_t>(r.get_u32(p + 4))));
            }
            return;
        default: return;
    }
}

}  // namespace

TagRecord decode_entry(const TiffReader& reader, const TiffEntry& entry, ValueBudget& budget) {
    TagRecord record;
    record.tag = entry.tag;
    record.type = entry.type;
    record.count = entry.count;
    const uint64_t elem = type_size(entry.type);
    if (elem == 0) {
        record.error = "Unknown field type " + std::to_string(entry.type);
        return record;
    }
    const uint64_t length = elem * entry.count;  // at most 8 * (2^32 - 1)
    const uint64_t at = value_offset(entry);
    try {
        reader.require_range(at, length);
        // Values of up to 4 bytes lie inside the entry, which the walk has read.
        if (length > 4 && !budget.take(length)) {
            record.error = "Not read: the file's tag values add up to more than its size";
            return record;
        }
        // Decoded in place (every element keeps its stored size); bytes need
        // no decoding at all.
        record.data.resize(length);
        reader.read_at(at, record.data.data(), length);
        if (elem > 1) convert(reader, entry.type, entry.count, record.data.data(), record.data);
    } catch (const std::exception& e) {
        record.data.clear();
        record.error = e.what();
    }
    return record;
}

}  // namespace dng
