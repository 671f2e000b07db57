// The decoder of one lossless JPEG scan, row by row. Internal to the codec:
// decode_scan() and decode_scan_pair() are its users.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/cpu_features.hpp"
#include "decode/ljpeg_bit_reader.hpp"
#include "decode/ljpeg_scan.hpp"
#include "decode/ljpeg_stream.hpp"
#include "platform/intrinsics.hpp"

namespace dng {

class ScanDecoder {
public:
    ScanDecoder(const LjpegStream& s, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                const RowDestination& destination);

    // The whole scan: the region's rows, then the codes of the rest.
    void run();

    // Region rows from y_begin on, from the reader's present state, then the
    // codes of the rest. Used as well where a paired decode hands over.
    void run_from(uint32_t y_begin);

    // The region's rows of a restart interval whose marker is missing
    // (a segment without data): filled as a lost interval is.
    void fill();

    // Decodes region row y: its samples, restarts and budget included.
    void decode_region_row(uint32_t y);
    // Reads the codes of the rows below the region; from row y on, where
    // the rows before have been read already.
    void skip_rest();
    void skip_rest_from(uint32_t y);

    // For the paired loop, which works on two decoders' state at once.
    LjpegBitReader& reader() { return br_; }
    const HuffmanTable& table(int c) const { return *s_.table_of_component[static_cast<size_t>(c)]; }
    uint16_t* in_place_row(uint32_t y) const { return destination_.first_row + y * destination_.stride; }
    int32_t mask() const { return mask_; }
    bool in_place() const { return in_place_; }
    uint64_t row_cost() const { return static_cast<uint64_t>(region_.cols) * region_.components + 1; }

private:
    using RowFn = void (ScanDecoder::*)(uint16_t*, const uint16_t*, int, int);

    bool restart_due();
    int32_t diff(int c);
    void decode_first_row(uint16_t* cur, int x0, int x1, bool interval_start);
    template <int Predictor, int NC>
    DNG_ALWAYS_INLINE void decode_row(uint16_t* cur, const uint16_t* prev, int x0, int x1);
    template <int Predictor, int NC>
    void decode_row_baseline(uint16_t* cur, const uint16_t* prev, int x0, int x1);
    template <int Predictor, int NC>
    DNG_TARGET_BMI2 void decode_row_bmi2(uint16_t* cur, const uint16_t* prev, int x0, int x1);
    void decode_row_partial(uint16_t* cur, const uint16_t* prev, int x0, int x1);
    void skip_pixels(uint64_t n);
    void fill_pixels(uint16_t* cur, int x0, int x1) const;
    void check_starved(int from_component, bool next_pixel);
    uint16_t* scratch_rows();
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
    // The restart interval in pixels; 0 once the stream has shown that it has
    // no restart markers (see restart_due).
    uint64_t interval_;
    uint64_t left_;
    bool restarted_ = false;  // an RSTn has been met
    bool ended_ = false;      // no RSTn follows: the rest is one interval
    uint64_t index_ = 0;      // the restart interval being decoded, from 0
    // In an interval whose marker is missing; lost_ more follow it, and the
    // interval after them starts past resume_ (its RSTn).
    bool filling_ = false;
    uint32_t lost_ = 0;
    const uint8_t* resume_ = nullptr;
    // Columns decoded in the region's rows: the region's, or the whole row
    // where the region covers at least half of it and no restart interval
    // cuts the rows (the row loop is then faster than reading the codes of
    // the rest one by one; the samples past the region are computed and
    // dropped).
    const int decoded_cols_;
    // Reconstructed values are below 2^16 and are kept as they are; the
    // point transform's shift is applied to the copy handed to the sink.
    const bool in_place_;
    std::vector<uint16_t> rows_;  // previous, current (and shifted) row when not in place
    uint16_t* prev_ = nullptr;
    uint16_t* cur_ = nullptr;
    uint16_t* shifted_ = nullptr;
    RowFn decode_rest_;
};

}  // namespace dng
