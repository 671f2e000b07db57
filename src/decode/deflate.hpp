// Deflate (RFC 1951) in a zlib wrapper (RFC 1950): TIFF Compression 8, as
// DNG uses it for floating-point and other non-JPEG images. The data of a
// tile or strip is one stream that inflates to a known number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng {

// Inflates the zlib stream in [src, src + src_bytes) into exactly `dst_bytes`
// bytes at `dst`, and never writes past them. Throws std::runtime_error:
//   "Deflate data invalid: ..."  the stream is not valid zlib data (the
//                                reason is zlib's message), checksum included;
//   "Deflate data ends early: G of D bytes"  the data ends (the stream's
//                                end, or the input's) after G < D bytes;
//   "Deflate data longer than expected: more than D bytes"
//                                the stream holds more than D bytes.
// Bytes after the end of the stream are ignored. A stream cut short after
// all D bytes, in its last empty block or its checksum, is accepted: every
// byte is there, only the check is not.
void inflate_exact(const uint8_t* src, size_t src_bytes, uint8_t* dst, size_t dst_bytes);

}  // namespace dng
