// One channel at a time: its bands are entropy-decoded (the bands shared
// among the workers, largest first), then the channel is made in ranges of
// rows (shared too) straight into the output buffer, where channel c
// occupies rows 2y + c / 2, columns (c % 2) * W / 2 onwards. Each range
// inverts level 0 from the few rows of level 0's lowpass band it needs,
// inverted for it from level 1, and so on up: no lower level's lowpass band
// is ever whole, and the scratch memory is one channel's coefficients as
// the stream holds them. Once all four channels are there, each pair of
// rows is turned into Bayer cells in place.
#include "decode/vc5_decoder.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/vc5_band.hpp"
#include "decode/vc5_inverse.hpp"
#include "decode/vc5_output.hpp"
#include "decode/vc5_stream.hpp"
#include "decode/vc5_tasks.hpp"

namespace dng::vc5 {
namespace {

// Output rows per inverse task: enough work to outweigh taking it, and
// its share of the levels above (recomputed by each task at its edges).
constexpr uint32_t kRowsPerTask = 32;
constexpr unsigned kHighpassBands = 3;

// Where one channel's coefficients live during its decode: the highpass
// bands of levels [skip, levels) and the top level's lowpass band. The
// lowpass bands of the lower levels are made a few rows at a time, by the
// tasks that need them.
class ChannelScratch {
public:
    ChannelScratch(const Stream& s, unsigned skip) : s_(s) {
        const unsigned top = s.levels - 1;
        size_t total = count(top);
        for (unsigned k = skip; k < s.levels; ++k) {
            offsets_[k] = total;
            total += kHighpassBands * count(k);
        }
        data_ = std::make_unique_for_overwrite<int16_t[]>(total);
    }

