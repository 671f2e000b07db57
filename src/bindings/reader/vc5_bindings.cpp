/*
 * Decodes a VC-5 bitstream held in a Python bytes object in two passes: the first reads its info
 * to get the output size, the second writes the samples straight into a NumPy array allocated in
 * between. Both passes run without the GIL, the allocation with it.
 */
#include "bindings/reader/vc5_bindings.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "decode/vc5_decoder.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

py::array_t<uint16_t> decode_vc5(const py::bytes& data, unsigned levels_to_skip, unsigned output_bits,
                                 unsigned threads) {
    // A view, not a copy: bytes objects are immutable and the caller's reference outlives the
    // call, so `p` stays valid while the GIL is released.
    const std::string_view bytes(data);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    vc5::DecodeOptions options;
    options.levels_to_skip = levels_to_skip;
    options.output_bits = output_bits;
    options.threads = threads;
    // Samples are stored as uint16, which holds at most 16 bits.
    if (output_bits < 1 || output_bits > 16) throw py::value_error("output_bits must be 1 to 16");
    if (threads < 1) throw py::value_error("threads must be at least 1");
    vc5::ImageSize size;
    {
        const py::gil_scoped_release release;
        size = vc5::decoded_size(vc5::read_info(p, bytes.size()), levels_to_skip);
    }
    py::array_t<uint16_t> out({size_t{size.height}, size_t{size.width}});
    uint16_t* samples = out.mutable_data();
    {
        const py::gil_scoped_release release;
        // The new array's rows follow one another without padding, so they lie size.width samples
        // apart.
        vc5::decode(p, bytes.size(), options, samples, size.width, size);
    }
    return out;
}

}  // namespace

void register_vc5(py::module_& m) {
    m.def("decode_vc5", &decode_vc5, py::arg("data"), py::kw_only(), py::arg("levels_to_skip") = 0,
          py::arg("output_bits") = 14, py::arg("threads") = 1,
          "Decode one VC-5 RAW bitstream (a Compression 9 tile) into its Bayer mosaic of linear samples of "
          "`output_bits` bits, uint16 (height, width); `levels_to_skip` wavelet levels left out give an image "
          "2**levels_to_skip times smaller each way. The GIL is released while it decodes.");
}

}  // namespace dng::bindings
