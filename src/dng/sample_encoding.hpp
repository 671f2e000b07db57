// How the raw image's samples are stored besides their compression: sample
// format and width, predictor, and DNG's row and column interleaving.
#pragma once

#include <cstdint>

#include "tiff/tiff_reader.hpp"

namespace dng {

// Predictor values (TIFF 6.0, TIFF Technical Note 3, DNG).
namespace predictor {
inline constexpr uint16_t kNone = 1;
inline constexpr uint16_t kHorizontal = 2;
inline constexpr uint16_t kFloatingPoint = 3;
inline constexpr uint16_t kHorizontalX2 = 34892;
inline constexpr uint16_t kHorizontalX4 = 34893;
inline constexpr uint16_t kFloatingPointX2 = 34894;
inline constexpr uint16_t kFloatingPointX4 = 34895;
}  // namespace predictor

struct SampleEncoding {
    bool floating = false;  // SampleFormat 3 (IEEE floating point)
    uint16_t bits = 0;      // BitsPerSample
    uint16_t predictor = predictor::kNone;
    uint32_t row_interleave = 1;     // RowInterleaveFactor; 1: rows in order
    uint32_t column_interleave = 1;  // ColumnInterleaveFactor

    bool interleaved() const { return row_interleave > 1 || column_interleave > 1; }
    // Pixels between a sample and the one it is predicted from: 1, 2 or 4.
    unsigned predictor_step() const;
    bool horizontal_predictor() const;
    bool floating_point_predictor() const;
};

// Compression codes of the raw IFD.
namespace compression_code {
inline constexpr uint32_t kNone = 1;
inline constexpr uint32_t kLosslessJpeg = 7;  // and, from some cameras, DCT streams
inline constexpr uint32_t kDeflate = 8;
inline constexpr uint32_t kVc5 = 9;  // GoPro
inline constexpr uint32_t kAdobeDeflate = 32946;
inline constexpr uint32_t kLossyJpeg = 34892;
inline constexpr uint32_t kJpegXl = 52546;
}  // namespace compression_code

// Whether the Predictor tag applies to chunks of this compression (Deflate).
bool predictor_applies(uint32_t compression);

// The raw IFD's SampleFormat, Predictor and interleave factors;
// BitsPerSample as the parse read it. Throws for values no decoder takes:
// sample formats other than unsigned integer and floating point, and, where
// the chunks hold the samples as stored (uncompressed or Deflate), integer
// samples wider than 16 bits, floating-point samples other than 16, 24 or
// 32 bits, and predictors that do not fit the samples. Predictor is read
// for Deflate only; other compressions ignore it, and JPEG streams carry
// their own precision.
SampleEncoding read_sample_encoding(const TiffReader& reader, const TiffIfd& ifd, uint16_t bits_per_sample,
                                    uint32_t compression);

}  // namespace dng
