// libFuzzer target: unpacking samples of 1 to 16 bits, input = one header
// byte then the packed bytes.
//
//   header bits 0-3  bits per sample - 1
//   header bit  4    1: ask for more samples than the bytes hold (1 to 8
//                    more, bits 5-7 + 1), which must fail
//   otherwise        as many samples as the bytes hold, less bits 5-7
//
// The samples are checked against a reader that takes one bit at a time; a request the bytes cannot satisfy must fail
// with the exact message, and never read past them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/packed_bits.hpp"

namespace {

// Bit k of the stream, counted from the top of byte 0.
unsigned bit_at(const uint8_t* src, size_t k) { return (src[k / 8] >> (7 - static_cast<unsigned>(k % 8))) & 1u; }

uint16_t reference_sample(const uint8_t* src, unsigned bits, size_t i) {
    uint32_t v = 0;
    for (unsigned j = 0; j < bits; ++j) v |= bit_at(src, i * bits + j) << (bits - 1 - j);
    return static_cast<uint16_t>(v);
}

[[noreturn]] void fail(const char* what, unsigned bits, size_t count) {
    std::fprintf(stderr, "%s (bits %u, count %zu)\n", what, bits, count);
    std::abort();
}

void check(const uint8_t* src, size_t src_bytes, unsigned bits, size_t count) {
    std::vector<uint16_t> got(count);
    const size_t need = (count * bits + 7) / 8;
    try {
        dng::unpack_msb_first(src, src_bytes, bits, got.data(), count);
    } catch (const std::runtime_error& e) {
        const std::string expected =
            "Packed samples cut short: need " + std::to_string(need) + " bytes, have " + std::to_string(src_bytes);
        if (need <= src_bytes || e.what() != expected) {
            std::fprintf(stderr, "message: %s\n", e.what());
            fail("unexpected failure", bits, count);
        }
        return;
    }
    if (need > src_bytes) fail("no failure although the bytes are too few", bits, count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t want = reference_sample(src, bits, i);
        if (got[i] != want) {
            std::fprintf(stderr, "sample %zu: got %u, want %u\n", i, got[i], want);
            fail("sample differs from the bit-by-bit reference", bits, count);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned bits = (data[0] & 0x0F) + 1u;
    const bool too_many = (data[0] & 0x10) != 0;
    const size_t adjust = data[0] >> 5;
    const uint8_t* src = data + 1;
    const size_t src_bytes = size - 1;
    const size_t fits = src_bytes * 8 / bits;
    const size_t count = too_many ? fits + adjust + 1 : (fits > adjust ? fits - adjust : 0);
    check(src, src_bytes, bits, count);
    return 0;
}
