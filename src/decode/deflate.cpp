#include "decode/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>

namespace dng {
namespace {

// zlib counts the bytes it is given and may write in 32-bit fields
// (avail_in, avail_out), so larger buffers go to it in pieces of this size.
constexpr size_t kMaxPiece = UINT_MAX;

[[noreturn]] void fail_invalid(const z_stream& z, int code) {
    if (code == Z_MEM_ERROR) throw std::bad_alloc();
    // zlib leaves no message for a stream that names a preset dictionary.
    if (code == Z_NEED_DICT) throw std::runtime_error("Deflate data invalid: needs a preset dictionary");
    const std::string reason = z.msg != nullptr ? std::string(z.msg) : "zlib error " + std::to_string(code);
    throw std::runtime_error("Deflate data invalid: " + reason);
}

// A z_stream set up for inflating a zlib-wrapped stream, ended on
// destruction.
class Inflater {
public:
    Inflater() {
        z_.zalloc = Z_NULL;
        z_.zfree = Z_NULL;
        z_.opaque = Z_NULL;
        z_.next_in = Z_NULL;
        z_.avail_in = 0;
        const int code = inflateInit(&z_);
        if (code != Z_OK) fail_invalid(z_, code);
    }
    ~Inflater() { inflateEnd(&z_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    Inflater(Inflater&&) = delete;
    Inflater& operator=(Inflater&&) = delete;

    z_stream& stream() { return z_; }

private:
    z_stream z_{};
};

}  // namespace

void inflate_exact(const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes) {
    Inflater inflater;
    z_stream& z = inflater.stream();
    size_t in_left = src_bytes;  // not yet handed to zlib
    size_t out_left = dst_bytes;
    // zlib reads from next_in and writes to next_out but takes them as
    // non-const pointers; it never writes through next_in.
    z.next_in = const_cast<Bytef*>(src);
    z.next_out = dst;
    // One byte beyond dst_bytes, where a byte too many would go.
    uint8_t extra = 0;
    bool probing = false;  // dst is full; asking for one byte more

    for (;;) {
        if (z.avail_in == 0 && in_left > 0) {
            z.avail_in = static_cast<uInt>(std::min(in_left, kMaxPiece));
            in_left -= z.avail_in;
        }
        if (z.avail_out == 0) {
            if (out_left > 0) {
                z.avail_out = static_cast<uInt>(std::min(out_left, kMaxPiece));
                out_left -= z.avail_out;
            } else if (!probing) {
                probing = true;
                z.next_out = &extra;
                z.avail_out = 1;
            } else {
                throw std::runtime_error("Deflate data longer than expected: more than " + std::to_string(dst_bytes) +
                                         " bytes");
            }
        }
        const int code = inflate(&z, Z_NO_FLUSH);
        if (code == Z_STREAM_END) break;
        if (code == Z_OK) continue;
        if (code == Z_BUF_ERROR) {
            // No progress: the piece of input is used up (the loop hands over
            // the next one, if any) or, with the output still open, the input
            // as a whole has run out.
            if (z.avail_in == 0 && in_left == 0) break;
            if (z.avail_in == 0) continue;
        }
        fail_invalid(z, code);
    }
    const size_t got = probing ? dst_bytes + (1 - z.avail_out) : dst_bytes - out_left - z.avail_out;
    if (got > dst_bytes) {
        throw std::runtime_error("Deflate data longer than expected: more than " + std::to_string(dst_bytes) +
                                 " bytes");
    }
    if (got < dst_bytes) {
        throw std::runtime_error("Deflate data ends early: " + std::to_string(got) + " of " +
                                 std::to_string(dst_bytes) + " bytes");
    }
}

}  // namespace dng
