#include "decode/ljpeg_scan.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decode/ljpeg_bit_reader.hpp"

namespace dng {

void DecodeBudget::spend(uint64_t samples) {
    used_ += samples;
    if (used_ > limit_) {
        throw std::runtime_error("LJPEG frames too large for the image: more than " + std::to_string(limit_) +
                                 " samples to decode");
    }
}

namespace {

inline int32_t extend(int32_t v, int ssss) { return v >= (1 << (ssss - 1)) ? v : v - (1 << ssss) + 1; }

[[noreturn]] void fail_code() { throw std::runtime_error("Invalid Huffman code in LJPEG stream"); }

[[noreturn]] void fail_category(int ssss) {
    throw std::runtime_error("Invalid difference category in LJPEG stream: " + std::to_string(ssss));
}

// Near the end of the data, where fewer than 32 bits may be held: missing
// bits read as zeros, and extra bits that are not there give v = 0.
[[gnu::noinline]] int32_t decode_difference_tail(LjpegBitReader& br, const HuffmanTable& table) {
    if (br.bits() < 16) br.refill();
    const uint16_t entry = table.lookup[br.peek16()];
    const int length = entry >> 8;
    if (length == 0) fail_code();
    br.consume(length);
    const int ssss = entry & 0xFF;
    if (ssss == 0) return 0;
    if (ssss >= 16) {
        if (ssss == 16) return 32768;
        fail_category(ssss);
    }
    if (br.bits() < ssss) {
        br.refill();
        if (br.bits() < ssss) return 1 - (1 << ssss);
    }
    return extend(static_cast<int32_t>(br.take(ssss)), ssss);
}

// Reads one difference (T.81 H.1.2.2: a Huffman-coded magnitude category
// SSSS, then SSSS extra bits) with the bit state in local variables, which
// stay in registers as long as their address is never taken; the reader
// itself is synchronised only around its slow paths. With at least 32 bits
// held, the code (<= 16 bits) and its extra bits (<= 15) are both present:
// a small table covers the common short codes in one lookup, the full
// 16-bit table the rest.
[[gnu::always_inline]] inline int32_t next_difference(BitState& s, const uint8_t*& limit, LjpegBitReader& reader,
                                                      const HuffmanTable& table) {
    if (s.bits < 32 && !refill_fast(s, limit)) [[unlikely]] {
        reader.set_state(s);
        reader.refill_slow();
        s = reader.state();
        limit = reader.fast_limit();
    }
    if (s.bits < 32) [[unlikely]] {
        reader.set_state(s);
        const int32_t d = decode_difference_tail(reader, table);
        s = reader.state();
        limit = reader.fast_limit();
        return d;
    }
    const int32_t fast = table.fast[peek_bits(s, HuffmanTable::kFastBits)];
    // Bits used 1..kFastBits in the low byte: a whole code with its extra bits.
    if (static_cast<uint8_t>(fast - 1) < HuffmanTable::kCodeOnly - 1) [[likely]] {
        skip_bits(s, fast & 0xFF);
        return fast >> 8;
    }
    if (fast != 0) {
        // A short code whose extra bits run past the small table's reach.
        skip_bits(s, fast & 0x7F);
        const int ssss = fast >> 8;
        const int32_t v = static_cast<int32_t>(peek_bits(s, ssss));
        skip_bits(s, ssss);
        return extend(v, ssss);
    }
    const uint16_t entry = table.lookup[peek_bits(s, 16)];
    const int length = entry >> 8;
    if (length == 0) [[unlikely]] fail_code();
    skip_bits(s, length);
    const int ssss = entry & 0xFF;
    if (ssss == 0) return 0;
    if (ssss >= 16) [[unlikely]] {
        if (ssss == 16) return 32768;
        fail_category(ssss);
    }
    const int32_t v = static_cast<int32_t>(peek_bits(s, ssss));
    skip_bits(s, ssss);
    return extend(v, ssss);
}

inline int32_t decode_difference(LjpegBitReader& reader, const HuffmanTable& table) {
    BitState s = reader.state();
    const uint8_t* limit = reader.fast_limit();
    const int32_t d = next_difference(s, limit, reader, table);
    reader.set_state(s);
    return d;
}

// Prediction from the left (a), above (b) and above-left (c) neighbours,
// T.81 Table H.1. Selection values outside 1..7 predict from the left.
template <int Predictor>
[[gnu::always_inline]] inline int32_t predict(int32_t a, int32_t b, int32_t c) {
    if constexpr (Predictor == 2) return b;
    else if constexpr (Predictor == 3) return c;
    else if constexpr (Predictor == 4) return a + b - c;
    else if constexpr (Predictor == 5) return a + ((b - c) >> 1);
    else if constexpr (Predictor == 6) return b + ((a - c) >> 1);
    else if constexpr (Predictor == 7) return (a + b) >> 1;
    else return a;
}

class ScanDecoder {
public:
    ScanDecoder(const LjpegStream& s, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                const RowDestination& destination)
        : s_(s),
          region_{std::min<uint32_t>(region.rows, static_cast<uint32_t>(s.height)),
                  std::min<uint32_t>(region.cols, static_cast<uint32_t>(s.width)),
                  std::min<uint32_t>(region.components, static_cast<uint32_t>(s.components))},
          budget_(budget),
          sink_(sink),
          destination_(destination),
          br_(s.coded, s.end),
          nc_(s.components),
          stride_(static_cast<size_t>(s.width) * static_cast<size_t>(s.components)),
          mask_(static_cast<int32_t>((1u << s.precision) - 1)),
          initial_(int32_t{1} << (s.precision - s.point_transform - 1)),
          interval_(s.restart_interval),
          left_(s.restart_interval) {}

