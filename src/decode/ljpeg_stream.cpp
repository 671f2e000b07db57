/*
 * Walks the marker segments of a JPEG stream from SOI to the first SOS and gathers what decoding
 * the lossless scan behind it takes. parse_ljpeg steps from marker to marker, and the read
 * functions check a segment's extent before they use its fields. Frame header, Huffman tables and
 * restart interval may come in any order but count only when they precede SOS, where they are
 * joined into the result; malformed or unsupported input ends in a std::runtime_error.
 * first_frame_marker makes a similar walk without throwing, just to tell the frame type.
 */
#include "decode/ljpeg_stream.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace dng {
namespace {

// JPEG marker codes (T.81 Table B.1).
constexpr uint8_t kSOF3 = 0xC3;
constexpr uint8_t kDHT = 0xC4;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDRI = 0xDD;
constexpr uint8_t kEOI = 0xD9;

// Being noreturn, it lets parse_ljpeg end in a call to it without a return value.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Big-endian, as JPEG stores its 16-bit fields: bytes 0x01 0x02 give 258. The caller has to know
// that both bytes are inside the buffer.
uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Frame types other than lossless Huffman; nullptr for marker codes that
// are not frame headers.
const char* unsupported_frame_name(uint8_t code) {
    switch (code) {
        case 0xC0: return "baseline DCT";
        case 0xC1: return "extended sequential DCT";
        case 0xC2: return "progressive DCT";
        case 0xC5: return "differential sequential DCT";
        case 0xC6: return "differential progressive DCT";
        case 0xC7: return "differential lossless";
        case 0xC9: return "extended sequential DCT with arithmetic coding";
        case 0xCA: return "progressive DCT with arithmetic coding";
        case 0xCB: return "lossless with arithmetic coding";
        case 0xCD: return "differential sequential DCT with arithmetic coding";
        case 0xCE: return "differential progressive DCT with arithmetic coding";
        case 0xCF: return "differential lossless with arithmetic coding";
        // 0xC3 lands here too, as do 0xC4, 0xC8 and 0xCC, which share the SOF range without being
        // frame headers.
        default: return nullptr;
    }
}

// components stays 0 until an SOF3 has been read, which parse_ljpeg uses to detect a scan without
// a frame; read_frame_header accepts only 1 to 4.
struct FrameHeader {
    int precision = 0;
    int height = 0;
    int width = 0;
    int components = 0;
    std::array<uint8_t, 4> ids{};
};

// SOF3: P, Y, X, Nf and the component identifiers. A segment too short for
// its fixed fields counts as truncated.
void read_frame_header(const uint8_t* data, size_t size, size_t p, size_t end, FrameHeader& frame) {
    if (end > size || end < p + 10) fail("SOF3 truncated");
    const int nf = data[p + 9];
    if (nf < 1 || nf > 4) fail("Unsupported component count: " + std::to_string(nf));
    const int precision = data[p + 4];
    if (precision < 2 || precision > 16) fail("Unsupported precision: " + std::to_string(precision));
    // Each component takes three bytes, the identifier first: with three components the segment
    // has to reach p + 19.
    if (end < p + 10 + 3 * static_cast<size_t>(nf)) fail("SOF3 truncated");
    frame.precision = precision;
    frame.height = static_cast<int>(be16(data + p + 5));
    frame.width = static_cast<int>(be16(data + p + 7));
    frame.components = nf;
    for (size_t i = 0; i < static_cast<size_t>(nf); ++i) frame.ids[i] = data[p + 10 + 3 * i];
}

// DHT: any number of tables; only DC-class (lossless) tables are kept.
void read_huffman_tables(const uint8_t* data, size_t size, size_t p, size_t end, HuffmanTables& tables) {
    if (end > size) fail("DHT truncated");
    size_t t = p + 4;
    // A table is a class and ID byte, 16 code counts and then as many values as the counts add up
    // to, so counts totalling 12 make it 29 bytes long. Fewer than 17 bytes left over are ignored.
    while (t + 17 <= end) {
        const int tc = data[t] >> 4;
        const size_t th = data[t] & 0x0F;
        if (th > 3) fail("Invalid Huffman table ID");
        std::array<uint8_t, 16> counts{};
        size_t total = 0;
        for (size_t i = 0; i < 16; ++i) {
            counts[i] = data[t + 1 + i];
            total += counts[i];
        }
        if (t + 17 + total > end) fail("DHT values truncated");
        // Tables of another class are stepped over, though their ID and length are still checked.
        // A later table with the same ID replaces the earlier one.
        if (tc == 0) tables[th].build(counts, data + t + 17, total);
        t += 17 + total;
    }
}

// SOS: the table of each frame component, the predictor and the point
// transform. Without the Ss/Se/Ah-Al bytes the predictor is 1 and Pt 0.
void read_scan_header(const uint8_t* data, size_t size, size_t p, size_t end, const FrameHeader& frame,
                      std::array<int, 4>& table_ids, LjpegStream& stream) {
    if (end > size || end < p + 5) fail("SOS truncated");
    const size_t ns = data[p + 4];
    if (end < p + 5 + 2 * ns) fail("SOS truncated");
    for (size_t j = 0; j < ns; ++j) {
        const uint8_t selector = data[p + 5 + 2 * j];
        const int table = data[p + 6 + 2 * j] >> 4;
        // The scan may list components in another order than the frame, so they are matched by
        // identifier. A selector that matches none is ignored, and a component that no selector
        // names keeps table 0.
        for (size_t i = 0; i < static_cast<size_t>(frame.components); ++i) {
            if (frame.ids[i] == selector) {
                table_ids[i] = table;
                break;
            }
        }
    }
    // True only if the last of the three bytes is inside the segment: with one component they are
    // at p + 7 to p + 9, so end must be at least p + 10.
    if (p + 7 + 2 * ns < end) {
        stream.predictor = data[p + 5 + 2 * ns];
        stream.point_transform = data[p + 7 + 2 * ns] & 0x0F;
    }
}

}  // namespace

