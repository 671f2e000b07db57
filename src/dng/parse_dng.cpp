#include "dng/parse_dng.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "dng/dng_parser.hpp"
#include "dng/tags.hpp"
#include "tiff/tiff_reader.hpp"

namespace dng {

DngImage parse_dng(const std::string& path) {
    const TiffReader reader(path);
    const TiffIfd ifd0 = reader.read_ifd(reader.read_u32_at(4));

    std::vector<TiffIfd> sub_ifds;
    if (const TiffEntry* e = find_entry(ifd0, tag::kSubIFDs)) {
        const std::vector<uint32_t> offsets = read_u32_array(reader, *e);
        sub_ifds.reserve(offsets.size());
        for (uint32_t off : offsets) sub_ifds.push_back(reader.read_ifd(off));
    }

    DngParser parser{reader};
    parser.read_main_metadata(ifd0);
    const TiffIfd& raw_ifd = parser.select_raw_ifd(sub_ifds);
    parser.read_raw_ifd(raw_ifd);
    return std::move(parser.image);
}

}  // namespace dng
