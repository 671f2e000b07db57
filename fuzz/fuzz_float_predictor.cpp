// libFuzzer target: undoing the predictors of TIFF and DNG, input = one
// header byte then one row of bytes.
//
//   header bits 0-1  bytes per sample: 2 + (value % 3)
//   header bits 2-3  samples per pixel - 1
//   header bits 4-5  step: 1, 2, 4 or 1
//   header bits 6-7  unused
//
// The row holds as many whole pixels as the bytes allow. The undo of the
// floating-point predictor runs on the bytes as they are (which must not
// go wrong in any way), and on what a forward predictor written here makes
// of them, which must give the row back. The integer horizontal
// differencing, for 8-, 16- and 32-bit samples, must round-trip likewise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/predictor.hpp"

namespace {

// The floating-point predictor as a writer applies it: the big-endian
// samples of `row` split into byte planes (the most significant bytes of
// all samples first), then each byte from `distance` on replaced by its
// difference from the byte `distance` before it, modulo 256.
std::vector<uint8_t> forward_float(const uint8_t* row, size_t samples, unsigned bps, size_t distance) {
    std::vector<uint8_t> out(samples * bps);
    for (size_t k = 0; k < samples; ++k)
        for (unsigned b = 0; b < bps; ++b) out[b * samples + k] = row[k * bps + b];
    for (size_t i = out.size(); i-- > distance;) out[i] = static_cast<uint8_t>(out[i] - out[i - distance]);
    return out;
}

template <typename T>
void check_integer(const uint8_t* row, size_t bytes, unsigned spp, unsigned step) {
    const size_t pixels = bytes / (sizeof(T) * spp);
    const size_t n = pixels * spp;
    std::vector<T> original(n);
    if (n != 0) std::memcpy(original.data(), row, n * sizeof(T));
    std::vector<T> coded(original);
    const size_t distance = size_t{step} * spp;
    for (size_t i = n; i-- > distance;) coded[i] = static_cast<T>(coded[i] - coded[i - distance]);
    dng::undo_horizontal_difference(coded.data(), pixels, spp, step);
    if (coded != original) {
        std::fprintf(stderr, "horizontal differencing of %zu-byte samples does not round-trip\n", sizeof(T));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned bps = 2 + (data[0] & 3u) % 3;
    const unsigned spp = 1 + ((data[0] >> 2) & 3u);
    constexpr unsigned kSteps[4] = {1, 2, 4, 1};
    const unsigned step = kSteps[(data[0] >> 4) & 3u];
    const uint8_t* row = data + 1;
    const size_t pixels = (size - 1) / (size_t{spp} * bps);
    const size_t samples = pixels * spp;
    const size_t bytes = samples * bps;

    // Buffers of exactly the row's size, so that the sanitizers see any
    // access outside them.
    const size_t alloc = bytes == 0 ? 1 : bytes;
    std::unique_ptr<uint8_t[]> work(new uint8_t[alloc]);
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[alloc]);

    // Arbitrary bytes.
    if (bytes != 0) std::memcpy(work.get(), row, bytes);
    dng::undo_floating_point_predictor(work.get(), pixels, spp, bps, step, scratch.get());

    // A round trip.
    const std::vector<uint8_t> coded = forward_float(row, samples, bps, size_t{step} * spp);
    if (bytes != 0) std::memcpy(work.get(), coded.data(), bytes);
    dng::undo_floating_point_predictor(work.get(), pixels, spp, bps, step, scratch.get());
    if (bytes != 0 && std::memcmp(work.get(), row, bytes) != 0) {
        std::fprintf(stderr, "floating-point predictor does not round-trip (bps %u, spp %u, step %u)\n", bps, spp,
                     step);
        std::abort();
    }

    check_integer<uint8_t>(row, size - 1, spp, step);
    check_integer<uint16_t>(row, size - 1, spp, step);
    check_integer<uint32_t>(row, size - 1, spp, step);
    return 0;
}
