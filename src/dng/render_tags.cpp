// The profile and rendering tags of IFD0 (the camera profile of the main
// image) and of the raw IFD (DefaultScale, ProfileGainTableMap), read only
// for ReadOptions::extra_metadata. A tag that cannot be read is left out.
#include "dng/render_tags.hpp"

#include <bit>
#include <exception>
#include <span>

#include "dng/dng_parser.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

struct TagToRead {
    uint16_t code;
    const char* name;
    TagValueKind kind;
};

// Tags of IFD0 (DNG 1.2 - 1.7 camera profile tags and ColorimetricReference).
constexpr TagToRead kIfd0Tags[] = {
    {50879, "colorimetric_reference", TagValueKind::numbers},
    {50931, "camera_calibration_signature", TagValueKind::text},
    {50932, "profile_calibration_signature", TagValueKind::text},
    {50937, "profile_hue_sat_map_dims", TagValueKind::numbers},
    {50938, "profile_hue_sat_map_data_1", TagValueKind::numbers},
    {50939, "profile_hue_sat_map_data_2", TagValueKind::numbers},
    {50940, "profile_tone_curve", TagValueKind::numbers},
    {50981, "profile_look_table_dims", TagValueKind::numbers},
    {50982, "profile_look_table_data", TagValueKind::numbers},
    {51107, "profile_hue_sat_map_encoding", TagValueKind::numbers},
    {51108, "profile_look_table_encoding", TagValueKind::numbers},
    {51110, "default_black_render", TagValueKind::numbers},
    // DNG 1.6's third calibration illuminant.
    {52529, "calibration_illuminant_3", TagValueKind::numbers},
    {52530, "camera_calibration_3", TagValueKind::numbers},
    {52531, "color_matrix_3", TagValueKind::numbers},
    {52532, "forward_matrix_3", TagValueKind::numbers},
    {52537, "profile_hue_sat_map_data_3", TagValueKind::numbers},
    {52544, "profile_gain_table_map_2", TagValueKind::bytes},
};

// Tags of the raw IFD.
constexpr TagToRead kRawTags[] = {
    {50718, "default_scale", TagValueKind::numbers},
    {52525, "profile_gain_table_map", TagValueKind::bytes},
};

// Every value of a numeric entry as a double, by its declared type; an
// entry of another type gives no values.
std::vector<double> read_numbers(const TiffReader& reader, const TiffEntry& e) {
    const auto widen = [](const auto& values) { return std::vector<double>(values.begin(), values.end()); };
    switch (e.type) {
        case kByte: return widen(read_bytes(reader, e));
        case kShort: return widen(read_u16_array(reader, e));
        case kLong: return widen(read_u32_array(reader, e));
        case kRational: return read_rational_array(reader, e);
        case kSRational: return read_srational_array(reader, e);
        case kDouble: return read_f64_array(reader, e);
        case kFloat: {
            std::vector<double> out;
            for (const uint32_t bits : read_u32_array(reader, e)) out.push_back(std::bit_cast<float>(bits));
            return out;
        }
        case kSShort: {
            std::vector<double> out;
            for (const uint16_t v : read_u16_array(reader, e)) out.push_back(static_cast<int16_t>(v));
            return out;
        }
        case kSLong: {
            std::vector<double> out;
            for (const uint32_t v : read_u32_array(reader, e)) out.push_back(static_cast<int32_t>(v));
            return out;
        }
        default: return {};
    }
}

void read_tags(const TiffReader& reader, const TiffIfd& ifd, std::span<const TagToRead> wanted,
               std::vector<RenderTag>& out) {
    for (const TagToRead& t : wanted) {
        const TiffEntry* e = find_entry(ifd, t.code);
        if (!e) continue;
        RenderTag tag{t.name, t.kind, {}, {}, {}};
        try {
            switch (t.kind) {
                case TagValueKind::numbers: tag.numbers = read_numbers(reader, *e); break;
                case TagValueKind::bytes: tag.bytes = read_bytes(reader, *e); break;
                case TagValueKind::text: tag.text = read_string(reader, *e); break;
            }
        } catch (const std::exception&) {  // a malformed tag reads as absent
            continue;
        }
        out.push_back(std::move(tag));
    }
}

}  // namespace

void DngParser::read_render_tags(const TiffIfd& ifd, bool raw_ifd) {
    if (!options.extra_metadata) return;
    image.extra.little_endian = reader.little_endian;
    if (raw_ifd) {
        read_tags(reader, ifd, kRawTags, image.extra.render_tags);
    } else {
        read_tags(reader, ifd, kIfd0Tags, image.extra.render_tags);
    }
}

}  // namespace dng
