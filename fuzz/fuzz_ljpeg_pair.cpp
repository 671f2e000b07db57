// libFuzzer target: two lossless JPEG scans decoded together
// (decode_scan_pair) against the same two decoded one after the other
// (decode_scan, whole frame, in place), with the same budget. Both must give
// the same failure (or none) with the same message; without a failure, the
// same samples in both frames and the same budget spent. A failure ends the
// whole parse, so what either left behind in the frames or the budget then
// is never seen by anyone and is not compared.
//
// Input: byte 0 flags, byte 1 the budget's choice, bytes 2-3 the length of
// the first stream (big-endian, cut to what is there), the first stream, and
// the rest. With flag bit 0 clear the rest is the second stream. With it set
// the second stream is the first one's headers (everything before its coded
// data) followed by the rest as coded data: the two frames then always agree,
// and the fuzzer works on the coded data of both.
//
// The budget is finite and derived from the cost of one frame (a row costs
// its samples plus one): enough for both, or short by a little or a lot, so
// that it runs out in the first scan, in the second, or just at the end.
//
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decode/ljpeg_scan.hpp"
#include "decode/ljpeg_stream.hpp"

namespace {

// Frames above this many samples are left out, so that every input stays
// fast: a frame without coded data costs a computation per sample in each of
// the four decodes, and the fuzzer should run a thousand inputs a second.
// Pairs of small frames reach every path of the pair loop.
constexpr uint64_t kFrameLimit = uint64_t{1} << 16;

// A stream in a heap block of exactly its size, so that a read past its end
// is caught rather than landing in the next stream's bytes.
struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    Buffer(const uint8_t* a, size_t a_size, const uint8_t* b = nullptr, size_t b_size = 0)
        : bytes(new uint8_t[a_size + b_size]), size(a_size + b_size) {
        if (a_size != 0) std::memcpy(bytes.get(), a, a_size);
        if (b_size != 0) std::memcpy(bytes.get() + a_size, b, b_size);
    }
};

std::optional<dng::LjpegStream> parse(const Buffer& b) {
    try {
        return dng::parse_ljpeg(b.bytes.get(), b.size);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

uint64_t budget_limit(uint8_t choice, uint64_t frame_cost) {
    const uint64_t n = choice >> 2;  // 0..63
    const uint64_t both = 2 * frame_cost;
    switch (choice & 3) {
        case 0: return both + n;                           // enough
        case 1: return both > n + 1 ? both - n - 1 : 0;    // short at the end of the second
        case 2: return frame_cost * n / 64;                // runs out in the first
        default: return frame_cost + frame_cost * n / 64;  // runs out in the second
    }
}

struct Outcome {
    std::vector<uint16_t> a, b;
    std::optional<std::string> error;
    const char* failed_in = "";  // which scan failed, when known
    uint64_t spent = 0;          // may exceed the limit: spending past it is what fails
};

Outcome prepare(size_t samples) {
    Outcome o;
    // Never empty, so that the destinations are never null; the fill tells
    // samples never written from written ones.
    o.a.assign(std::max<size_t>(samples, 1), 0xA5A5);
    o.b.assign(std::max<size_t>(samples, 1), 0xA5A5);
    return o;
}

void report(const char* what, const Outcome& pair, const Outcome& single) {
    std::fprintf(stderr, "decode_scan_pair and decode_scan disagree: %s\n", what);
    for (const auto& [name, o] : {std::pair{"pair:  ", &pair}, std::pair{"single:", &single}}) {
        std::fprintf(stderr, "  %s %s%s%s, budget spent %llu\n", name, o->error ? o->failed_in : "",
                     o->error ? o->error->c_str() : "ok",
                     o->error && o->failed_in[0] == 'a' ? " (the second never decoded)" : "",
                     static_cast<unsigned long long>(o->spent));
    }
    std::abort();
}

void compare_samples(const char* frame, const std::vector<uint16_t>& p, const std::vector<uint16_t>& s, uint64_t stride,
                     const Outcome& pair, const Outcome& single) {
    const auto diff = std::mismatch(p.begin(), p.end(), s.begin());
    if (diff.first == p.end()) return;
    const auto i = static_cast<uint64_t>(diff.first - p.begin());
    std::fprintf(stderr, "frame %s, row %llu, sample %llu: pair %u, single %u\n", frame,
                 static_cast<unsigned long long>(stride ? i / stride : 0),
                 static_cast<unsigned long long>(stride ? i % stride : i), *diff.first, *diff.second);
    report("sample values", pair, single);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t flags = data[0];
    const uint8_t budget_choice = data[1];
    const size_t first_size = std::min<size_t>(size_t{data[2]} << 8 | data[3], size - 4);
    const uint8_t* first = data + 4;
    const uint8_t* rest = first + first_size;
    const size_t rest_size = size - 4 - first_size;

    const Buffer a_bytes(first, first_size);
    const std::optional<dng::LjpegStream> a = parse(a_bytes);
    if (!a) return 0;
    const size_t headers = static_cast<size_t>(a->coded - a_bytes.bytes.get());
    const Buffer b_bytes = (flags & 1) ? Buffer(first, headers, rest, rest_size) : Buffer(rest, rest_size);
    const std::optional<dng::LjpegStream> b = parse(b_bytes);
    if (!b || !dng::can_decode_together(*a, *b)) return 0;

    const uint64_t w = static_cast<uint64_t>(a->width), h = static_cast<uint64_t>(a->height);
    const uint64_t nc = static_cast<uint64_t>(a->components);
    if (w * h * nc > kFrameLimit) return 0;
    const uint64_t stride = w * nc;
    const uint64_t limit = budget_limit(budget_choice, h * (stride + 1));
    // Bit 1 of the flags cuts the rows that land to the top half (an edge
    // tile): the rest of both frames is only read.
    const uint32_t rows = static_cast<uint32_t>((flags & 2) ? (h + 1) / 2 : h);

    Outcome pair = prepare(h * stride);
    {
        dng::DecodeBudget budget(limit);
        try {
            dng::decode_scan_pair(*a, {pair.a.data(), stride}, *b, {pair.b.data(), stride}, rows, budget);
        } catch (const std::runtime_error& e) {
            pair.error = e.what();
        }
        pair.spent = limit - budget.remaining();
    }

    Outcome single = prepare(h * stride);
    {
        dng::DecodeBudget budget(limit);
        const dng::LjpegRegion whole{rows, static_cast<uint32_t>(w), static_cast<uint32_t>(nc)};
        const dng::RowSink no_sink = [](uint32_t row, const uint16_t*) {
            std::fprintf(stderr, "row %u handed to the sink instead of decoded in place\n", row);
            std::abort();
        };
        single.failed_in = "a: ";
        try {
            dng::decode_scan(*a, whole, budget, no_sink, {single.a.data(), stride});
            single.failed_in = "b: ";
            dng::decode_scan(*b, whole, budget, no_sink, {single.b.data(), stride});
        } catch (const std::runtime_error& e) {
            single.error = e.what();
        }
        single.spent = limit - budget.remaining();
    }
    if (pair.error.has_value() != single.error.has_value()) report("one failed, the other did not", pair, single);
    if (pair.error && *pair.error != *single.error) report("different failures", pair, single);
    if (single.error) return 0;
    if (pair.spent != single.spent) report("budget spent", pair, single);
    compare_samples("a", pair.a, single.a, stride, pair, single);
    compare_samples("b", pair.b, single.b, stride, pair, single);
    return 0;
}
