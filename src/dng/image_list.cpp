/*
 * Turns the IFDs of a walked TIFF tree into a flat list of image descriptions. The entry point
 * keeps the IFDs that hold an image, and a helper fills one entry for each from its tags. Tag
 * reads go through one wrapper that turns a missing or unreadable tag into an empty optional, so
 * each field picks its own fallback. The entry's predicates work on fields already filled in,
 * which makes the order of assignment matter: subfile type and photometric interpretation come
 * before the kind and the preview tags.
 */
#include "dng/image_list.hpp"

#include <exception>

#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

// DNG tags of the listing that the raw parse does not read.
namespace list_tag {
constexpr uint16_t kPreviewColorSpace = 50970;
constexpr uint16_t kPreviewDateTime = 50971;
constexpr uint16_t kSemanticName = 52526;
constexpr uint16_t kSemanticInstanceID = 52527;
}  // namespace list_tag

// The value `read` gives for the IFD's `tag`, or nothing when the tag is
// absent or cannot be read.
template <typename Read>
auto optional_value(const TiffIfd& ifd, uint16_t tag, Read read) -> std::optional<decltype(read(TiffEntry{}))> {
    const TiffEntry* e = find_entry(ifd, tag);
    if (!e) return std::nullopt;
    try {
        // Only exceptions derived from std::exception become an empty result; anything else thrown
        // by `read` passes through to the caller.
        return read(*e);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An IFD that describes pixels: a size and a strip or tile table.
bool holds_image(const TiffIfd& ifd) {
    // Offsets without byte counts, or the reverse, do not make a table. Only presence is tested
    // here, so an IFD whose width cannot be read is still listed, with width 0.
    const bool strips = find_entry(ifd, tag::kStripOffsets) && find_entry(ifd, tag::kStripByteCounts);
    const bool tiles = find_entry(ifd, tag::kTileOffsets) && find_entry(ifd, tag::kTileByteCounts);
    return find_entry(ifd, tag::kImageWidth) && find_entry(ifd, tag::kImageLength) && (strips || tiles);
}

ImageEntry describe(const TiffReader& reader, const IfdNode& node, const TiffIfd& ifd0) {
    const TiffIfd& ifd = node.ifd;
    const auto uint_of = [&](const TiffEntry& e) { return read_uint_by_type(reader, e); };
    const auto u16_of = [&](const TiffEntry& e) { return read_u16(reader, e); };
    const auto string_of = [&](const TiffEntry& e) { return read_string(reader, e); };

    ImageEntry image;
    image.ifd = node.name;
    // An absent or unreadable value becomes 0, which image_kind names "main".
    image.new_subfile_type = optional_value(ifd, tag::kNewSubFileType, uint_of).value_or(0);
    image.width = optional_value(ifd, tag::kImageWidth, uint_of).value_or(0);
    image.height = optional_value(ifd, tag::kImageLength, uint_of).value_or(0);
    image.bits_per_sample = optional_value(ifd, tag::kBitsPerSample, u16_of).value_or(0);
    image.samples_per_pixel = optional_value(ifd, tag::kSamplesPerPixel, u16_of).value_or(1);
    image.compression = optional_value(ifd, tag::kCompression, uint_of).value_or(1);
    image.photometric_interpretation = optional_value(ifd, tag::kPhotometricInterpretation, u16_of).value_or(0);

    // Where an IFD has both tables, the tile table wins and the strip counts are ignored.
    image.tiled = find_entry(ifd, tag::kTileOffsets) && find_entry(ifd, tag::kTileByteCounts);
    const uint16_t counts_tag = image.tiled ? tag::kTileByteCounts : tag::kStripByteCounts;
    const auto counts =
        optional_value(ifd, counts_tag, [&](const TiffEntry& e) { return read_uint_array_by_type(reader, e); });
    // Without readable counts both totals stay 0, and is_single_stream() is then false whatever
    // the compression.
    if (counts) {
        image.chunks = counts->size();
        // The sum is 64 bits wide, so two counts of 4294967295 add up to 8589934590 without
        // wrapping.
        for (const uint32_t count : *counts) image.byte_size += count;
    }

    image.semantic_name = optional_value(ifd, list_tag::kSemanticName, string_of);
    image.semantic_instance_id = optional_value(ifd, list_tag::kSemanticInstanceID, string_of);
    // is_raw() reads the photometric interpretation set above. With subfile type 1, a CFA image
    // becomes "reduced raw" and skips the preview tags below; an image that is not raw becomes
    // "preview" and reads them.
    image.kind = image_kind(image.new_subfile_type, image.is_raw());
    if (image.is_preview()) {
        image.preview_color_space = optional_value(ifd, list_tag::kPreviewColorSpace, uint_of);
        // IFD0 is also asked when the image's own tag is present but unreadable. For IFD0 itself
        // this repeats the same lookup.
        if (!image.preview_color_space) {
            image.preview_color_space = optional_value(ifd0, list_tag::kPreviewColorSpace, uint_of);
        }
        image.preview_date_time = optional_value(ifd, list_tag::kPreviewDateTime, string_of);
        if (!image.preview_date_time)
            image.preview_date_time = optional_value(ifd0, list_tag::kPreviewDateTime, string_of);
    }
    return image;
}

}  // namespace

bool ImageEntry::is_raw() const {
    return photometric_interpretation == tag::kPhotometricCFA ||
           photometric_interpretation == tag::kPhotometricLinearRaw;
}

bool ImageEntry::is_preview() const {
    return !is_raw() && (new_subfile_type == subfile::kReduced || new_subfile_type == subfile::kAlternativePreview);
}

bool ImageEntry::is_single_stream() const {
    constexpr uint32_t kJpeg = 7;  // DCT streams in previews
    constexpr uint32_t kLossyJpeg = 34892;
    constexpr uint32_t kJpegXl = 52546;
    // `chunks` counts the entries of the byte count table, so an image cut into two JPEG tiles is
    // not a single stream.
    return chunks == 1 && (compression == kJpeg || compression == kLossyJpeg || compression == kJpegXl);
}

std::string image_kind(uint32_t new_subfile_type, bool raw) {
    // The whole value is compared, not its separate bits: 17 (bits 0 and 4) gives "other". `raw`
    // changes the answer for kReduced alone.
    switch (new_subfile_type) {
        case subfile::kMain: return "main";
        case subfile::kReduced: return raw ? "reduced raw" : "preview";
        case subfile::kAlternativePreview: return "alternative preview";
        case subfile::kTransparencyMask: return "transparency mask";
        case subfile::kReducedTransparencyMask: return "preview transparency mask";
        case subfile::kDepthMap: return "depth map";
        case subfile::kReducedDepthMap: return "preview depth map";
        case subfile::kEnhanced: return "enhanced";
        case subfile::kSemanticMask: return "semantic mask";
        default: return "other";
    }
}

std::vector<ImageEntry> list_images(const TiffReader& reader, const IfdTree& tree) {
    std::vector<ImageEntry> images;
    const TiffIfd no_ifd0;
    const TiffIfd& ifd0 = tree.ifds.empty() || tree.ifds.front().name != "IFD0" ? no_ifd0 : tree.ifds.front().ifd;
    for (const IfdNode& node : tree.ifds) {
        if (holds_image(node.ifd)) images.push_back(describe(reader, node, ifd0));
    }
    return images;
}

}  // namespace dng
