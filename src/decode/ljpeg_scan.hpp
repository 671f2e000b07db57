// Entropy decoding and prediction of the scan of a lossless JPEG stream
// (T.81 Annex H), row by row.
#pragma once

#include <cstdint>
#include <functional>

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

void decode_scan(const LjpegStream& stream, const LjpegRegion& region, DecodeBudget& budget, const RowSink& sink,
                 const RowDestination& destination = {});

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
