// Choice of the raw image among the SubIFDs of IFD0.
#include <stdexcept>

#include "dng/dng_parser.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

bool is_raw_photometric(uint16_t value) { return value == tag::kPhotometricCFA || value == tag::kPhotometricLinearRaw; }

// A CFA or LinearRaw image; `main` asks for a main image (NewSubFileType
// absent or 0), else any.
bool holds_raw(const TiffReader& reader, const TiffIfd& ifd, bool main) {
    const TiffEntry* photometric = find_entry(ifd, tag::kPhotometricInterpretation);
    if (!photometric) return false;
    const TiffEntry* subfile = find_entry(ifd, tag::kNewSubFileType);
    if (!is_raw_photometric(read_u16(reader, *photometric))) return false;
    return !main || !subfile || read_u32(reader, *subfile) == 0;
}

}  // namespace

const TiffIfd& DngParser::select_raw_ifd(const TiffIfd& ifd0, const std::vector<TiffIfd>& sub_ifds) const {
    for (const TiffIfd& ifd : sub_ifds) {
        if (holds_raw(reader, ifd, true)) return ifd;
    }
    // ifd0 lives in parse() for the whole parse: returning it by reference is safe.
    if (options.raw_in_ifd0 && holds_raw(reader, ifd0, true))
        return ifd0;  // NOLINT(bugprone-return-const-ref-from-parameter)
    // Any CFA or LinearRaw image, e.g. a reduced-resolution one.
    for (const TiffIfd& ifd : sub_ifds) {
        if (holds_raw(reader, ifd, false)) return ifd;
    }
    if (options.raw_in_ifd0 && holds_raw(reader, ifd0, false))
        return ifd0;  // NOLINT(bugprone-return-const-ref-from-parameter)
    throw std::runtime_error(options.raw_in_ifd0 ? "No CFA or LinearRaw image found in IFD0 or its SubIFDs"
                                                 : "No CFA or LinearRaw IFD found in DNG SubIFDs");
}

}  // namespace dng
