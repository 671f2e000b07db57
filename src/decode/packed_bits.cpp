#include "decode/packed_bits.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dng {
namespace {

constexpr unsigned kMaxBits = 16;

// The bytes `count` samples of `bits` bits take, ceil(count * bits / 8),
// computed as whole groups of 8 samples (bits bytes each) plus the rest, so
// that it cannot overflow before the comparison with `src_bytes`.
void check_packed_size(size_t src_bytes, unsigned bits, size_t count) {
    if (bits == 0 || bits > kMaxBits) {
        throw std::invalid_argument("Packed samples: bits per sample must be 1 to 16, not " + std::to_string(bits));
    }
    const size_t groups = count / 8;
    const size_t rest_bytes = ((count % 8) * bits + 7) / 8;
    if (groups > (SIZE_MAX - rest_bytes) / bits) {
        throw std::runtime_error("Packed samples cut short: need more than " + std::to_string(SIZE_MAX) +
                                 " bytes, have " + std::to_string(src_bytes));
    }
    const size_t need = groups * bits + rest_bytes;
    if (src_bytes < need) {
        throw std::runtime_error("Packed samples cut short: need " + std::to_string(need) + " bytes, have " +
                                 std::to_string(src_bytes));
    }
}

// Any width, most significant bit first. Reads a byte only when the sample
// being assembled needs it, so it never reads past ceil(count * bits / 8).
void unpack_msb_generic(const uint8_t* src, unsigned bits, uint16_t* dst, size_t count) {
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    uint32_t acc = 0;  // the unread bits are the low `held` ones
    unsigned held = 0;
    for (size_t i = 0; i < count; ++i) {
        while (held < bits) {
            acc = (acc << 8) | *src++;
            held += 8;
        }
        held -= bits;
        dst[i] = static_cast<uint16_t>((acc >> held) & mask);
        acc &= (uint32_t{1} << held) - 1;  // at most 7 bits stay, so the shifts above never lose any
    }
}

// Whole groups of `per_group` samples, `group_bytes` bytes each, by
// `unpack_group`; the samples after the last whole group by the generic
// reader (every group ends on a byte boundary).
template <size_t kPerGroup, size_t kGroupBytes, typename Group>
void unpack_groups(const uint8_t* src, unsigned bits, uint16_t* dst, size_t count, Group unpack_group) {
    const size_t groups = count / kPerGroup;
    for (size_t g = 0; g < groups; ++g) unpack_group(src + g * kGroupBytes, dst + g * kPerGroup);
    unpack_msb_generic(src + groups * kGroupBytes, bits, dst + groups * kPerGroup, count - groups * kPerGroup);
}

uint16_t u16(uint32_t v) { return static_cast<uint16_t>(v); }

}  // namespace

void unpack_msb_first(const uint8_t* src, size_t src_bytes, unsigned bits, uint16_t* dst, size_t count) {
    check_packed_size(src_bytes, bits, count);
    switch (bits) {
        case 8:
            for (size_t i = 0; i < count; ++i) dst[i] = src[i];
            return;
        case 16:
            for (size_t i = 0; i < count; ++i) dst[i] = u16((uint32_t{src[2 * i]} << 8) | src[2 * i + 1]);
            return;
        case 10:
            // 4 samples in 5 bytes: aaaaaaaa aabbbbbb bbbbcccc ccccccdd dddddddd
            unpack_groups<4, 5>(src, bits, dst, count, [](const uint8_t* p, uint16_t* d) {
                d[0] = u16((uint32_t{p[0]} << 2) | (p[1] >> 6));
                d[1] = u16(((uint32_t{p[1]} & 0x3F) << 4) | (p[2] >> 4));
                d[2] = u16(((uint32_t{p[2]} & 0x0F) << 6) | (p[3] >> 2));
                d[3] = u16(((uint32_t{p[3]} & 0x03) << 8) | p[4]);
            });
            return;
        case 12:
            // 2 samples in 3 bytes: aaaaaaaa aaaabbbb bbbbbbbb
            unpack_groups<2, 3>(src, bits, dst, count, [](const uint8_t* p, uint16_t* d) {
                d[0] = u16((uint32_t{p[0]} << 4) | (p[1] >> 4));
                d[1] = u16(((uint32_t{p[1]} & 0x0F) << 8) | p[2]);
            });
            return;
        case 14:
            // 4 samples in 7 bytes, read as one 56-bit big-endian number.
            unpack_groups<4, 7>(src, bits, dst, count, [](const uint8_t* p, uint16_t* d) {
                uint64_t v = 0;
                for (int k = 0; k < 7; ++k) v = (v << 8) | p[k];
                d[0] = static_cast<uint16_t>((v >> 42) & 0x3FFF);
                d[1] = static_cast<uint16_t>((v >> 28) & 0x3FFF);
                d[2] = static_cast<uint16_t>((v >> 14) & 0x3FFF);
                d[3] = static_cast<uint16_t>(v & 0x3FFF);
            });
            return;
        default: unpack_msb_generic(src, bits, dst, count); return;
    }
}

}  // namespace dng
