// libFuzzer target: the lossless JPEG decoder alone, input = one stream.
//
// Besides "no crash, no hang", it checks the decoder against itself: the
// whole frame from decode_ljpeg and a decode of only a sub-region (rows,
// columns and components cut down, the rest only read from the coded data)
// must agree on the region's samples, and both must fail alike. A frame
// too large to hold is decoded only through a small region, which must
// stay cheap however large the frame says it is.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/ljpeg_decoder.hpp"
#include "decode/ljpeg_scan.hpp"
#include "decode/ljpeg_stream.hpp"

namespace {

// Frames up to this many samples are also decoded whole.
constexpr uint64_t kWholeFrameLimit = uint64_t{1} << 22;

struct Outcome {
    std::optional<std::string> error;
    uint32_t rows = 0, cols = 0, comps = 0, stride = 0;
    std::vector<uint16_t> samples;  // rows x stride, only the region meaningful
};

Outcome decode_region(const uint8_t* data, size_t size, dng::LjpegRegion region, uint64_t budget_limit) {
    Outcome out;
    try {
        const dng::LjpegStream s = dng::parse_ljpeg(data, size);
        region.rows = std::min<uint32_t>(region.rows, static_cast<uint32_t>(s.height));
        region.cols = std::min<uint32_t>(region.cols, static_cast<uint32_t>(s.width));
        region.components = std::min<uint32_t>(region.components, static_cast<uint32_t>(s.components));
        // A frame without columns has no rows to deliver.
        out.rows = region.cols == 0 && s.width == 0 ? 0 : region.rows;
        out.cols = region.cols;
        out.comps = region.components;
        out.stride = static_cast<uint32_t>(s.width) * static_cast<uint32_t>(s.components);
        const uint32_t nc = static_cast<uint32_t>(s.components);
        out.samples.assign(uint64_t{out.rows} * out.cols * out.comps, 0);
        uint32_t delivered = 0;
        dng::DecodeBudget budget(budget_limit);
        dng::decode_scan(s, region, budget, [&](uint32_t row, const uint16_t* px) {
            if (row != delivered++ || row >= out.rows) {
                std::fprintf(stderr, "row %u delivered out of order or outside the region\n", row);
                std::abort();
            }
            for (uint32_t x = 0; x < out.cols; ++x)
                for (uint32_t c = 0; c < out.comps; ++c)
                    out.samples[(uint64_t{row} * out.cols + x) * out.comps + c] = px[uint64_t{x} * nc + c];
        });
        if (delivered != out.rows) {
            std::fprintf(stderr, "%u rows delivered, region has %u\n", delivered, out.rows);
            std::abort();
        }
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    return out;
}

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "whole-frame and region decodes disagree: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t w = 0, h = 0, nc = 0;
    try {
        const dng::LjpegStream s = dng::parse_ljpeg(data, size);
        w = static_cast<uint64_t>(s.width);
        h = static_cast<uint64_t>(s.height);
        nc = static_cast<uint64_t>(s.components);
    } catch (const std::runtime_error&) {
        return 0;
    }

    // A region cut down in every direction: about half the rows and
    // columns, one component fewer.
    const dng::LjpegRegion part{static_cast<uint32_t>((h + 1) / 2), static_cast<uint32_t>((w + 1) / 2),
                                static_cast<uint32_t>(std::max<uint64_t>(1, nc - 1))};

    if (w * h * nc > kWholeFrameLimit) {
        // Only a small corner is wanted; the rest of a huge frame must cost
        // no more than reading the data once.
        decode_region(
            data, size,
            dng::LjpegRegion{std::min<uint32_t>(part.rows, 64), std::min<uint32_t>(part.cols, 256), part.components},
            uint64_t{1} << 24);
        return 0;
    }

    std::optional<std::string> whole_error;
    dng::LjpegFrame frame;
    try {
        frame = dng::decode_ljpeg(data, size);
    } catch (const std::runtime_error& e) {
        whole_error = e.what();
    }
    if (!whole_error) {
        if (frame.samples.size() != w * h * nc || static_cast<uint64_t>(frame.width) != w ||
            static_cast<uint64_t>(frame.height) != h || static_cast<uint64_t>(frame.components) != nc) {
            mismatch("frame shape");
        }
    }

    const Outcome r = decode_region(data, size, part, std::numeric_limits<uint64_t>::max());
    if (whole_error.has_value() != r.error.has_value()) {
        std::fprintf(stderr, "whole: %s / region: %s\n", whole_error ? whole_error->c_str() : "ok",
                     r.error ? r.error->c_str() : "ok");
        mismatch("one failed, the other did not");
    }
    if (whole_error) {
        if (*whole_error != *r.error) {
            std::fprintf(stderr, "whole: %s / region: %s\n", whole_error->c_str(), r.error->c_str());
            mismatch("different failures");
        }
        return 0;
    }
    for (uint32_t y = 0; y < r.rows; ++y)
        for (uint32_t x = 0; x < r.cols; ++x)
            for (uint32_t c = 0; c < r.comps; ++c) {
                const uint16_t a = frame.samples[(uint64_t{y} * w + x) * nc + c];
                const uint16_t b = r.samples[(uint64_t{y} * r.cols + x) * r.comps + c];
                if (a != b) {
                    std::fprintf(stderr, "sample (%u, %u, %u): whole %u, region %u\n", y, x, c, a, b);
                    mismatch("sample values");
                }
            }
    return 0;
}
