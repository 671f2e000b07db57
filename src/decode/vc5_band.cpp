// The highpass codewords are looked up by their first kFastBits bits in one
// table built from the codebook: runs of zeros, and magnitudes with their
// sign bit where it fits. Longer codewords (magnitudes from 30 on, the band
// end) are rare and found by a search of the codebook's long rows.
#include "decode/vc5_band.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "decode/vc5_bits.hpp"
#include "decode/vc5_codebook.hpp"

namespace dng::vc5 {
namespace {

constexpr unsigned kFastBits = 12;
// Codewords decoded from the table per refill: each takes at most
// kFastBits + 1 bits, and a refill leaves at least 56.
constexpr int kCodesPerRefill = 4;
constexpr unsigned kMaxMagnitude = 255;

enum class Kind : uint8_t {
    value,      // `value` (signed), its sign bit included in `bits`
    sign_next,  // magnitude `value`, its sign bit after the codeword
    run,        // `run` zeros
    long_code,  // longer than kFastBits: searched
};

struct Entry {
    uint8_t bits = 0;
    Kind kind = Kind::long_code;
    uint16_t run = 0;
    int16_t value = 0;
};

struct Codes {
    std::array<Entry, size_t{1} << kFastBits> fast{};
    std::vector<Codeword> long_codes;  // in the codebook's order: by length
};

Codes build_codes() {
    Codes codes;
    for (const Codeword& c : kCodebook) {
        if (c.length > kFastBits || c.run == 0) {
            codes.long_codes.push_back(c);
            continue;
        }
        const unsigned free_bits = kFastBits - c.length;
        const uint32_t first = c.code << free_bits;
        for (uint32_t s = 0; s < (uint32_t{1} << free_bits); ++s) {
            Entry e;
            e.run = c.run;
            if (c.run > 1 || c.value == 0) {
                e.kind = c.run > 1 ? Kind::run : Kind::value;
                e.bits = c.length;
            } else if (free_bits > 0) {
                const bool negative = (s >> (free_bits - 1)) & 1;
                e.kind = Kind::value;
                e.bits = static_cast<uint8_t>(c.length + 1);
                e.value = static_cast<int16_t>(negative ? -c.value : c.value);
            } else {
                e.kind = Kind::sign_next;
                e.bits = c.length;
                e.value = c.value;
            }
            codes.fast[first | s] = e;
        }
    }
    return codes;
}

const Codes& codes() {
    static const Codes built = build_codes();
    return built;
}

// Dequantised values of the signed magnitudes -255..255 (index m + 255):
// the magnitude companded, m + floor(768 m^3 / 255^3), times the quantiser,
// within the 16-bit range.
std::array<int16_t, 2 * kMaxMagnitude + 1> dequantization_table(unsigned quantization) {
    std::array<int16_t, 2 * kMaxMagnitude + 1> table{};
    constexpr int64_t kCube = int64_t{kMaxMagnitude} * kMaxMagnitude * kMaxMagnitude;
    for (int64_t m = 0; m <= kMaxMagnitude; ++m) {
        const int64_t companded = m + 768 * m * m * m / kCube;
        const int64_t v = std::min<int64_t>(companded * quantization, 32767);
        table[kMaxMagnitude + m] = static_cast<int16_t>(v);
        table[kMaxMagnitude - m] = static_cast<int16_t>(std::max<int64_t>(-v, -32768));
    }
    return table;
}

}  // namespace

void throw_band_error(BandId id, const std::string& what) {
    throw std::runtime_error("VC-5 band " + std::to_string(id.subband) + " of channel " + std::to_string(id.channel) +
                             " " + what);
}

void decode_lowpass(BandId id, const uint8_t* data, size_t bytes, unsigned precision, int16_t* band, size_t count) {
    if (count > bytes * 8 / precision) {
        throw_band_error(id, "runs past its end: " + std::to_string(count) + " values of " + std::to_string(precision) +
                                 " bits in " + std::to_string(bytes) + " bytes");
    }
    if (precision == 16) {
        for (size_t i = 0; i < count; ++i) {
            band[i] = static_cast<int16_t>((data[2 * i] << 8) | data[2 * i + 1]);
        }
        return;
    }
    BitReader bits(data, bytes);
    for (size_t i = 0; i < count; ++i) {
        bits.refill();
        band[i] = static_cast<int16_t>(bits.take(precision));
    }
}

void decode_highpass(BandId id, const uint8_t* data, size_t bytes, unsigned quantization, int16_t* band, size_t count) {
    const Codes& table = codes();
    const std::array<int16_t, 2 * kMaxMagnitude + 1> dequantized = dequantization_table(quantization);
    const int16_t* deq = dequantized.data() + kMaxMagnitude;
    BitReader bits(data, bytes);
    size_t i = 0;
    auto run_past_band = [&](size_t run) {
        throw_band_error(id, "has a run of " + std::to_string(run) + " zeros past its last coefficient (" +
                                 std::to_string(count - i) + " left of " + std::to_string(count) + ")");
    };
    while (i < count) {
        bits.refill();
        Entry e = table.fast[bits.peek32() >> (32 - kFastBits)];
        if (e.kind == Kind::long_code) {
            const uint32_t peek = bits.peek32();
            const auto found = std::find_if(table.long_codes.begin(), table.long_codes.end(),
                                            [&](const Codeword& c) { return (peek >> (32 - c.length)) == c.code; });
            // The code is complete: every bit pattern starts with a codeword.
            if (found == table.long_codes.end()) throw_band_error(id, "has a bit pattern outside the codebook");
            const Codeword& c = *found;
            bits.skip(c.length);
            if (c.run == 0) {
                throw_band_error(
                    id, "ends after " + std::to_string(i) + " of its " + std::to_string(count) + " coefficients");
            }
            if (c.run > count - i) run_past_band(c.run);
            if (c.run > 1) {
                std::fill_n(band + i, c.run, int16_t{0});
                i += c.run;
            } else {
                const bool negative = c.value != 0 && bits.take(1) != 0;
                band[i++] = deq[negative ? -c.value : c.value];
            }
            continue;
        }
        for (int k = 0; k < kCodesPerRefill && i < count; ++k) {
            if (e.kind == Kind::value) {
                bits.skip(e.bits);
                band[i++] = deq[e.value];
            } else if (e.kind == Kind::run) {
                bits.skip(e.bits);
                if (e.run > count - i) run_past_band(e.run);
                std::fill_n(band + i, e.run, int16_t{0});
                i += e.run;
            } else if (e.kind == Kind::sign_next) {
                bits.skip(e.bits);
                band[i++] = deq[bits.take(1) != 0 ? -e.value : e.value];
            } else {
                break;  // a long codeword: searched after a refill
            }
            e = table.fast[bits.peek32() >> (32 - kFastBits)];
        }
    }
    bits.refill();
    const bool band_end = (bits.peek32() >> (32 - kBandEndLength)) == kBandEndCode;
    bits.skip(kBandEndLength);
    if (bits.overran()) {
        throw_band_error(id, "runs past its end: its codewords need more than its " + std::to_string(bytes) + " bytes");
    }
    if (!band_end) throw_band_error(id, "does not end with the band-end codeword");
}

}  // namespace dng::vc5
