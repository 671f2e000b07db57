/*
 * Turns the tags of an IFD that describe its samples into one checked SampleEncoding, or throws
 * std::runtime_error naming the value it refuses. Absent tags take defaults first, then the sample
 * format selects which widths and predictors are accepted. Widths are checked only where the
 * compression leaves the samples as tagged. The row decoder for stored chunks relies on these
 * checks, since it branches on width and predictor without testing them again.
 */
#include "dng/sample_encoding.hpp"

#include <stdexcept>
#include <string>

#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

constexpr uint16_t kSampleFormatUnsigned = 1;
constexpr uint16_t kSampleFormatFloat = 3;

// An entry without values counts as absent.
uint16_t read_u16_or(const TiffReader& reader, const TiffIfd& ifd, uint16_t tag_number, uint16_t absent) {
    const TiffEntry* e = find_entry(ifd, tag_number);
    return e && e->count != 0 ? read_u16(reader, *e) : absent;
}

// Compressions whose chunks hold the samples as BitsPerSample and Predictor
// describe them. A JPEG or JPEG XL stream carries its own precision and
// prediction, and the Predictor tag belongs to Deflate (and LZW) alone: as
// libtiff does, a tag that does not apply to the compression is ignored.
bool samples_stored_as_tagged(uint32_t compression) {
    return compression == compression_code::kNone || predictor_applies(compression);
}

}  // namespace

unsigned SampleEncoding::predictor_step() const {
    switch (predictor) {
        case predictor::kHorizontalX2:
        case predictor::kFloatingPointX2: return 2;
        case predictor::kHorizontalX4:
        case predictor::kFloatingPointX4: return 4;
        // Also covers no predictor, so the step is never 0 and can be used as a divisor of the
        // chunk width.
        default: return 1;
    }
}

bool SampleEncoding::horizontal_predictor() const {
    return predictor == predictor::kHorizontal || predictor == predictor::kHorizontalX2 ||
           predictor == predictor::kHorizontalX4;
}

bool SampleEncoding::floating_point_predictor() const {
    return predictor == predictor::kFloatingPoint || predictor == predictor::kFloatingPointX2 ||
           predictor == predictor::kFloatingPointX4;
}

bool predictor_applies(uint32_t compression) {
    return compression == compression_code::kDeflate || compression == compression_code::kAdobeDeflate;
}

SampleEncoding read_sample_encoding(const TiffReader& reader, const TiffIfd& ifd, uint16_t bits_per_sample,
                                    uint32_t compression) {
    SampleEncoding enc;
    enc.bits = bits_per_sample;
    const uint16_t format = read_u16_or(reader, ifd, tag::kSampleFormat, kSampleFormatUnsigned);
    // Otherwise the field keeps kNone, so a stray Predictor of 3 on an uncompressed 16-bit integer
    // image passes the checks below.
    if (predictor_applies(compression)) enc.predictor = read_u16_or(reader, ifd, tag::kPredictor, predictor::kNone);
    enc.row_interleave = read_u16_or(reader, ifd, tag::kRowInterleaveFactor, 1);
    enc.column_interleave = read_u16_or(reader, ifd, tag::kColumnInterleaveFactor, 1);
    // A factor of 0 is read as 1, which interleaved() reports as not interleaved.
    if (enc.row_interleave == 0) enc.row_interleave = 1;
    if (enc.column_interleave == 0) enc.column_interleave = 1;

    const bool stored = samples_stored_as_tagged(compression);
    if (format == kSampleFormatFloat) {
        enc.floating = true;
        // The float row decoder picks its conversion by bits / 8, giving 2, 3 or 4 bytes; its
        // default case takes 4 for granted.
        if (stored && enc.bits != 16 && enc.bits != 24 && enc.bits != 32) {
            throw std::runtime_error("Unsupported BitsPerSample for floating-point samples: " +
                                     std::to_string(enc.bits) + ". Only 16, 24 and 32 are supported.");
        }
        if (enc.predictor != predictor::kNone && !enc.floating_point_predictor()) {
            throw std::runtime_error("Unsupported Predictor for floating-point samples: " +
                                     std::to_string(enc.predictor));
        }
    } else if (format == kSampleFormatUnsigned) {
        // Integer samples are held in uint16_t, hence the upper limit.
        if (stored && (enc.bits == 0 || enc.bits > 16)) {
            throw std::runtime_error("Unsupported BitsPerSample: " + std::to_string(enc.bits) +
                                     ". Integer samples of 1 to 16 bits are supported.");
        }
        // The row decoder undoes differences only in its 8-bit and 16-bit branches. Packed 12-bit
        // samples with predictor 2 would come out as differences, so they are refused, as is a
        // floating-point predictor on integers.
        const bool predictable = enc.horizontal_predictor() && (enc.bits == 8 || enc.bits == 16);
        if (enc.predictor != predictor::kNone && !predictable) {
            throw std::runtime_error("Unsupported Predictor for " + std::to_string(enc.bits) +
                                     "-bit integer samples: " + std::to_string(enc.predictor));
        }
    } else {
        // Unlike the width checks, this applies to every compression, JPEG included.
        throw std::runtime_error("Unsupported SampleFormat: " + std::to_string(format) +
                                 ". Only unsigned integer (1) and floating point (3) are supported.");
    }
    return enc;
}

}  // namespace dng
