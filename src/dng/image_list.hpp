// Every image a DNG file holds: the IFDs of the walk that describe pixels
// (a size and strip or tile offsets), each with what NewSubFileType says it
// is. The listing reads tags only, never pixels, and never fails on a tag it
// cannot read: that field is left at its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tiff/ifd_tree.hpp"
#include "tiff/tiff_reader.hpp"

namespace dng {

// NewSubFileType (TIFF 6.0 bits 0 and 2; DNG adds bit 3 depth map, bit 4
// enhanced image data and bit 16 for its alternative previews and semantic
// masks).
namespace subfile {
inline constexpr uint32_t kMain = 0;
inline constexpr uint32_t kReduced = 1;
inline constexpr uint32_t kTransparencyMask = 4;
inline constexpr uint32_t kReducedTransparencyMask = 5;
inline constexpr uint32_t kDepthMap = 8;
inline constexpr uint32_t kReducedDepthMap = 9;
inline constexpr uint32_t kEnhanced = 16;
inline constexpr uint32_t kAlternativePreview = 65537;
inline constexpr uint32_t kSemanticMask = 65540;
}  // namespace subfile

struct ImageEntry {
    std::string ifd;  // the walk's name: "IFD0", "SubIFD1" ...
    // "main", "reduced raw", "preview", "alternative preview", "transparency
    // mask", "preview transparency mask", "depth map", "preview depth map",
    // "enhanced", "semantic mask", or "other" for a value this list does not
    // know.
    std::string kind;
    uint32_t new_subfile_type = 0;  // 0 when absent
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits_per_sample = 0;             // first value; 0 when absent
    uint16_t samples_per_pixel = 1;           // TIFF's default when absent
    uint32_t compression = 1;                 // TIFF's default when absent
    uint16_t photometric_interpretation = 0;  // 0 when absent
    bool tiled = false;
    uint64_t chunks = 0;     // strips or tiles listed
    uint64_t byte_size = 0;  // sum of their byte counts
    // Semantic masks (DNG 1.6): SemanticName and SemanticInstanceID.
    std::optional<std::string> semantic_name;
    std::optional<std::string> semantic_instance_id;
    // PreviewColorSpace and PreviewDateTime of the image's IFD, else of IFD0.
    std::optional<uint32_t> preview_color_space;
    std::optional<std::string> preview_date_time;

    // A CFA or LinearRaw image.
    bool is_raw() const;
    // A rendered reduced image: NewSubFileType 1 or 65537 and not raw.
    bool is_preview() const;
    // Stored as one JPEG or JPEG XL stream (a single strip or tile).
    bool is_single_stream() const;
};

// The images of the walk's IFDs, in the walk's order.
std::vector<ImageEntry> list_images(const TiffReader& reader, const IfdTree& tree);

// The kind of an image of that NewSubFileType and photometric
// interpretation.
std::string image_kind(uint32_t new_subfile_type, bool raw);

}  // namespace dng