    void run();

private:
    using RowFn = void (ScanDecoder::*)(uint16_t*, const uint16_t*, int, int);

    const HuffmanTable& table(int c) const { return *s_.table_of_component[static_cast<size_t>(c)]; }

    // A restart interval has ended: continue after its RSTn marker.
    bool restart_due() {
        if (interval_ == 0 || left_ != 0) return false;
        br_.restart();
        left_ = interval_;
        return true;
    }

    int32_t diff(int c) { return decode_difference(br_, table(c)); }

    void decode_first_row(uint16_t* cur, int x0, int x1, bool interval_start);
    template <int Predictor, int NC>
    void decode_row(uint16_t* cur, const uint16_t* prev, int x0, int x1);
    void decode_row_partial(uint16_t* cur, const uint16_t* prev, int x0, int x1);
    void skip_pixels(uint64_t n);
    void check_starved(int from_component, bool next_pixel);
    RowFn row_function() const;

    const LjpegStream& s_;
    const LjpegRegion region_;
    DecodeBudget& budget_;
    const RowSink& sink_;
    const RowDestination destination_;
    LjpegBitReader br_;
    const int nc_;
    const size_t stride_;
    const int32_t mask_;
    const int32_t initial_;
    const uint64_t interval_;
    uint64_t left_;
};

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
void ScanDecoder::decode_row(uint16_t* cur, const uint16_t* prev, int x0, int x1) {
    constexpr int nc = NC;
    const HuffmanTable* tables[4] = {s_.table_of_component[0], s_.table_of_component[1], s_.table_of_component[2],
                                     s_.table_of_component[3]};
    const int32_t mask = mask_;
    BitState bits = br_.state();
    const uint8_t* limit = br_.fast_limit();
    int x = x0;
    if (x == 0 && x < x1) {
        for (int c = 0; c < nc; ++c) {
            cur[c] = static_cast<uint16_t>((prev[c] + next_difference(bits, limit, br_, *tables[c])) & mask);
        }
        x = 1;
    }
    uint16_t* out = cur + static_cast<size_t>(x) * nc;
    const uint16_t* above = prev + static_cast<size_t>(x) * nc;
    for (; x < x1; ++x, out += nc, above += nc) {
        for (int c = 0; c < nc; ++c) {
            const int32_t pred = predict<Predictor>(out[c - nc], above[c], above[c - nc]);
            out[c] = static_cast<uint16_t>((pred + next_difference(bits, limit, br_, *tables[c])) & mask);
        }
    }
    br_.set_state(bits);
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
            int32_t pred;
            if (x == 0) {
                pred = prev[i + c];
            } else {
                const int32_t a = cur[i + c - nc_], b = prev[i + c], cc = prev[i + c - nc_];
                switch (s_.predictor) {
                    case 2: pred = predict<2>(a, b, cc); break;
                    case 3: pred = predict<3>(a, b, cc); break;
                    case 4: pred = predict<4>(a, b, cc); break;
                    case 5: pred = predict<5>(a, b, cc); break;
                    case 6: pred = predict<6>(a, b, cc); break;
                    case 7: pred = predict<7>(a, b, cc); break;
                    default: pred = predict<1>(a, b, cc); break;
                }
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
#define DNG_ROW_FN(P)                                           \
    switch (nc_) {                                              \
        case 1: return &ScanDecoder::decode_row<P, 1>;          \
        case 2: return &ScanDecoder::decode_row<P, 2>;          \
        case 3: return &ScanDecoder::decode_row<P, 3>;          \
        default: return &ScanDecoder::decode_row<P, 4>;         \
    }
    switch (s_.predictor) {
        case 2: DNG_ROW_FN(2)
        case 3: DNG_ROW_FN(3)
        case 4: DNG_ROW_FN(4)
        case 5: DNG_ROW_FN(5)
        case 6: DNG_ROW_FN(6)
        case 7: DNG_ROW_FN(7)
        default: DNG_ROW_FN(1)
    }
#undef DNG_ROW_FN
}

void ScanDecoder::run() {
    const int width = s_.width;
    const uint32_t height = static_cast<uint32_t>(s_.height);
    if (width == 0 || height == 0) return;

    // Reconstructed values are below 2^16 and are kept as they are; the
    // point transform's shift is applied to the copy handed to the sink.
    const bool in_place = destination_.first_row != nullptr && s_.point_transform == 0 &&
                          static_cast<int>(region_.components) == nc_;
    std::vector<uint16_t> rows(in_place ? 0 : stride_ * (s_.point_transform != 0 ? 3 : 2), 0);
    uint16_t* prev = rows.data();
    uint16_t* cur = prev + (in_place ? 0 : stride_);
    uint16_t* shifted = s_.point_transform != 0 ? cur + stride_ : nullptr;
    const RowFn decode_rest = row_function();
    const int cols = static_cast<int>(region_.cols);

    // Rows with samples the caller uses.
    for (uint32_t y = 0; y < region_.rows; ++y) {
        if (in_place) {
            cur = destination_.first_row + y * destination_.stride;
            prev = y == 0 ? cur : cur - destination_.stride;
        }
        bool first_row = y == 0;
        int x = 0;
        while (x < width) {
            bool interval_start = y == 0 && x == 0;
            if (restart_due()) {
                interval_start = true;
                first_row = true;
            }
            int x1 = width;
            if (interval_ != 0 && left_ < static_cast<uint64_t>(width - x)) x1 = x + static_cast<int>(left_);
            const int xc = std::clamp(cols, x, x1);
            if (x < xc) {
                if (first_row) {
                    decode_first_row(cur, x, xc, interval_start);
                } else {
                    (this->*decode_rest)(cur, prev, x, xc);
                }
            }
            if (xc < x1) skip_pixels(static_cast<uint64_t>(x1 - xc));
            budget_.spend(static_cast<uint64_t>(xc - x) * region_.components + 1);
            if (interval_ != 0) left_ -= static_cast<uint64_t>(x1 - x);
            x = x1;
        }
        if (in_place) continue;
        if (shifted) {
            for (size_t i = 0; i < stride_; ++i) shifted[i] = static_cast<uint16_t>(cur[i] << s_.point_transform);
            sink_(y, shifted);
        } else {
            sink_(y, cur);
        }
        std::swap(prev, cur);
    }

    // The remaining rows only have their codes read, pixel by pixel while
    // the data lasts; a starved stretch is skipped up to the next restart.
    uint64_t remaining = static_cast<uint64_t>(height - region_.rows) * static_cast<uint64_t>(width);
    while (remaining > 0) {
        restart_due();
        const uint64_t n = interval_ != 0 ? std::min(remaining, left_) : remaining;
        if (br_.starved()) {
            check_starved(0, false);
            if (interval_ == 0 || br_.at_end()) return;
        } else {
            skip_pixels(n);
        }
        remaining -= n;
        if (interval_ != 0) left_ -= n;
    }
}

}  // namespace

void decode_scan(const LjpegStream& stream, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                 const RowDestination& destination) {
    ScanDecoder(stream, region, budget, sink, destination).run();
}

}  // namespace dng
