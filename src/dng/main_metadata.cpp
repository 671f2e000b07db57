// Image-wide metadata of a DNG: IFD0 and the Exif IFD it points to.
#include <algorithm>
#include <array>
#include <exception>

#include "dng/dng_parser.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

// A 3x3 matrix stored as nine (S)RATIONALs, row by row. Fewer than nine
// values leave the destination untouched; extra values are ignored.
bool read_matrix(const TiffReader& reader, const TiffIfd& ifd, uint16_t tag, std::array<float, 9>& out) {
    const TiffEntry* e = find_entry(ifd, tag);
    if (!e) return false;
    // The entry's own type picks the reader: the bytes of -1/2 stored as SRATIONAL would come out
    // as 4294967295/2 if read as unsigned.
    const std::vector<double> v =
        e->type == kSRational ? read_srational_array(reader, *e) : read_rational_array(reader, *e);
    if (v.size() < 9) return false;
    for (size_t i = 0; i < 9; ++i) out[i] = static_cast<float>(v[i]);
    return true;
}

// A RATIONAL or SRATIONAL array as doubles.
std::vector<double> read_real_array(const TiffReader& reader, const TiffEntry& e) {
    return e.type == kSRational ? read_srational_array(reader, e) : read_rational_array(reader, e);
}

// Runs `read`, leaving its destination at its default when the tag cannot be
// read: the extra tags never fail a parse.
template <typename Read>
void tolerant(Read&& read) {
    try {
        // The callable should assign its destination only after the reading call has returned,
        // because a throw part-way is swallowed here and whatever was written by then stays.
        read();
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a malformed extra tag reads as absent
    }
}

// Returns 0 for a tag that is absent, unreadable or outside 1 to 8, which is the value
// read_raw_orientation takes as nothing found yet.
uint16_t read_orientation(const TiffReader& reader, const TiffIfd& ifd) {
    uint16_t value = 0;
    tolerant([&] {
        if (const TiffEntry* e = find_entry(ifd, tag::kOrientation)) {
            const uint32_t v = read_uint_by_type(reader, *e);
            // The range is tested on the 32-bit value before narrowing: 65537 would otherwise turn
            // into 1 and pass for a valid orientation.
            if (v >= 1 && v <= 8) value = static_cast<uint16_t>(v);
        }
    });
    return value;
}

}  // namespace

// Each tag gets a tolerant call of its own, so one malformed entry costs only its own field and
// the later ones are still read.
void DngParser::read_extra_metadata(const TiffIfd& ifd0) {
    ExtraMetadata& x = image.extra;
    x.orientation = read_orientation(reader, ifd0);
    tolerant([&] {
        // read_matrix writes the matrix only after the read has given nine values, so when it
        // throws, both the flag and the matrix keep their defaults.
        x.has_camera_calibration_1 = read_matrix(reader, ifd0, tag::kCameraCalibration1, x.camera_calibration_1);
    });
    tolerant([&] {
        x.has_camera_calibration_2 = read_matrix(reader, ifd0, tag::kCameraCalibration2, x.camera_calibration_2);
    });
    tolerant([&] {
        if (const TiffEntry* e = find_entry(ifd0, tag::kAnalogBalance)) x.analog_balance = read_real_array(reader, *e);
    });
    tolerant([&] {
        if (const TiffEntry* e = find_entry(ifd0, tag::kAsShotWhiteXY)) {
            std::vector<double> v = read_real_array(reader, *e);
            if (v.size() >= 2) x.as_shot_white_xy.assign(v.begin(), v.begin() + 2);
        }
    });
    tolerant([&] {
        if (const TiffEntry* e = find_entry(ifd0, tag::kBaselineExposureOffset))
            x.baseline_exposure_offset = e->type == kSRational ? read_srational(reader, *e) : read_rational(reader, *e);
    });
}

// Fallback for the raw IFD, run after read_main_metadata has tried IFD0: an orientation of 6 found
// there stays, while 0 lets this IFD supply one.
void DngParser::read_raw_orientation(const TiffIfd& ifd) {
    if (options.extra_metadata && image.extra.orientation == 0) image.extra.orientation = read_orientation(reader, ifd);
}

