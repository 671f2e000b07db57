// The context of one parse: the open file and the record being filled. Its
// operations read the file through `reader` and write into `image` only.
#pragma once

#include <vector>

#include "dng/dng_image.hpp"
#include "dng/read_options.hpp"
#include "dng/sample_encoding.hpp"
#include "tiff/tiff_reader.hpp"

namespace dng {

struct DngParser {
    const TiffReader& reader;
    SampleAllocator& allocator;  // gives `image.raw` its storage
    const ReadOptions& options;
    DngImage image{};

    // IFD0 and its Exif IFD: colour calibration, exposure, identity.
    void read_main_metadata(const TiffIfd& ifd0);
    void read_color_matrices(const TiffIfd& ifd0);
    void read_identity_strings(const TiffIfd& ifd0);
    // ReadOptions::extra_metadata's tags of IFD0; a tag that cannot be read
    // keeps its default.
    void read_extra_metadata(const TiffIfd& ifd0);
    // Orientation of the raw IFD when IFD0 gave none (extra_metadata only).
    void read_raw_orientation(const TiffIfd& ifd);
    // The profile and rendering tags of IFD0 or of the raw IFD
    // (extra_metadata only; render_tags.cpp).
    void read_render_tags(const TiffIfd& ifd, bool raw_ifd);

    // The first pair of the IFD's NoiseProfile, when it has at least two
    // values; later entries of the tag are not tried.
    void read_noise_profile(const TiffIfd& ifd);

    // The full-resolution CFA or LinearRaw SubIFD, else (when the options
    // allow it) IFD0's full-resolution one, else the first CFA or LinearRaw
    // SubIFD, else IFD0's reduced-resolution one.
    // Never null: throws when no IFD qualifies.
    const TiffIfd* select_raw_ifd(const TiffIfd& ifd0, const std::vector<TiffIfd>& sub_ifds) const;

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
    // Uncompressed or Deflate chunks of any sample encoding, into samples of
    // type Sample (uint16_t or float).
    template <typename Sample>
    void decode_stored_chunks(const TiffIfd& ifd, const SampleEncoding& enc, bool deflate);
    // GoPro's VC-5 chunks (Compression 9), one bitstream each.
    void decode_vc5_image(const TiffIfd& ifd);
    // Chunks decoded by options.external.
    void decode_external_image(const TiffIfd& ifd, ExternalCodec codec);
    // Whether the first chunk of a Compression 7 image is a DCT-based JPEG
    // stream rather than a lossless one.
    bool first_chunk_is_dct(const TiffIfd& ifd) const;
};

}  // namespace dng
