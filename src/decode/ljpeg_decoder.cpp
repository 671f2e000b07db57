#include "decode/ljpeg_decoder.hpp"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "decode/huffman_table.hpp"
#include "decode/ljpeg_bit_reader.hpp"
#include "decode/ljpeg_scan.hpp"

namespace dng {
namespace {

// JPEG marker codes (T.81 Table B.1).
constexpr uint8_t kSOF3 = 0xC3;
constexpr uint8_t kDHT = 0xC4;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDRI = 0xDD;
constexpr uint8_t kEOI = 0xD9;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Frame types other than lossless Huffman, by the low nibble of their SOFn
// marker; nullptr for codes that are not frame headers (SOF3, DHT, JPG, DAC).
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
        default: return nullptr;
    }
}

struct FrameHeader {
    int precision = 0;
    int height = 0;
    int width = 0;
    int components = 0;
    std::array<uint8_t, 4> ids{};
};

void read_frame_header(const uint8_t* data, size_t size, size_t p, size_t end, FrameHeader& frame) {
    if (end > size) fail("SOF3 truncated");
    if (end < p + 10) fail("SOF3 truncated");
    const int nf = data[p + 9];
    if (nf < 1 || nf > 4) fail("Unsupported component count: " + std::to_string(nf));
    const int precision = data[p + 4];
    if (precision < 2 || precision > 16) fail("Unsupported precision: " + std::to_string(precision));
    if (end < p + 10 + 3 * static_cast<size_t>(nf)) fail("SOF3 truncated");
    frame.precision = precision;
    frame.height = static_cast<int>(be16(data + p + 5));
    frame.width = static_cast<int>(be16(data + p + 7));
    frame.components = nf;
    for (int i = 0; i < nf; ++i) frame.ids[static_cast<size_t>(i)] = data[p + 10 + 3 * static_cast<size_t>(i)];
}

void read_huffman_tables(const uint8_t* data, size_t size, size_t p, size_t end, HuffmanTables& tables) {
    if (end > size) fail("DHT truncated");
    size_t t = p + 4;
    while (t + 17 <= end) {
        const int tc = data[t] >> 4;
        const int th = data[t] & 0x0F;
        if (th > 3) fail("Invalid Huffman table ID");
        std::array<uint8_t, 16> counts{};
        size_t total = 0;
        for (size_t i = 0; i < 16; ++i) {
            counts[i] = data[t + 1 + i];
            total += counts[i];
        }
        if (t + 17 + total > end) fail("DHT values truncated");
        if (tc == 0) tables[static_cast<size_t>(th)].build(counts, data + t + 17, total);
        t += 17 + total;
    }
}

struct ScanHeader {
    std::array<int, 4> table_of_component{};
    int predictor = 1;
    int point_transform = 0;
};

ScanHeader read_scan_header(const uint8_t* data, size_t size, size_t p, size_t end, const FrameHeader& frame) {
    if (end > size) fail("SOS truncated");
    ScanHeader scan;
    if (end < p + 5) fail("SOS truncated");
    const size_t ns = data[p + 4];
    if (end < p + 5 + 2 * ns) fail("SOS truncated");
    for (size_t j = 0; j < ns; ++j) {
        const uint8_t selector = data[p + 5 + 2 * j];
        const int table = data[p + 6 + 2 * j] >> 4;
        for (int i = 0; i < frame.components; ++i) {
            if (frame.ids[static_cast<size_t>(i)] == selector) {
                scan.table_of_component[static_cast<size_t>(i)] = table;
                break;
            }
        }
    }
    if (p + 7 + 2 * ns < end) {
        scan.predictor = data[p + 5 + 2 * ns];
        scan.point_transform = data[p + 7 + 2 * ns] & 0x0F;
    }
    return scan;
}

}  // namespace

LjpegFrame decode_ljpeg(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) fail("Not a valid JPEG stream (no SOI marker)");

    FrameHeader frame;
    // 4 tables of 64 Ki entries each: too large for the stack.
    auto tables = std::make_unique<HuffmanTables>();
    uint32_t restart_interval = 0;

    size_t p = 2;
    while (p + 1 < size) {
        if (data[p] != 0xFF) {
            ++p;
            continue;
        }
        const uint8_t code = data[p + 1];
        if (code == 0xFF) {
            ++p;
            continue;
        }
        if (code == kEOI) break;
        if (code >= 0xD0 && code <= 0xD7) {
            p += 2;
            continue;
        }
        if (p + 3 >= size) break;
        const size_t end = p + 2 + be16(data + p + 2);
        if (code == kSOF3) {
            read_frame_header(data, size, p, end, frame);
        } else if (code == kDHT) {
            read_huffman_tables(data, size, p, end, *tables);
        } else if (code == kSOS) {
            if (frame.components == 0) fail("LJPEG scan has no frame header (SOS before SOF3)");
            const ScanHeader scan = read_scan_header(data, size, p, end, frame);

            LjpegFrame out;
            out.width = frame.width;
            out.height = frame.height;
            out.components = frame.components;
            ScanParams params;
            params.width = frame.width;
            params.height = frame.height;
            params.components = frame.components;
            params.precision = frame.precision;
            params.predictor = scan.predictor;
            params.point_transform = scan.point_transform;
            params.restart_interval = restart_interval;
            for (int i = 0; i < frame.components; ++i) {
                const int id = scan.table_of_component[static_cast<size_t>(i)];
                if (id > 3 || !(*tables)[static_cast<size_t>(id)].defined) {
                    fail("Huffman table not defined for component " + std::to_string(i));
                }
                params.tables[static_cast<size_t>(i)] = &(*tables)[static_cast<size_t>(id)];
            }
            if (params.point_transform >= params.precision) {
                fail("Unsupported point transform: " + std::to_string(params.point_transform) + " (precision " +
                     std::to_string(params.precision) + ")");
            }
            out.samples.assign(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) *
                                   static_cast<size_t>(frame.components),
                               0);
            const uint8_t* coded = data + std::min(end, size);
            decode_scan(params, coded, data + size, out.samples.data());
            return out;
        } else if (const char* name = unsupported_frame_name(code)) {
            fail("Unsupported JPEG frame type: SOF" + std::to_string(code & 0x0F) + " (" + name +
                 "). Only lossless Huffman (SOF3) is supported.");
        } else if (code == kDRI && end <= size && end >= p + 6) {
            restart_interval = be16(data + p + 4);
        }
        p = end;
    }
    fail("SOS marker not found in LJPEG stream");
}

}  // namespace dng
