#include "decode/ljpeg_scan.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "decode/ljpeg_bit_reader.hpp"
#include "decode/ljpeg_difference.hpp"
#include "decode/ljpeg_scan_decoder.hpp"
#include "platform/intrinsics.hpp"

namespace dng {

void DecodeBudget::spend(uint64_t samples) {
    used_ += samples;
    if (used_ > limit_) {
        throw std::runtime_error("LJPEG frames too large for the image: more than " + std::to_string(limit_) +
                                 " samples to decode");
    }
}

void fail_huffman_code() { throw std::runtime_error("Invalid Huffman code in LJPEG stream"); }

void fail_difference_category(int ssss) {
    throw std::runtime_error("Invalid difference category in LJPEG stream: " + std::to_string(ssss));
}

int32_t decode_difference_tail(LjpegBitReader& br, const HuffmanTable& table) {
    if (br.bits() < 16) br.refill();
    const uint32_t code = table.decode_long(br.peek16(), 1);
    const int length = static_cast<int>(code >> 8);
    if (length == 0) fail_huffman_code();
    br.consume(length);
    const int ssss = static_cast<int>(code & 0xFF);
    if (ssss == 0) return 0;
    if (ssss >= 16) {
        if (ssss == 16) return 32768;
        fail_difference_category(ssss);
    }
    if (br.bits() < ssss) {
        br.refill();
        if (br.bits() < ssss) return 1 - (1 << ssss);
    }
    return extend(static_cast<int32_t>(br.take(ssss)), ssss);
}

namespace {

inline int32_t decode_difference(LjpegBitReader& reader, const HuffmanTable& table) {
    BitState s = reader.state();
    uintptr_t limit = reader.fast_limit();
    const int32_t d = next_difference(s, limit, reader, table);
    reader.set_state(s);
    return d;
}

}  // namespace

ScanDecoder::ScanDecoder(const LjpegStream& s, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                         const RowDestination& destination)
    : s_(s),
      region_{std::min<uint32_t>(region.rows, static_cast<uint32_t>(s.height)),
              std::min<uint32_t>(region.cols, static_cast<uint32_t>(s.width)),
              std::min<uint32_t>(region.components, static_cast<uint32_t>(s.components)), region.first_row,
              region.read_rest},
      budget_(budget),
      sink_(sink),
      destination_(destination),
      br_(s.coded, s.end),
      nc_(s.components),
      stride_(static_cast<size_t>(s.width) * static_cast<size_t>(s.components)),
      mask_(static_cast<int32_t>((1u << s.precision) - 1)),
      initial_(int32_t{1} << (s.precision - s.point_transform - 1)),
      interval_(s.restart_interval),
      left_(s.restart_interval),
      decoded_cols_(s.restart_interval == 0 && 2 * uint64_t{region_.cols} >= static_cast<uint64_t>(s.width)
                        ? s.width
                        : static_cast<int>(region_.cols)),
      in_place_(destination.first_row != nullptr && s.point_transform == 0 &&
                static_cast<int>(region_.components) == s.components &&
                decoded_cols_ == static_cast<int>(region_.cols)),
      decode_rest_(row_function()) {
    if (!in_place_ && region_.rows != 0) scratch_rows();
}

// The previous and current row (and the shifted copy) when rows are not
// decoded in place.
uint16_t* ScanDecoder::scratch_rows() {
    if (rows_.empty()) {
        rows_.assign(stride_ * (s_.point_transform != 0 ? 3 : 2), 0);
        prev_ = rows_.data();
        cur_ = prev_ + stride_;
        shifted_ = s_.point_transform != 0 ? cur_ + stride_ : nullptr;
    }
    return cur_;
}

// At the end of a restart interval the decoder drops its padding bits and
// looks for the next marker. When that is an RSTn, the prediction starts
// over after it, even where bytes of a corrupt interval had to be skipped to
// reach it, so that such an interval spoils only itself; the marker's number
// says which interval follows (LjpegBitReader::resync), and the intervals
// whose markers are missing are filled with the first prediction's value
// 2^(P - Pt - 1), so that a lost marker spoils only the interval it began.
// When no RSTn follows, the data goes on as one interval.
// The first interval decides whether the stream has restart markers at all:
// it does when an RSTn follows its bits at once, or when the next markers
// are two RSTn in their count (a run of them, behind a corrupt first
// interval or a lost first marker). A stream that shows neither (DRI
// without RSTn markers) is read to its end as one interval, so that a pair
// of bytes further on that looks like an RSTn (a damaged EOI, two corrupted
// bytes) does not throw away intact data.
bool ScanDecoder::restart_due() {
    if (interval_ == 0 || left_ != 0) return false;
    left_ = interval_;
    if (filling_) {
        ++index_;
        if (lost_ > 0) {
            --lost_;
        } else {
            filling_ = false;
            br_.restart_after(resume_);
        }
        return true;
    }
    if (ended_) return false;
    if (!restarted_ && !br_.restart_marker_follows() && !br_.restart_markers_start()) {
        interval_ = 0;
        return false;
    }
    const LjpegBitReader::Resync next = br_.resync(index_);
    if (next.marker == nullptr) {
        ended_ = true;
        return false;
    }
    restarted_ = true;
    ++index_;
    if (next.lost > 0) {
        filling_ = true;
        lost_ = next.lost - 1;
        resume_ = next.marker;
    } else {
        br_.restart_after(next.marker);
    }
    return true;
}

int32_t ScanDecoder::diff(int c) { return decode_difference(br_, table(c)); }

// The first row of the scan or of a restart interval, from column x0: its
// first pixel is predicted by 2^(P - Pt - 1) when `interval_start`, every
// other one from the left.
void ScanDecoder::decode_first_row(uint16_t* cur, int x0, int x1, bool interval_start) {
    const int computed = static_cast<int>(region_.components);
    for (int x = x0; x < x1; ++x) {
        uint16_t* px = cur + static_cast<size_t>(x) * static_cast<size_t>(nc_);
        for (int c = 0; c < nc_; ++c) {
            const int32_t d = diff(c);
            if (c >= computed) continue;
            const int32_t pred = (x == x0 && interval_start) ? initial_ : int32_t{px[c - nc_]};
            px[c] = static_cast<uint16_t>((pred + d) & mask_);
        }
    }
}

// Columns [x0, x1) of a row below the first, every component computed:
// column 0 is predicted from above, the others with the scan's predictor.
template <int Predictor, int NC>
DNG_ALWAYS_INLINE inline void ScanDecoder::decode_row(uint16_t* cur, const uint16_t* prev, int x0, int x1) {
    constexpr int nc = NC;
    const HuffmanTable* tables[NC];
    for (int c = 0; c < NC; ++c) tables[c] = &table(c);
    const int32_t mask = mask_;
    BitState bits = br_.state();
    uintptr_t limit = br_.fast_limit();
    int x = x0;
    if (x == 0 && x < x1) {
        for (int c = 0; c < nc; ++c) {
            cur[c] = static_cast<uint16_t>((prev[c] + next_difference(bits, limit, br_, *tables[c])) & mask);
        }
        x = 1;
    }
    uint16_t* out = cur + static_cast<size_t>(x) * nc;
    const uint16_t* above = prev + static_cast<size_t>(x) * nc;
    // The bits are topped up before every other difference (see
    // next_difference): in each pixel of a multi-component frame, before
    // every other pixel of a one-component one.
    auto pixel = [&]<bool TopUp>() DNG_LAMBDA_ALWAYS_INLINE {
#pragma GCC unroll 4
        for (int c = 0; c < nc; ++c) {
            const int32_t pred = predict<Predictor>(out[c - nc], above[c], above[c - nc]);
            const bool top_up = nc > 1 ? c % 2 == 0 : TopUp;
            const int32_t d = top_up ? next_difference<true>(bits, limit, br_, *tables[c])
                                     : next_difference<false>(bits, limit, br_, *tables[c]);
            out[c] = static_cast<uint16_t>((pred + d) & mask);
        }
        out += nc;
        above += nc;
    };
    if constexpr (NC == 1) {
        for (; x + 1 < x1; x += 2) {
            pixel.template operator()<true>();
            pixel.template operator()<false>();
        }
    }
    for (; x < x1; ++x) pixel.template operator()<true>();
    br_.set_state(bits);
}

// decode_row compiled for the baseline instruction set, and with BMI2.
template <int Predictor, int NC>
void ScanDecoder::decode_row_baseline(uint16_t* cur, const uint16_t* prev, int x0, int x1) {
    decode_row<Predictor, NC>(cur, prev, x0, x1);
}

template <int Predictor, int NC>
DNG_TARGET_BMI2 void ScanDecoder::decode_row_bmi2(uint16_t* cur, const uint16_t* prev, int x0, int x1) {
    decode_row<Predictor, NC>(cur, prev, x0, x1);
}

// As decode_row, for frames whose later components are not wanted: their
// codes are read and their values dropped.
void ScanDecoder::decode_row_partial(uint16_t* cur, const uint16_t* prev, int x0, int x1) {
    const int computed = static_cast<int>(region_.components);
    for (int x = x0; x < x1; ++x) {
        const size_t i = static_cast<size_t>(x) * static_cast<size_t>(nc_);
        for (int c = 0; c < nc_; ++c) {
            const int32_t d = diff(c);
            if (c >= computed) continue;
            int32_t pred = prev[i + c];
            if (x != 0) {
                const int32_t a = cur[i + c - nc_], b = prev[i + c], cc = prev[i + c - nc_];
                pred = with_predictor(s_.predictor, [&]<int P>() { return predict<P>(a, b, cc); });
            }
            cur[i + c] = static_cast<uint16_t>((pred + d) & mask_);
        }
    }
}

// A starved reader makes every further read a no-op that either fails or
// yields a fixed difference. Performs the reads that the next pixel(s)
// would do, so that a failure surfaces exactly as it would have.
void ScanDecoder::check_starved(int from_component, bool next_pixel) {
    for (int c = from_component; c < nc_; ++c) diff(c);
    if (next_pixel) {
        for (int c = 0; c < from_component; ++c) diff(c);
    }
}

// Reads the codes of n pixels whose values nobody uses. Once the reader is
// starved the rest is decided without reading.
void ScanDecoder::skip_pixels(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        for (int c = 0; c < nc_; ++c) {
            if (br_.starved()) {
                check_starved(c, i + 1 < n);
                return;
            }
            diff(c);
        }
    }
}

