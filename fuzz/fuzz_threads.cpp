// libFuzzer target: the split and threaded lossless JPEG paths against the
// serial ones. Every input is tried twice:
//
// - as one lossless JPEG stream: decode_scan (cut at its RSTn markers into
//   segments, neighbours decoded in pairs) against decode_scan_whole (one
//   bit reader over the whole scan), in place or through the sink, over the
//   whole frame or a part of it (the input's last byte chooses which, so
//   that each input is decoded twice, not sixteen times); the samples and
//   the failure must be the same;
// - as a DNG file: parse_dng with three threads against one thread; the
//   raw samples and the failure must be the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/ljpeg_scan.hpp"
#include "decode/ljpeg_stream.hpp"
#include "dng/parse_dng.hpp"
#include "tiff/byte_source.hpp"

namespace {

// Frames above this many samples are left out of the stream check, so that
// every input stays fast (a frame without coded data costs a computation per
// sample); small frames with short restart intervals reach every path.
constexpr uint64_t kFrameLimit = uint64_t{1} << 16;

struct Outcome {
    std::optional<std::string> error;
    std::vector<uint16_t> samples;
    bool operator==(const Outcome&) const = default;
};

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "split and serial decodes disagree: %s\n", what);
    std::abort();
}

template <typename Decode>
Outcome decode_with(const dng::LjpegStream& s, const dng::LjpegRegion& region, bool in_place, Decode decode) {
    Outcome out;
    const size_t stride = static_cast<size_t>(s.width) * static_cast<size_t>(s.components);
    out.samples.assign(stride * static_cast<size_t>(s.height), 0);
    dng::DecodeBudget budget(4 * kFrameLimit);
    try {
        const dng::RowSink sink = [&](uint32_t row, const uint16_t* px) {
            std::copy_n(px, stride, out.samples.begin() + static_cast<ptrdiff_t>(row * stride));
        };
        dng::RowDestination to;
        if (in_place) to = {out.samples.data(), stride};
        decode(s, region, budget, sink, to);
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    // Only the region's samples are meaningful.
    for (size_t y = 0; y < static_cast<size_t>(s.height); ++y) {
        for (size_t i = 0; i < stride; ++i) {
            const size_t x = i / static_cast<size_t>(s.components), c = i % static_cast<size_t>(s.components);
            if (y >= region.rows || x >= region.cols || c >= region.components) out.samples[y * stride + i] = 0;
        }
    }
    return out;
}

void check_stream(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t choice = data[size - 1];
    std::optional<dng::LjpegStream> parsed;
    try {
        parsed.emplace(dng::parse_ljpeg(data, size));
    } catch (const std::runtime_error&) {
        return;
    }
    const dng::LjpegStream& s = *parsed;
    const uint64_t samples = uint64_t(s.width) * uint64_t(s.height) * uint64_t(s.components);
    if (samples == 0 || samples > kFrameLimit) return;
    const uint32_t h = static_cast<uint32_t>(s.height), w = static_cast<uint32_t>(s.width),
                   nc = static_cast<uint32_t>(s.components);
    const dng::LjpegRegion regions[] = {{h, w, nc}, {h - h / 3, w, nc}, {h, w - w / 2, nc}, {h / 2 + 1, w, 1}};
    const dng::LjpegRegion& region = regions[choice % 4];
    const bool in_place = (choice & 4) == 0;
    const Outcome whole = decode_with(s, region, in_place, [](auto&... a) { dng::decode_scan_whole(a...); });
    const Outcome split = decode_with(s, region, in_place, [](auto&... a) { dng::decode_scan(a...); });
    // After a failure the samples are dropped: only the message counts.
    if (whole.error == split.error && (whole.error || whole.samples == split.samples)) return;
    std::fprintf(stderr, "region %u x %u x %u of %u x %u x %u, %s; whole: %s, split: %s\n", region.rows, region.cols,
                 region.components, h, w, nc, in_place ? "in place" : "sink", whole.error.value_or("-").c_str(),
                 split.error.value_or("-").c_str());
    for (size_t i = 0; i < whole.samples.size(); ++i) {
        if (whole.samples[i] != split.samples[i]) {
            std::fprintf(stderr, "first difference at sample %zu: %u, %u\n", i, whole.samples[i], split.samples[i]);
            break;
        }
    }
    mismatch(whole.error != split.error ? "failure" : "samples");
}

Outcome parse(const uint8_t* data, size_t size, unsigned threads) {
    Outcome out;
    dng::ReadOptions options;
    options.raw_in_ifd0 = true;
    options.all_encodings = true;
    options.threads = threads;
    try {
        const dng::MemorySource source(data, size);
        dng::HeapSampleAllocator heap;
        const dng::DngImage image = dng::parse_dng(source, heap, options);
        if (image.raw) {
            const auto* p = reinterpret_cast<const uint16_t*>(image.raw->bytes());
            out.samples.assign(p, p + image.raw->size() * dng::sample_bytes(image.raw->type()) / 2);
        }
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    } catch (const std::bad_alloc&) {
        out.error = "bad_alloc";
    } catch (const std::length_error& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_stream(data, size);
    const Outcome one = parse(data, size, 1);
    const Outcome three = parse(data, size, 3);
    if (one.error != three.error) {
        std::fprintf(stderr, "threads=1: %s\nthreads=3: %s\n", one.error.value_or("-").c_str(),
                     three.error.value_or("-").c_str());
        mismatch("parse failure with three threads");
    }
    if (!one.error && one.samples != three.samples) mismatch("parse samples with three threads");
    return 0;
}
