// Description of the raw image IFD: size, sample format, tiling, colour
// filter array, levels, area and crop, opcode lists.
#include <algorithm>

#include "dng/dng_parser.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

// SHORT and LONG values as doubles; any other type as RATIONAL.
std::vector<double> read_crop_values(const TiffReader& reader, const TiffEntry& e) {
    // Integers must not go through the RATIONAL reader, since a RATIONAL is a pair of numerator
    // and denominator. Either way the caller gets doubles, which hold any 32-bit integer exactly.
    if (e.type == kShort || e.type == kLong) {
        const std::vector<uint32_t> v = read_uint_array_by_type(reader, e);
        return std::vector<double>(v.begin(), v.end());
    }
    return read_rational_array(reader, e);
}

}  // namespace

// Runs after read_main_metadata, and its steps build on each other: size and crop fields must be
// filled before the window is worked out, and the window before the pixels are decoded. An absent
// tag leaves its field at its earlier value, while a read that throws ends the parse.
void DngParser::read_raw_ifd(const TiffIfd& ifd) {
    if (const TiffEntry* e = find_entry(ifd, tag::kImageWidth)) image.width = read_uint_by_type(reader, *e);
    if (const TiffEntry* e = find_entry(ifd, tag::kImageLength)) image.height = read_uint_by_type(reader, *e);
    if (const TiffEntry* e = find_entry(ifd, tag::kBitsPerSample)) image.bits_per_sample = read_u16(reader, *e);
    if (const TiffEntry* e = find_entry(ifd, tag::kSamplesPerPixel)) image.samples_per_pixel = read_u16(reader, *e);
    if (const TiffEntry* e = find_entry(ifd, tag::kCompression)) image.compression = read_u16(reader, *e);
    if (const TiffEntry* e = find_entry(ifd, tag::kPhotometricInterpretation))
        image.photometric_interpretation = read_u16(reader, *e);

    const TiffEntry* tile_width = find_entry(ifd, tag::kTileWidth);
    const TiffEntry* tile_length = find_entry(ifd, tag::kTileLength);
    // Both dimensions are needed: with only one of the two tags, is_tiled stays as it was and
    // neither size is stored.
    if (tile_width && tile_length) {
        image.is_tiled = true;
        image.tile_width = read_uint_by_type(reader, *tile_width);
        image.tile_length = read_uint_by_type(reader, *tile_length);
    }

    if (image.photometric_interpretation == tag::kPhotometricCFA) read_cfa_info(ifd);
    read_levels(ifd);
    read_area_and_crop(ifd);
    read_opcode_lists(ifd);
    read_raw_orientation(ifd);
    read_render_tags(ifd, /*raw_ifd=*/true);

    // NoiseProfile of the raw IFD only when IFD0 gave none.
    if (!image.noise_profile.present) read_noise_profile(ifd);

    // A region reaching outside the image throws here, before any pixel is decoded: in an image
    // 100 rows high, top 90 with height 20 is refused because only 10 rows remain.
    image.window = resolve_window(image, options);
    decode_pixels(ifd);
}

void DngParser::read_cfa_info(const TiffIfd& ifd) {
    if (const TiffEntry* e = find_entry(ifd, tag::kCFARepeatPatternDim)) {
        const std::vector<uint16_t> v = read_u16_array(reader, *e);
        if (v.size() >= 2) {
            image.cfa_repeat_rows = v[0];
            image.cfa_repeat_cols = v[1];
        }
    }
    if (const TiffEntry* e = find_entry(ifd, tag::kCFAPattern)) image.cfa_pattern = read_bytes(reader, *e);
    if (const TiffEntry* e = find_entry(ifd, tag::kCFALayout)) image.cfa_layout = read_u16(reader, *e);
}

void DngParser::read_levels(const TiffIfd& ifd) {
    if (const TiffEntry* e = find_entry(ifd, tag::kBlackLevelRepeatDim)) {
        const std::vector<uint16_t> v = read_u16_array(reader, *e);
        if (v.size() >= 2) {
            image.black_level_repeat_rows = v[0];
            image.black_level_repeat_cols = v[1];
        }
    }
    if (const TiffEntry* e = find_entry(ifd, tag::kBlackLevel)) {
        // RATIONAL, SHORT and LONG are the types taken; an entry of another type leaves
        // black_level as it was instead of failing the parse.
        if (e->type == kRational) {
            image.black_level = read_rational_array(reader, *e);
        } else if (e->type == kShort || e->type == kLong) {
            const std::vector<uint32_t> v = read_uint_array_by_type(reader, *e);
            image.black_level.assign(v.begin(), v.end());
        }
    }
    if (const TiffEntry* e = find_entry(ifd, tag::kWhiteLevel)) {
        image.white_level_per_sample = read_uint_array_by_type(reader, *e);
        // The first sample's level doubles as the single white_level, so {16383, 15000, 16000}
        // gives 16383; an empty list leaves it alone.
        if (!image.white_level_per_sample.empty()) image.white_level = image.white_level_per_sample.front();
    }
    if (const TiffEntry* e = find_entry(ifd, tag::kLinearizationTable))
        image.linearization_table = read_u16_array(reader, *e);
}

void DngParser::read_area_and_crop(const TiffIfd& ifd) {
    if (const TiffEntry* e = find_entry(ifd, tag::kActiveArea)) {
        const std::vector<uint32_t> v = read_uint_array_by_type(reader, *e);
        // With fewer than four values the flag is not set, and active_area() then uses the whole
        // image. The order is top, left, bottom, right, so {10, 20, 110, 220} is 100 rows by 200
        // columns.
        if (v.size() >= 4) {
            std::copy_n(v.begin(), 4, image.active_area.begin());
            image.has_active_area = true;
        }
    }
    if (const TiffEntry* e = find_entry(ifd, tag::kDefaultCropOrigin)) {
        const std::vector<double> v = read_crop_values(reader, *e);
        // Kept as x then y, the reverse of the row-first active_area: default_crop() takes index 1
        // for rows and index 0 for columns.
        if (v.size() >= 2) image.default_crop_origin = {v[0], v[1]};
    }
    if (const TiffEntry* e = find_entry(ifd, tag::kDefaultCropSize)) {
        const std::vector<double> v = read_crop_values(reader, *e);
        if (v.size() >= 2) image.default_crop_size = {v[0], v[1]};
    }
}

// The lists are stored as undecoded bytes; their contents are neither checked nor applied in this
// step.
void DngParser::read_opcode_lists(const TiffIfd& ifd) {
    if (const TiffEntry* e = find_entry(ifd, tag::kOpcodeList1)) image.opcode_list_1 = read_bytes(reader, *e);
    if (const TiffEntry* e = find_entry(ifd, tag::kOpcodeList2)) image.opcode_list_2 = read_bytes(reader, *e);
    if (const TiffEntry* e = find_entry(ifd, tag::kOpcodeList3)) image.opcode_list_3 = read_bytes(reader, *e);
}

}  // namespace dng