ScanDecoder::RowFn ScanDecoder::row_function() const {
    if (static_cast<int>(region_.components) != nc_) return &ScanDecoder::decode_row_partial;
    const bool bmi2 = cpu_has_bmi2();
    return with_predictor(s_.predictor, [&]<int P>() {
        return with_components(nc_, [&]<int NC>() -> RowFn {
            return bmi2 ? &ScanDecoder::decode_row_bmi2<P, NC> : &ScanDecoder::decode_row_baseline<P, NC>;
        });
    });
}

void ScanDecoder::decode_region_row(uint32_t y) {
    const int width = s_.width;
    uint16_t* cur = cur_;
    const uint16_t* prev = prev_;
    if (in_place_) {
        cur = in_place_row(y);
        prev = y == 0 ? cur : cur - destination_.stride;
    }
    bool first_row = y == 0;
    int x = 0;
    const int cols = decoded_cols_;
    while (x < width) {
        bool interval_start = y == 0 && x == 0;
        if (restart_due()) {
            interval_start = true;
            first_row = true;
        }
        int x1 = width;
        if (interval_ != 0 && left_ < static_cast<uint64_t>(width - x)) x1 = x + static_cast<int>(left_);
        const int xc = std::clamp(cols, x, x1);
        if (filling_) {
            fill_pixels(cur, x, xc);
        } else if (x < xc) {
            if (first_row) {
                decode_first_row(cur, x, xc, interval_start);
            } else {
                (this->*decode_rest_)(cur, prev, x, xc);
            }
        }
        if (xc < x1 && !filling_) skip_pixels(static_cast<uint64_t>(x1 - xc));
        budget_.spend(static_cast<uint64_t>(std::min(xc, static_cast<int>(region_.cols)) -
                                            std::min(x, static_cast<int>(region_.cols))) *
                          region_.components +
                      1);
        if (interval_ != 0) left_ -= static_cast<uint64_t>(x1 - x);
        x = x1;
    }
    if (in_place_) return;
    if (shifted_) {
        for (size_t i = 0; i < stride_; ++i) shifted_[i] = static_cast<uint16_t>(cur_[i] << s_.point_transform);
        sink_(y, shifted_);
    } else {
        sink_(y, cur_);
    }
    std::swap(prev_, cur_);
}

