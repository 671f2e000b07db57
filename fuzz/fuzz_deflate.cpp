// libFuzzer target: inflating a zlib stream to an exact size, input = the
// expected size (2 bytes, big-endian) then the stream.
//
// inflate_exact writes into a heap block of exactly the expected size, so
// the sanitizers catch any write past it. It must either fail or deliver
// exactly that many bytes, and agree with zlib used directly (one inflate
// call into a buffer a byte larger): a success gives zlib's bytes, and a
// stream that zlib inflates completely to exactly the size must succeed.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "decode/deflate.hpp"

namespace {

struct Reference {
    int code = Z_OK;
    std::vector<uint8_t> out;
};

// zlib alone: one call with all the input and room for one byte more.
Reference inflate_reference(const uint8_t* src, size_t src_bytes, size_t expected) {
    Reference r;
    r.out.assign(expected + 1, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = static_cast<uInt>(src_bytes);
    z.next_out = r.out.data();
    z.avail_out = static_cast<uInt>(r.out.size());
    r.code = inflate(&z, Z_FINISH);
    r.out.resize(r.out.size() - z.avail_out);
    inflateEnd(&z);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t expected = (size_t{data[0]} << 8) | data[1];
    const uint8_t* src = data + 2;
    const size_t src_bytes = size - 2;

    // Exactly `expected` bytes, so that a write past them is caught.
    std::unique_ptr<uint8_t[]> dst(new uint8_t[expected == 0 ? 1 : expected]);
    bool ok = true;
    try {
        dng::inflate_exact(src, src_bytes, dst.get(), expected);
    } catch (const std::runtime_error&) {
        ok = false;
    }

    const Reference ref = inflate_reference(src, src_bytes, expected);
    if (ref.code == Z_STREAM_END && ref.out.size() == expected && !ok) {
        std::fprintf(stderr, "zlib inflates %zu bytes, inflate_exact fails\n", expected);
        std::abort();
    }
    if (ok) {
        if (ref.code == Z_DATA_ERROR || ref.code == Z_NEED_DICT || ref.out.size() != expected) {
            std::fprintf(stderr, "inflate_exact succeeds; zlib gives %zu bytes of %zu (code %d)\n", ref.out.size(),
                         expected, ref.code);
            std::abort();
        }
        if (expected != 0 && std::memcmp(ref.out.data(), dst.get(), expected) != 0) {
            std::fprintf(stderr, "inflate_exact and zlib give different bytes\n");
            std::abort();
        }
    }
    return 0;
}