LjpegStream parse_ljpeg(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) fail("Not a valid JPEG stream (no SOI marker)");

    LjpegStream stream;
    FrameHeader frame;
    // Tables are written in full when a DHT defines them; only their
    // `defined` flags need a value up front.
    stream.tables = std::make_unique_for_overwrite<HuffmanTables>();

    size_t p = 2;
    while (p + 1 < size) {
        if (data[p] != 0xFF) {
            ++p;
            continue;
        }
        const uint8_t code = data[p + 1];
        if (code == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        if (code == kEOI) break;
        if (code >= 0xD0 && code <= 0xD7) {  // RSTn: no length
            p += 2;
            continue;
        }
        if (p + 3 >= size) break;
        // The length counts its own two bytes but not the marker, so 17 puts end at p + 19. It may
        // lie past the buffer.
        const size_t end = p + 2 + be16(data + p + 2);
        if (code == kSOF3) {
            read_frame_header(data, size, p, end, frame);
        } else if (code == kDHT) {
            read_huffman_tables(data, size, p, end, *stream.tables);
        } else if (code == kSOS) {
            if (frame.components == 0) fail("LJPEG scan has no frame header (SOS before SOF3)");
            std::array<int, 4> table_ids{};
            read_scan_header(data, size, p, end, frame, table_ids, stream);
            stream.width = frame.width;
            stream.height = frame.height;
            stream.components = frame.components;
            stream.precision = frame.precision;
            for (size_t i = 0; i < static_cast<size_t>(frame.components); ++i) {
                const int id = table_ids[i];
                // The ID comes from four bits and can be as high as 15, so the range test has to
                // come before the indexing.
                if (id > 3 || !(*stream.tables)[static_cast<size_t>(id)].defined) {
                    fail("Huffman table not defined for component " + std::to_string(i));
                }
                // Points into the tables that the stream owns, so it is valid only as long as they
                // are.
                stream.table_of_component[i] = &(*stream.tables)[static_cast<size_t>(id)];
            }
            if (stream.point_transform >= stream.precision) {
                fail("Unsupported point transform: " + std::to_string(stream.point_transform) + " (precision " +
                     std::to_string(stream.precision) + ")");
            }
            stream.coded = data + std::min(end, size);
            // The length of the coded data is not stored anywhere, so this is the end of the
            // buffer and may take in markers after the scan. Both pointers borrow the caller's
            // buffer.
            stream.end = data + size;
            return stream;
        } else if (const char* name = unsupported_frame_name(code)) {
            fail("Unsupported JPEG frame type: SOF" + std::to_string(code & 0x0F) + " (" + name +
                 "). Only lossless Huffman (SOF3) is supported.");
        } else if (code == kDRI && end <= size && end >= p + 6) {
            stream.restart_interval = be16(data + p + 4);
        }
        // Moves on by at least 2 even for a length of 0, so the loop ends on any input.
        p = end;
    }
    fail("SOS marker not found in LJPEG stream");
}

uint8_t first_frame_marker(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    size_t p = 2;
    while (p + 3 < size) {
        if (data[p] != 0xFF || data[p + 1] == 0xFF) {  // not a marker, or a fill byte
            ++p;
            continue;
        }
        const uint8_t code = data[p + 1];
        if (code == kEOI || code == kSOS) return 0;
        if (code >= 0xD0 && code <= 0xD7) {  // RSTn: no length
            p += 2;
            continue;
        }
        // DHT, 0xC8 and 0xCC are in the SOF range but start no frame. Any other code in it is
        // returned, whether parse_ljpeg supports it or not.
        if (code >= 0xC0 && code <= 0xCF && code != kDHT && code != 0xC8 && code != 0xCC) return code;
        p += 2 + be16(data + p + 2);
    }
    return 0;
}

}  // namespace dng