// The rows below the region only have their codes read, pixel by pixel
// while the data lasts; a starved stretch is skipped up to the next restart.
void ScanDecoder::skip_rest() { skip_rest_from(region_.rows); }

void ScanDecoder::skip_rest_from(uint32_t y) {
    const uint32_t height = static_cast<uint32_t>(s_.height);
    // Below a region whose rows are decoded whole (see decoded_cols_),
    // whole rows are read with the row loop into scratch rows while the data
    // lasts: the same codes in the same order, their values dropped. The
    // values predicted from are not the image's, which only changes values
    // nobody keeps.
    if (interval_ == 0 && s_.width != 0 && decoded_cols_ == s_.width) {
        uint16_t* row = y < height ? scratch_rows() : nullptr;
        for (; y < height && !br_.starved(); ++y) (this->*decode_rest_)(row, prev_, 0, s_.width);
    }
    uint64_t remaining = static_cast<uint64_t>(height - y) * static_cast<uint64_t>(s_.width);
    while (remaining > 0) {
        restart_due();
        const uint64_t n = interval_ != 0 ? std::min(remaining, left_) : remaining;
        if (filling_) {
            // a lost interval: no codes to read
        } else if (br_.starved()) {
            check_starved(0, false);
            if (interval_ == 0 || ended_ || !br_.at_restart_marker()) return;
        } else {
            skip_pixels(n);
        }
        remaining -= n;
        if (interval_ != 0) left_ -= n;
    }
}

