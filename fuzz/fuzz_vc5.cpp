// libFuzzer target: the VC-5 decoder alone. The input is a bitstream, then
// one byte choosing the levels left out (its low two bits, taken modulo the
// stream's level count plus one). The stream is decoded into a heap block of
// exactly the decoded size, so that the sanitizers catch a write past it,
// once on one thread and once on three: the samples and the failure must be
// the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/vc5_decoder.hpp"

namespace {

// Images above this many samples are left out, so that every input stays
// fast; small images reach every path.
constexpr uint64_t kSampleLimit = uint64_t{1} << 18;

struct Outcome {
    std::optional<std::string> error;
    std::vector<uint16_t> samples;
    bool operator==(const Outcome&) const = default;
};

Outcome decode(const uint8_t* data, size_t size, const dng::vc5::DecodeOptions& options, dng::vc5::ImageSize out_size) {
    const size_t n = size_t{out_size.width} * out_size.height;
    std::unique_ptr<uint16_t[]> out(new uint16_t[n == 0 ? 1 : n]);
    Outcome outcome;
    try {
        dng::vc5::decode(data, size, options, out.get(), out_size.width, out_size);
        outcome.samples.assign(out.get(), out.get() + n);
    } catch (const std::runtime_error& e) {
        outcome.error = e.what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[size - 1];
    size -= 1;
    dng::vc5::StreamInfo info;
    try {
        info = dng::vc5::read_info(data, size);
    } catch (const std::runtime_error&) {
        return 0;
    }
    dng::vc5::DecodeOptions options;
    options.levels_to_skip = (choice & 3u) % (info.levels + 1);
    const dng::vc5::ImageSize out_size = dng::vc5::decoded_size(info, options.levels_to_skip);
    if (uint64_t{out_size.width} * out_size.height > kSampleLimit) return 0;

    const Outcome one = decode(data, size, options, out_size);
    options.threads = 3;
    const Outcome three = decode(data, size, options, out_size);
    if (!(one == three)) {
        std::fprintf(stderr, "one thread: %s; three threads: %s\n", one.error ? one.error->c_str() : "decoded",
                     three.error ? three.error->c_str() : "decoded");
        std::abort();
    }
    return 0;
}
