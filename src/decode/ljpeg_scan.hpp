// Entropy decoding and prediction of the scan of a lossless JPEG stream
// (T.81 Annex H), row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "decode/ljpeg_stream.hpp"

namespace dng {

// The part of a frame whose sample values the caller uses: rows [0, rows),
// columns [0, cols), components [0, components). Samples outside it are
// only read from the coded data (their codes still have to be consumed), and
// not at all once the data is exhausted, since nothing inside depends on
// them: a prediction uses only samples above and to the left.
struct LjpegRegion {
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t components = 0;
    // Rows above this one are not used either: where the scan is cut into
    // restart intervals (RestartSplitter), an interval that ends above it is
    // not decoded at all. Rows inside the region's intervals still are, for
    // the predictions.
    uint32_t first_row = 0;
    // Read the codes of the rows below the region to the end of the scan, as
    // a whole decode does (so that its budget and failures are those of the
    // whole scan); false: stop after the region's last row.
    bool read_rest = true;
};

// Caps the number of samples that have to be computed without coded data to
// back them, for streams whose frames are far larger than what they hold.
class DecodeBudget {
public:
    explicit DecodeBudget(uint64_t limit) : limit_(limit) {}
    void spend(uint64_t samples);
    uint64_t remaining() const { return limit_ - used_; }

private:
    uint64_t limit_;
    uint64_t used_ = 0;
};

// Receives frame row `row` (width * components samples, point transform
// applied) for every row inside the region; only the region's samples hold
// meaningful values.
using RowSink = std::function<void(uint32_t row, const uint16_t* samples)>;

// Where the region's rows can be decoded in place: row `fy` at
// first_row + fy * stride, its samples interleaved as in the frame. Used
// only when the region takes every component and the point transform is 0
// (the stored values are then the reconstructed ones that predictions
// read back); otherwise rows go to the sink.
struct RowDestination {
    uint16_t* first_row = nullptr;
    size_t stride = 0;
};

// Decodes the scan: the region's rows to the sink or in place, the codes of
// the rest only read. A scan that RestartSplitter cuts into more than one
// segment is decoded segment by segment (decode_segments), the cutting kept
// just ahead of the decoding so that the bytes searched are still in cache
// when they are decoded.
void decode_scan(const LjpegStream& stream, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                 const RowDestination& destination = {});

// decode_scan with one bit reader over the whole scan, restart markers
// included: the reference the split decode reproduces.
void decode_scan_whole(const LjpegStream& stream, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                       const RowDestination& destination = {});

// A restart interval of whole rows: frame rows [first_row, first_row + rows)
// coded from `coded` on. Such an interval starts with the prediction of a
// frame's first row and reads no sample before it, so it decodes on its own.
// A segment without coded data (null) is an interval whose RSTn is
// missing: the marker numbers after it place the next interval past it, and
// its samples are filled with the first prediction's value, 2^(P - Pt - 1).
struct LjpegSegment {
    uint32_t first_row = 0;
    uint32_t rows = 0;
    const uint8_t* coded = nullptr;
};

// Cuts a scan at its RSTn markers, one interval at a time, when its restart
// interval (DRI) is a whole number of rows. At an interval's end the
// decoder looks for the next marker past what it has read; it can never
// have read past a marker, so that is the first marker after the interval's
// start. When it is an RSTn the next interval starts after it (or, when its
// number says that markers are missing, after segments without data for
// the intervals they began); when it is not, or there is none, the interval
// goes on to the frame's last row.
class RestartSplitter {
public:
    explicit RestartSplitter(const LjpegStream& stream);

    // Whether the scan is cut at all: a restart interval of whole rows, in a
    // frame of more than one interval.
    bool splits() const { return rows_ != 0 && rows_ < height_; }
    // The number of segments when every interval ends at an RSTn; there are
    // fewer when one does not.
    size_t most_segments() const { return rows_ == 0 ? 0 : (height_ + rows_ - 1) / rows_; }
    // The next segment, searching the coded data up to the marker that ends
    // it; false after the last.
    bool next(LjpegSegment& segment);

private:
    const uint8_t* end_;
    const uint8_t* coded_;
    uint32_t height_ = 0;
    uint32_t rows_ = 0;
    uint32_t row_ = 0;
    uint32_t lost_ = 0;  // segments without data still to come
};

// Decodes `segments` (consecutive ones, from a RestartSplitter of `stream`):
// the rows of `region` they hold, to the sink (frame row numbers as in the
// whole frame) or in place at their rows of `destination`. Two neighbours of
// the same height decoded in place go through decode_scan_pair. Given that
// the segments before them decoded cleanly, the samples, budget spent and
// failure are those of decode_scan_whole.
void decode_segments(const LjpegStream& stream, std::span<const LjpegSegment> segments, const LjpegRegion& region,
                     DecodeBudget& budget, const RowSink& sink, const RowDestination& destination);

// Whether decode_scan_pair can take the two scans: the same frame size,
// component count, precision and predictor, no point transform and no
// restart interval.
bool can_decode_together(const LjpegStream& a, const LjpegStream& b);

// Decodes two frames in place, each into its destination: rows [0, rows)
// with every column and component, the rest of each frame only read. The
// two scans are interleaved in one loop so that their dependent chains of
// table lookups overlap in the processor. The samples written, the budget
// spent and the failure reported are those of decode_scan(a) followed by
// decode_scan(b) with those regions: a failure of b is reported only when a
// decodes cleanly. The destinations must not overlap.
void decode_scan_pair(const LjpegStream& a, const RowDestination& a_destination, const LjpegStream& b,
                      const RowDestination& b_destination, uint32_t rows, DecodeBudget& budget);

}  // namespace dng