// These reads are not tolerant: a matrix that throws ends the parse, while an absent or short one
// only leaves its flag unset. The first colour matrix sets no flag, so its absence shows only in
// its unchanged contents.
void DngParser::read_color_matrices(const TiffIfd& ifd0) {
    read_matrix(reader, ifd0, tag::kColorMatrix1, image.color_matrix_1);
    if (read_matrix(reader, ifd0, tag::kColorMatrix2, image.color_matrix_2)) image.has_color_matrix_2 = true;
    if (read_matrix(reader, ifd0, tag::kForwardMatrix1, image.forward_matrix_1)) image.has_forward_matrix_1 = true;
    if (read_matrix(reader, ifd0, tag::kForwardMatrix2, image.forward_matrix_2)) image.has_forward_matrix_2 = true;
}

void DngParser::read_identity_strings(const TiffIfd& ifd0) {
    const std::pair<uint16_t, std::string*> fields[] = {
        {tag::kMake, &image.make},
        {tag::kModel, &image.model},
        {tag::kUniqueCameraModel, &image.unique_camera_model},
        {tag::kCameraSerialNumber, &image.serial_number},
    };
    for (const auto& [tag_number, field] : fields) {
        if (const TiffEntry* e = find_entry(ifd0, tag_number)) *field = read_string(reader, *e);
    }
}

// parse() calls this before read_raw_ifd, which relies on that order: the orientation and noise
// profile found here in IFD0 decide whether the raw IFD is asked for them.
void DngParser::read_main_metadata(const TiffIfd& ifd0) {
    read_color_matrices(ifd0);
    if (options.extra_metadata) read_extra_metadata(ifd0);
    read_render_tags(ifd0, /*raw_ifd=*/false);

    // Exposure data lives in the Exif IFD only; Exif tags in IFD0 are ignored.
    if (const TiffEntry* e = find_entry(ifd0, tag::kExifIFD)) {
        const TiffIfd exif = reader.read_ifd(read_u32(reader, *e));
        if (const TiffEntry* t = find_entry(exif, tag::kExposureTime)) image.exposure_time = read_rational(reader, *t);
        if (const TiffEntry* t = find_entry(exif, tag::kFNumber)) image.f_number = read_rational(reader, *t);
        if (const TiffEntry* t = find_entry(exif, tag::kISOSpeedRatings)) image.iso_speed = read_u16(reader, *t);
        if (const TiffEntry* t = find_entry(exif, tag::kFocalLength)) image.focal_length = read_rational(reader, *t);
    }

    read_identity_strings(ifd0);

    if (const TiffEntry* e = find_entry(ifd0, tag::kAsShotNeutral)) {
        if (e->type == kShort) {
            const std::vector<uint16_t> v = read_u16_array(reader, *e);
            image.as_shot_neutral.assign(v.begin(), v.end());
        } else {
            image.as_shot_neutral = read_rational_array(reader, *e);
        }
    }

    if (const TiffEntry* e = find_entry(ifd0, tag::kBaselineExposure)) {
        image.baseline_exposure = e->type == kSRational ? read_srational(reader, *e) : read_rational(reader, *e);
    }

    if (const TiffEntry* e = find_entry(ifd0, tag::kCalibrationIlluminant1))
        image.calibration_illuminant_1 = read_u16(reader, *e);
    if (const TiffEntry* e = find_entry(ifd0, tag::kCalibrationIlluminant2))
        image.calibration_illuminant_2 = read_u16(reader, *e);

    read_noise_profile(ifd0);

    if (const TiffEntry* e = find_entry(ifd0, tag::kDNGVersion)) {
        const std::vector<uint8_t> v = read_bytes(reader, *e);
        // A longer value is cut to four bytes, and a shorter one, say of two bytes, replaces only
        // the first two and leaves the others as they were.
        std::copy_n(v.begin(), std::min<size_t>(v.size(), 4), image.dng_version.begin());
    }
}

void DngParser::read_noise_profile(const TiffIfd& ifd) {
    const TiffEntry* e = find_entry(ifd, tag::kNoiseProfile);
    // Returning before present is set keeps the way open for the raw IFD, since read_raw_ifd calls
    // this again when present is still false.
    if (!e || e->count < 2) return;
    image.noise_profile.present = true;
    const std::vector<double> v = read_f64_array(reader, *e);
    // Only the first pair is kept: of six doubles, v[2] to v[5] go unused.
    image.noise_profile.slope = v[0];
    image.noise_profile.offset = v[1];
}

}  // namespace dng
