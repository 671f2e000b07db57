// The context of one parse: the open file and the record being filled. Its
// operations read the file through `reader` and write into `image` only.
#pragma once

#include <vector>

#include "dng/dng_image.hpp"
#include "tiff/tiff_reader.hpp"

namespace dng {

struct DngParser {
    const TiffReader& reader;
    SampleAllocator& allocator;  // gives `image.raw` its storage
    DngImage image{};

    // IFD0 and its Exif IFD: colour calibration, exposure, identity.
    void read_main_metadata(const TiffIfd& ifd0);
    void read_color_matrices(const TiffIfd& ifd0);
    void read_identity_strings(const TiffIfd& ifd0);

    // The first pair of the IFD's NoiseProfile, when it has at least two
    // values; later entries of the tag are not tried.
    void read_noise_profile(const TiffIfd& ifd);

    // The full-resolution CFA or LinearRaw SubIFD, else the first of either.
    const TiffIfd& select_raw_ifd(const std::vector<TiffIfd>& sub_ifds) const;

    // The raw image's description, then its pixels.
    void read_raw_ifd(const TiffIfd& ifd);
    void read_cfa_info(const TiffIfd& ifd);
    void read_levels(const TiffIfd& ifd);
    void read_area_and_crop(const TiffIfd& ifd);
    void read_opcode_lists(const TiffIfd& ifd);

    // Pixel decoders, chosen by `image.compression`. Each sizes `image.raw`
    // through `allocator` before it writes a sample.
    void decode_pixels(const TiffIfd& ifd);
    void decode_uncompressed(const TiffIfd& ifd);
    void decode_ljpeg_image(const TiffIfd& ifd);
};

}  // namespace dng
