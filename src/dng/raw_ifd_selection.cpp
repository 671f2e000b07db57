// Choice of the raw image among the SubIFDs of IFD0.
#include <stdexcept>

#include "dng/dng_parser.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

bool is_raw_photometric(uint16_t value) { return value == tag::kPhotometricCFA || value == tag::kPhotometricLinearRaw; }

}  // namespace

const TiffIfd& DngParser::select_raw_ifd(const std::vector<TiffIfd>& sub_ifds) const {
    // First pass: a main image (NewSubFileType absent or 0).
    for (const TiffIfd& ifd : sub_ifds) {
        const TiffEntry* photometric = find_entry(ifd, tag::kPhotometricInterpretation);
        if (!photometric) continue;
        const TiffEntry* subfile = find_entry(ifd, tag::kNewSubFileType);
        if (!is_raw_photometric(read_u16(reader, *photometric))) continue;
        if (!subfile || read_u32(reader, *subfile) == 0) return ifd;
    }
    // Second pass: any CFA or LinearRaw image, e.g. a reduced-resolution one.
    for (const TiffIfd& ifd : sub_ifds) {
        const TiffEntry* photometric = find_entry(ifd, tag::kPhotometricInterpretation);
        if (photometric && is_raw_photometric(read_u16(reader, *photometric))) return ifd;
    }
    throw std::runtime_error("No CFA or LinearRaw IFD found in DNG SubIFDs");
}

}  // namespace dng