    size_t count(unsigned level) const { return size_t{s_.level[level].width} * s_.level[level].height; }
    int16_t* lowpass() { return data_.get(); }
    // b: 1 LH, 2 HL, 3 HH
    int16_t* highpass(unsigned level, unsigned b) { return data_.get() + offsets_[level] + (b - 1) * count(level); }

private:
    const Stream& s_;
    std::array<size_t, kMaxLevels> offsets_{};
    std::unique_ptr<int16_t[]> data_;
};

struct BandTask {
    unsigned subband = 0;
    unsigned level = 0;
    unsigned band = 0;  // 0: the top level's lowpass band; 1 LH, 2 HL, 3 HH
};

// The bands levels [skip, levels) need, largest first.
std::vector<BandTask> band_tasks(const Stream& s, unsigned skip) {
    std::vector<BandTask> tasks;
    for (unsigned sb = s.subbands(); sb-- > 1;) {
        const unsigned level = level_of_subband(s.levels, sb);
        if (level >= skip) tasks.push_back({sb, level, 1 + (sb - 1) % 3});
    }
    tasks.push_back({0, s.levels - 1, 0});
    // By level; within one, in the order listed: subbands downwards, the
    // lowpass band last.
    std::sort(tasks.begin(), tasks.end(), [](const BandTask& a, const BandTask& b) {
        if (a.level != b.level) return a.level < b.level;
        if ((a.subband == 0) != (b.subband == 0)) return b.subband == 0;
        return a.subband > b.subband;
    });
    return tasks;
}

void run_row_tasks(TaskPool& pool, uint32_t rows, const std::function<void(uint32_t, uint32_t)>& task) {
    const uint32_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
    pool.run(tasks, [&](size_t t) {
        const auto first = static_cast<uint32_t>(t * kRowsPerTask);
        task(first, std::min(rows, first + kRowsPerTask));
    });
}

// Rows [first, end) of the inverse of level k (level k - 1's lowpass band,
// or the channel at k = 0) into out, whose data is row `first`. The LL
// rows it needs come from the top level's band or, made for the call, from
// the level above.
void invert_level_rows(const Stream& s, ChannelScratch& scratch, unsigned k, uint32_t first, uint32_t end,
                       const Plane& out) {
    const LevelSize size = s.level[k];
    const RowRange need = lowpass_rows_needed(size.height, first, std::min(end, out.height));
    std::unique_ptr<int16_t[]> rows;
    const int16_t* ll = nullptr;
    if (k + 1 == s.levels) {
        ll = scratch.lowpass() + size_t{need.begin} * size.width;
    } else {
        rows = std::make_unique_for_overwrite<int16_t[]>(size_t{need.end - need.begin} * size.width);
        invert_level_rows(s, scratch, k + 1, need.begin, need.end,
                          Plane{rows.get(), size.width, size.width, size.height});
        ll = rows.get();
    }
    const LevelBands bands{
        ll,         need.begin, scratch.highpass(k, 1), scratch.highpass(k, 2), scratch.highpass(k, 3),
        size.width, size.height};
    invert_rows(bands, s.prescale[k], out, first, end);
}

// Rounds `rows` rows of a lowpass band of level `level` (out.width values
// each) to the scale of the channel.
void scale_lowpass(const Stream& s, unsigned level, const int16_t* in, const Plane& out, uint32_t rows) {
    // Each inverse level divides by 4 and multiplies by 2^prescale.
    int shift = 0;
    for (unsigned k = 0; k <= level; ++k) shift += 2 - static_cast<int>(s.prescale[k]);
    for (uint32_t y = 0; y < rows; ++y) {
        const int16_t* row = in + size_t{y} * out.width;
        int16_t* o = out.data + y * out.stride;
        for (uint32_t x = 0; x < out.width; ++x) {
            const int32_t v = shift > 0 ? (row[x] + (1 << (shift - 1))) >> shift : row[x] * (1 << -shift);
            o[x] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
    }
}

// A codeblock's payload: in the stream's memory, or read into `buffer`.
const uint8_t* payload(const StreamSource& source, const Codeblock& b, std::unique_ptr<uint8_t[]>& buffer) {
    if (const uint8_t* all = source.data()) return all + b.offset;
    buffer = std::make_unique_for_overwrite<uint8_t[]>(b.bytes);
    source.read(b.offset, buffer.get(), b.bytes);
    return buffer.get();
}

// Called with each range of rows once they are made (the last channel's:
// its cells are then complete, and formed while the rows are in cache).
using RowsDone = std::function<void(uint32_t, uint32_t)>;

void decode_channel(const StreamSource& source, const Stream& s, unsigned c, const DecodeOptions& options,
                    TaskPool& pool, ChannelScratch& scratch, const Plane& plane, const RowsDone& done) {
    const unsigned skip = options.levels_to_skip;
    const std::vector<BandTask> tasks = band_tasks(s, skip);
    pool.run(tasks.size(), [&](size_t i) {
        const BandTask& t = tasks[i];
        const Codeblock& b = s.blocks[c][t.subband];
        const BandId id{c, t.subband};
        std::unique_ptr<uint8_t[]> buffer;
        const uint8_t* data = payload(source, b, buffer);
        if (t.band == 0) {
            decode_lowpass(id, data, b.bytes, b.precision, scratch.lowpass(), scratch.count(t.level));
        } else {
            decode_highpass(id, data, b.bytes, b.quantization, scratch.highpass(t.level, t.band),
                            scratch.count(t.level));
        }
    });
    run_row_tasks(pool, plane.height, [&](uint32_t first, uint32_t end) {
        const Plane rows{plane.data + size_t{first} * plane.stride, plane.stride, plane.width, plane.height};
        if (skip == 0) {
            invert_level_rows(s, scratch, 0, first, end, rows);
        } else if (skip == s.levels) {
            scale_lowpass(s, skip - 1, scratch.lowpass() + size_t{first} * plane.width, rows, end - first);
        } else {
            // Level skip - 1's lowpass band, these rows, then to the channel's scale.
            auto ll = std::make_unique_for_overwrite<int16_t[]>(size_t{end - first} * plane.width);
            invert_level_rows(s, scratch, skip, first, end, Plane{ll.get(), plane.width, plane.width, plane.height});
            scale_lowpass(s, skip - 1, ll.get(), rows, end - first);
        }
        if (done) done(first, end);
    });
}

}  // namespace

StreamInfo read_info(const StreamSource& source) {
    const Stream s = parse_stream(source);
    return {{s.width, s.height}, s.levels};
}

StreamInfo read_info(const uint8_t* data, size_t size) { return read_info(MemoryStream(data, size)); }

ImageSize decoded_size(const StreamInfo& info, unsigned levels_to_skip) {
    if (levels_to_skip > info.levels) {
        throw std::runtime_error("VC-5 stream has " + std::to_string(info.levels) + " wavelet levels, " +
                                 std::to_string(levels_to_skip) + " cannot be skipped");
    }
    uint32_t w = info.size.width / 2;
    uint32_t h = info.size.height / 2;
    for (unsigned k = 0; k < levels_to_skip; ++k) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return levels_to_skip == 0 ? info.size : ImageSize{2 * w, 2 * h};
}

void decode(const uint8_t* data, size_t size, const DecodeOptions& options, uint16_t* out, size_t stride,
            ImageSize out_size) {
    decode(MemoryStream(data, size), options, out, stride, out_size);
}

void decode(const StreamSource& source, const DecodeOptions& options, uint16_t* out, size_t stride,
            ImageSize out_size) {
    const Stream s = parse_stream(source);
    const ImageSize expected = decoded_size({{s.width, s.height}, s.levels}, options.levels_to_skip);
    if (out_size.width != expected.width || out_size.height != expected.height) {
        throw std::runtime_error("VC-5 stream decodes to " + std::to_string(expected.width) + " x " +
                                 std::to_string(expected.height) + " samples, not " + std::to_string(out_size.width) +
                                 " x " + std::to_string(out_size.height));
    }
    if (options.output_bits < 1 || options.output_bits > 16) {
        throw std::invalid_argument("VC-5 output bits must be 1 to 16: " + std::to_string(options.output_bits));
    }
    const uint32_t cw = out_size.width / 2;
    const uint32_t ch = out_size.height / 2;
    // The same storage holds the channels' values (signed) until the cells
    // are formed.
    auto* values = reinterpret_cast<int16_t*>(out);
    const LinearCurve curve(options.output_bits);
    ChannelScratch scratch(s, options.levels_to_skip);
    TaskPool pool(options.threads);
    for (unsigned c = 0; c < kChannels; ++c) {
        const Plane plane{values + (c / 2) * stride + (c % 2) * size_t{cw}, 2 * stride, cw, ch};
        const RowsDone cells = [&](uint32_t first, uint32_t end) { form_cells(curve, out, stride, cw, first, end); };
        decode_channel(source, s, c, options, pool, scratch, plane, c + 1 == kChannels ? cells : RowsDone{});
    }
}

}  // namespace dng::vc5