// Columns [x0, x1) of an interval without data (its marker is missing).
void ScanDecoder::fill_pixels(uint16_t* cur, int x0, int x1) const {
    const int computed = static_cast<int>(region_.components);
    for (int x = x0; x < x1; ++x) {
        uint16_t* px = cur + static_cast<size_t>(x) * static_cast<size_t>(nc_);
        for (int c = 0; c < computed; ++c) px[c] = static_cast<uint16_t>(initial_);
    }
}

void ScanDecoder::fill() {
    filling_ = true;
    for (uint32_t y = 0; y < region_.rows; ++y) decode_region_row(y);
}

void ScanDecoder::run() {
    if (s_.width == 0 || s_.height == 0) return;
    run_from(0);
}

void ScanDecoder::run_from(uint32_t y_begin) {
    for (uint32_t y = y_begin; y < region_.rows; ++y) decode_region_row(y);
    if (region_.read_rest) skip_rest();
}

void decode_scan_whole(const LjpegStream& stream, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                       const RowDestination& destination) {
    ScanDecoder(stream, region, budget, sink, destination).run();
}

namespace {
bool has_restart_markers(const LjpegStream& s, uint32_t rows);
}  // namespace

RestartSplitter::RestartSplitter(const LjpegStream& s) : end_(s.end), coded_(s.coded) {
    if (s.restart_interval == 0 || s.width <= 0 || s.height <= 0 ||
        s.restart_interval % static_cast<uint32_t>(s.width) != 0) {
        return;
    }
    height_ = static_cast<uint32_t>(s.height);
    rows_ = s.restart_interval / static_cast<uint32_t>(s.width);
    // A stream without restart markers is not cut (see ScanDecoder::restart_due).
    if (splits() && !has_restart_markers(s, rows_)) rows_ = 0;
}

bool RestartSplitter::next(LjpegSegment& segment) {
    if (rows_ == 0 || row_ >= height_) return false;
    segment = {row_, std::min(rows_, height_ - row_), coded_};
    if (lost_ > 0) {
        segment.coded = nullptr;  // its marker is missing: it is filled
        --lost_;
    } else if (segment.first_row + segment.rows < height_) {
        const uint64_t index = row_ / rows_;
        const LjpegBitReader::Resync after =
            LjpegBitReader::resync(LjpegBitReader::find_marker(coded_, end_), end_, index);
        if (after.marker == nullptr) {
            segment.rows = height_ - row_;  // no RSTn follows: one interval to the end
        } else {
            coded_ = after.marker + 2;
            lost_ = after.lost;
        }
    }
    row_ += segment.rows;
    return true;
}

void decode_scan(const LjpegStream& stream, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                 const RowDestination& destination) {
    RestartSplitter splitter(stream);
    if (!splitter.splits()) {
        decode_scan_whole(stream, region, budget, sink, destination);
        return;
    }
    // Two segments at a time, the pairs decode_segments makes. Without the
    // rest to read, the cutting stops below the region's last row.
    std::array<LjpegSegment, 2> two;
    for (;;) {
        size_t n = 0;
        while (n < two.size() && splitter.next(two[n])) ++n;
        if (n == 0 || (!region.read_rest && two[0].first_row >= region.rows)) return;
        decode_segments(stream, std::span<const LjpegSegment>(two.data(), n), region, budget, sink, destination);
    }
}

namespace {

// A segment as a frame of its own, without restarts; its tables are the
// scan's.
LjpegStream segment_stream(const LjpegStream& s, const LjpegSegment& segment) {
    LjpegStream t;
    t.width = s.width;
    t.height = static_cast<int>(segment.rows);
    t.components = s.components;
    t.precision = s.precision;
    t.predictor = s.predictor;
    t.point_transform = s.point_transform;
    t.restart_interval = 0;
    t.table_of_component = s.table_of_component;
    t.coded = segment.coded != nullptr ? segment.coded : s.end;
    t.end = s.end;
    return t;
}

// The region's rows that fall in the segment, counted from its first row.
uint32_t region_rows_in(const LjpegRegion& region, const LjpegSegment& segment) {
    if (region.rows <= segment.first_row) return 0;
    return std::min(segment.rows, region.rows - segment.first_row);
}

RowDestination destination_at(const RowDestination& d, const LjpegSegment& segment, uint32_t rows) {
    if (d.first_row == nullptr || rows == 0) return {};
    return {d.first_row + static_cast<size_t>(segment.first_row) * d.stride, d.stride};
}

// The first interval's decision of ScanDecoder::restart_due, made before the
// scan is cut: the first two markers are RST0 and RST1, or else (the first
// interval decoded on its own, to see where its bits end) an RSTn follows
// the first interval at once. A first interval that fails to decode is
// taken as one without its marker; the whole decode then fails alike.
bool has_restart_markers(const LjpegStream& s, uint32_t rows) {
    if (LjpegBitReader::starts_restart_run(LjpegBitReader::find_marker(s.coded, s.end), s.end)) return true;
    const LjpegStream first = segment_stream(s, {0, rows, s.coded});
    const uint64_t samples = uint64_t{rows} * static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.components);
    DecodeBudget budget(2 * samples + 2 * uint64_t{rows} + 16);
    const RowSink ignore = [](uint32_t, const uint16_t*) {};
    const LjpegRegion whole{rows, static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.components), 0, false};
    try {
        ScanDecoder decoder(first, whole, budget, ignore, {});
        decoder.run();
        return decoder.reader().restart_marker_follows();
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace

void decode_segments(const LjpegStream& s, std::span<const LjpegSegment> segments, const LjpegRegion& region,
                     DecodeBudget& budget, const RowSink& sink, const RowDestination& destination) {
    const bool whole_rows = destination.first_row != nullptr && s.point_transform == 0 &&
                            region.cols >= static_cast<uint32_t>(s.width) &&
                            region.components >= static_cast<uint32_t>(s.components);
    const size_t last = segments.size();
    for (size_t i = 0; i < last;) {
        const LjpegSegment& a = segments[i];
        const uint32_t a_rows = region_rows_in(region, a);
        // Without the rest to read, an interval above or below the region
        // is not decoded.
        if (!region.read_rest && (a_rows == 0 || a.first_row + a.rows <= region.first_row)) {
            ++i;
            continue;
        }
        if (whole_rows && i + 1 < last && a.coded != nullptr && segments[i + 1].coded != nullptr && a_rows == a.rows &&
            region_rows_in(region, segments[i + 1]) == a.rows && segments[i + 1].rows == a.rows) {
            const LjpegSegment& b = segments[i + 1];
            decode_scan_pair(segment_stream(s, a), destination_at(destination, a, a.rows), segment_stream(s, b),
                             destination_at(destination, b, b.rows), a.rows, budget);
            i += 2;
            continue;
        }
        const LjpegRegion part{a_rows, region.cols, region.components, 0, region.read_rest};
        const uint32_t offset = a.first_row;
        const RowSink shifted = [&sink, offset](uint32_t row, const uint16_t* samples) { sink(offset + row, samples); };
        const LjpegStream stream = segment_stream(s, a);
        ScanDecoder decoder(stream, part, budget, shifted, destination_at(destination, a, a_rows));
        if (a.coded != nullptr) {
            decoder.run();
        } else {
            decoder.fill();
        }
        ++i;
    }
}

}  // namespace dng
