// Every segment is 32 bits: a signed 16-bit tag and a 16-bit value, big-
// endian. A negative tag is optional (its negation is the tag); chunks
// carry a payload of 32-bit words after them. Section chunks (subband,
// wavelet, channel, header, layer, image) only group the segments inside
// them, which are read in line.
#include "decode/vc5_stream.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace dng::vc5 {
namespace {

constexpr uint8_t kStartMarker[4] = {'V', 'C', '-', '5'};
// Bytes read at a time from a stream that is not in memory: the segments
// between two codeblocks come in one read.
constexpr size_t kWindowBytes = size_t{16} << 10;

namespace tag {
constexpr unsigned kChannelCount = 12;
constexpr unsigned kSubbandCount = 14;
constexpr unsigned kImageWidth = 20;
constexpr unsigned kImageHeight = 21;
constexpr unsigned kLowpassPrecision = 35;
constexpr unsigned kSubbandNumber = 48;
constexpr unsigned kQuantization = 53;
constexpr unsigned kChannelNumber = 62;
constexpr unsigned kImageFormat = 84;
constexpr unsigned kBitsPerComponent = 101;
constexpr unsigned kMaxBitsPerComponent = 102;
constexpr unsigned kChannelWidth = 104;
constexpr unsigned kChannelHeight = 105;
constexpr unsigned kPatternWidth = 106;
constexpr unsigned kPatternHeight = 107;
constexpr unsigned kComponentsPerSample = 108;
constexpr unsigned kPrescaleShift = 109;
}  // namespace tag

// The codeblock mask is the two chunk bits together, so a codeblock also passes the test for
// either bit alone. It has to be tested first, and against the whole mask.
constexpr unsigned kLargeChunk = 0x2000;
constexpr unsigned kSmallChunk = 0x4000;
constexpr unsigned kCodeblock = 0x6000;
// Small chunks that only describe what the fixed RAW transform does
// (component permutation, 8-bit component transform), vendor data,
// the image identifier and metadata: skipped.
constexpr unsigned kComponentTransform16 = 0x4003;
constexpr unsigned kImageFormatRaw = 4;
constexpr unsigned kRawComponentBits = 12;
// Lowpass values fit int16; 8 bits at least keeps the image a stream
// claims within 256 samples per byte of its lowpass band.
constexpr unsigned kMinLowpassPrecision = 8;
constexpr unsigned kMaxLowpassPrecision = 16;

std::string tag_name(unsigned t) { return "tag " + std::to_string(t); }

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("VC-5 " + what); }

// The header parameters, each given at most once before the first band.
struct Header {
    // These defaults stand when a stream leaves a tag out; 10 subbands mean 3 wavelet levels.
    // Width and height have no usable default, and the seen flags tell a missing one from one
    // given as 0.
    unsigned channels = kChannels;
    unsigned subbands = 10;
    unsigned width = 0;
    unsigned height = 0;
    unsigned format = kImageFormatRaw;
    unsigned pattern_width = 2;
    unsigned pattern_height = 2;
    unsigned components = 1;
    unsigned bits = kRawComponentBits;
    unsigned max_bits = kRawComponentBits;
    bool width_seen = false;
    bool height_seen = false;
};

// Makes one pass over the segments. Parameters update running state, and each codeblock takes a
// snapshot of that state along with its own position, its payload left undecoded. The first
// codeblock triggers start(), which checks the header and sizes the levels; finish() checks what
// can be known only once all the bands have been seen. Nothing resets the state, so an instance
// serves a single run, and the source must outlive it.
class Parser {
public:
    explicit Parser(const StreamSource& source) : source_(source), size_(source.size()) {}

    Stream run() {
        const uint8_t* marker = size_ < 4 ? nullptr : bytes_at(0);
        if (marker == nullptr || !std::equal(marker, marker + 4, kStartMarker)) {
            fail("stream does not start with its start marker \"VC-5\"");
        }
        // `at` never passes size_: each step first proves that the bytes it moves over are there.
        // That is why the bounds checks can subtract, as in size_ - at, without wrapping.
        for (uint64_t at = 4; at < size_;) {
            if (size_ - at < 4) fail("stream ends inside a segment, at byte " + std::to_string(at));
            const uint8_t* p = bytes_at(at);
            // The cast gives the tag its sign: bytes FF 94 read as -108, which is tag 108 marked
            // optional.
            const auto raw_tag = static_cast<int16_t>((p[0] << 8) | p[1]);
            const unsigned value = (p[2] << 8) | p[3];
            at += 4;
            const bool optional = raw_tag < 0;
            // The negation happens in int, so -32768 becomes 32768 without overflow. That tag
            // matches no chunk bit and no known parameter, and being optional it is ignored.
            const unsigned t = optional ? static_cast<unsigned>(-raw_tag) : static_cast<unsigned>(raw_tag);
            if ((t & kCodeblock) == kCodeblock) {
                // Codeblocks and large chunks have a 24-bit length in words, its top 8 bits in the
                // low byte of the tag. Tag 0x6001 with value 2 is 0x10002 words, or 262152 bytes.
                at = codeblock(at, (uint64_t{t & 0xFFu} << 16 | value) * 4);
            } else if (t & kLargeChunk) {
                // Sections are read in line; other large chunks are skipped
                // when optional.
                const unsigned section = t & 0xFF00;
                // For a known section `at` stays just past its header, so the next turn of the
                // loop reads the first segment inside it. The section's own length is not used.
                const bool known_section = section == 0x2000 || section == 0x2100 || section == 0x2400 ||
                                           section == 0x2500 || section == 0x2600 || section == 0x2700;
                if (!known_section) at = skip_chunk(t, optional, at, (uint64_t{t & 0xFFu} << 16 | value) * 4);
            } else if (t & kSmallChunk) {
                // This test has to come before the next one, whose range includes 0x4003 and would
                // let a required 16-bit transform be skipped as known.
                if (t == kComponentTransform16 && !optional) fail("16-bit component transform is not supported");
                const bool known = t <= 0x4004 || t == 0x4010;
                // A small chunk's length is the 16-bit value alone, since its low tag byte is part
                // of its identity.
                at = skip_chunk(t, optional || known, at, uint64_t{value} * 4);
            } else {
                parameter(t, value, optional);
            }
        }
        return finish();
    }

private:
    // The 4 bytes at `at` (at + 4 <= size_).
    const uint8_t* bytes_at(uint64_t at) {
        if (const uint8_t* all = source_.data()) return all + at;
        // The window is refilled from `at` itself whenever the 4 bytes are not wholly inside it,
        // so a segment is never split between two reads. An empty window always fails this test,
        // which makes the first call read. The pointer returned holds only until the next call,
        // which may refill or move the buffer.
        if (at < window_at_ || at + 4 > window_at_ + window_.size()) {
            window_at_ = at;
            window_.resize(std::min<uint64_t>(kWindowBytes, size_ - at));
            source_.read(at, window_.data(), window_.size());
        }
        return window_.data() + (at - window_at_);
    }

    uint64_t skip_chunk(unsigned t, bool skippable, uint64_t at, uint64_t bytes) const {
        if (!skippable) fail("required chunk " + tag_name(t) + " is not supported");
        // Comparing with what is left, instead of adding to `at` first, keeps the result within
        // the stream.
        if (bytes > size_ - at) fail("chunk " + tag_name(t) + " runs past the end of the stream");
        return at + bytes;
    }

    void header_parameter(unsigned t, unsigned value, unsigned& field) {
        // start() has already derived the level sizes from the header, so a later change would
        // leave the two in disagreement.
        if (started_) fail("header " + tag_name(t) + " after the first band");
        field = value;
    }

    // `optional` matters only for tags not listed here: a known tag takes effect whichever sign it
    // came with, while an unknown one is ignored if optional and fatal if required.
    void parameter(unsigned t, unsigned value, bool optional) {
        switch (t) {
            case tag::kChannelCount: header_parameter(t, value, header_.channels); break;
            case tag::kSubbandCount: header_parameter(t, value, header_.subbands); break;
            case tag::kImageWidth:
                header_parameter(t, value, header_.width);
                header_.width_seen = true;
                break;
            case tag::kImageHeight:
                header_parameter(t, value, header_.height);
                header_.height_seen = true;
                break;
            case tag::kImageFormat: header_parameter(t, value, header_.format); break;
            case tag::kPatternWidth: header_parameter(t, value, header_.pattern_width); break;
            case tag::kPatternHeight: header_parameter(t, value, header_.pattern_height); break;
            case tag::kComponentsPerSample: header_parameter(t, value, header_.components); break;
            case tag::kBitsPerComponent: header_parameter(t, value, header_.bits); break;
            case tag::kMaxBitsPerComponent: header_parameter(t, value, header_.max_bits); break;
            case tag::kChannelWidth:
            case tag::kChannelHeight: fail("channel width and height are not allowed with an image format");
            case tag::kPrescaleShift:
                // One value covers all the levels and is unpacked only in finish(), so repeating
                // it between bands is accepted as long as it stays the same.
                if (started_ && value != prescale_) fail("prescale shift changes after the first band");
                prescale_ = value;
                break;
            // These four persist: precision and quantization apply to each following band until
            // given again, while channel and subband are also advanced by codeblock().
            case tag::kChannelNumber: channel_ = value; break;
            case tag::kSubbandNumber: subband_ = value; break;
            case tag::kLowpassPrecision: precision_ = value; break;
            case tag::kQuantization: quantization_ = value; break;
            default:
                if (!optional) fail("required " + tag_name(t) + " is not supported");
        }
    }

    // Checks the header once, at the first band, and lays out the levels.
    void start() {
        const Header& h = header_;
        if (!h.width_seen || !h.height_seen) fail("stream has no image width or height before its first band");
        if (h.format != kImageFormatRaw)
            fail("image format " + std::to_string(h.format) + " is not supported (4: RAW)");
        if (h.pattern_width != 2 || h.pattern_height != 2 || h.components != 1) {
            fail("pattern of " + std::to_string(h.pattern_width) + " x " + std::to_string(h.pattern_height) + " with " +
                 std::to_string(h.components) + " components is not supported (2 x 2 with 1)");
        }
        if (h.channels != kChannels) {
            fail("channel count " + std::to_string(h.channels) + " is not that of a 2 x 2 pattern (4)");
        }
        if (h.bits != kRawComponentBits || h.max_bits != kRawComponentBits) {
            fail("components of " + std::to_string(h.bits) + " bits (at most " + std::to_string(h.max_bits) +
                 ") are not supported (12)");
        }
        // Both sides must be even because each channel holds one value per 2 x 2 cell, half the
        // image each way.
        if (h.width == 0 || h.height == 0 || h.width % 2 != 0 || h.height % 2 != 0) {
            fail("image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                 " samples does not hold whole 2 x 2 cells");
        }
        // Each level adds three highpass bands, and one lowpass band remains at the top: 1 + 3 *
        // levels. A count of 10 gives (10 - 1) / 3 = 3 levels.
        if (h.subbands < 4 || (h.subbands - 1) % 3 != 0 || h.subbands > kMaxSubbands) {
            fail("subband count " + std::to_string(h.subbands) + " is not that of 1 to " + std::to_string(kMaxLevels) +
                 " wavelet levels (4, 7, 10, ...)");
        }
        s_.width = h.width;
        s_.height = h.height;
        s_.channel_width = h.width / 2;
        s_.channel_height = h.height / 2;
        s_.levels = (h.subbands - 1) / 3;
        uint32_t w = s_.channel_width;
        uint32_t ht = s_.channel_height;
        for (unsigned k = 0; k < s_.levels; ++k) {
            // Halving rounds up, so an odd side keeps its last value. A 4000 x 3000 image has 2000
            // x 1500 channels and bands of 1000 x 750, 500 x 375 and 250 x 188.
            w = (w + 1) / 2;
            ht = (ht + 1) / 2;
            // The inverse transform's edge formulas read three neighbouring lowpass values, so a
            // smaller band would send them outside it.
            if (w < kMinBandSize || ht < kMinBandSize) {
                fail(std::to_string(s_.levels) + " wavelet levels are too many for " + std::to_string(h.width) + " x " +
                     std::to_string(h.height) + " samples: level " + std::to_string(k) + "'s bands are " +
                     std::to_string(w) + " x " + std::to_string(ht) + ", less than 3 x 3");
            }
            s_.level[k] = {w, ht};
        }
        started_ = true;
    }

    uint64_t codeblock(uint64_t at, uint64_t bytes) {
        // The header has no end mark of its own; the first codeblock closes it. The band checks
        // below need the subband count that start() settles.
        if (!started_) start();
        if (channel_ >= kChannels) fail("band of channel " + std::to_string(channel_) + " (4 channels)");
        if (subband_ >= s_.subbands()) {
            fail("band " + std::to_string(subband_) + " of channel " + std::to_string(channel_) + " (" +
                 std::to_string(s_.subbands()) + " bands)");
        }
        const std::string name = "band " + std::to_string(subband_) + " of channel " + std::to_string(channel_);
        if (bytes > size_ - at) {
            fail(name + " runs past the end of the stream: " + std::to_string(bytes) + " bytes, " +
                 std::to_string(size_ - at) + " left");
        }
        Codeblock& b = s_.blocks[channel_][subband_];
        // Refusing a second copy means that a recorded band is never replaced. Bands may still
        // come in any order if segments name them.
        if (b.present) fail(name + " appears twice");
        b.present = true;
        b.offset = at;
        b.bytes = bytes;
        b.quantization = quantization_;
        b.precision = precision_;
        // Precision is checked for the lowpass band alone, the one finish() divides by. The lower
        // bound therefore also rules out a division by zero there.
        if (subband_ == 0 && (precision_ < kMinLowpassPrecision || precision_ > kMaxLowpassPrecision)) {
            fail(name + " has a lowpass precision of " + std::to_string(precision_) + " bits (8 to 16)");
        }
        // The next band follows unless a segment says otherwise.
        if (++subband_ == s_.subbands()) {
            // After the last band of channel 3 the channel becomes 4. That is harmless at the end
            // of the stream, but another codeblock is then refused unless a segment sets the
            // channel again.
            subband_ = 0;
            ++channel_;
        }
        return at + bytes;
    }

    Stream finish() {
        if (!started_) fail("stream ends before its first band");
        for (unsigned c = 0; c < kChannels; ++c) {
            for (unsigned b = 0; b < s_.subbands(); ++b) {
                if (!s_.blocks[c][b].present) {
                    fail("stream ends without band " + std::to_string(b) + " of channel " + std::to_string(c));
                }
            }
        }
        // The lowpass values are stored whole: the image a stream claims is
        // bounded by its size before any room is made for it.
        const LevelSize top = s_.level[s_.levels - 1];
        // With a top level of 250 x 188 there are 47000 values, so at 16 bits each channel's band
        // 0 must hold at least 94000 bytes.
        const uint64_t values = uint64_t{top.width} * top.height;
        for (unsigned c = 0; c < kChannels; ++c) {
            const Codeblock& b = s_.blocks[c][0];
            if (values > uint64_t{b.bytes} * 8 / b.precision) {
                fail("band 0 of channel " + std::to_string(c) + " runs past its end: " + std::to_string(values) +
                     " values of " + std::to_string(b.precision) + " bits in " + std::to_string(b.bytes) + " bytes");
            }
        }
        for (unsigned k = 0; k < s_.levels; ++k) {
            // Each level has two bits, level 0 in the highest pair. A value of 0x2800 gives shift
            // 0 for level 0 and shift 2 for levels 1 and 2.
            const unsigned shift = 14 - 2 * k;
            s_.prescale[k] = (prescale_ >> shift) & 3;
            if (s_.prescale[k] != 0 && s_.prescale[k] != 2) {
                fail("prescale shift " + std::to_string(s_.prescale[k]) + " of level " + std::to_string(k) +
                     " is not supported (0 or 2)");
            }
        }
        return s_;
    }

    const StreamSource& source_;
    uint64_t size_;
    std::vector<uint8_t> window_;
    uint64_t window_at_ = 0;
    Header header_;
    Stream s_;
    bool started_ = false;
    unsigned prescale_ = 0;
    unsigned channel_ = 0;
    unsigned subband_ = 0;
    // Used for a lowpass band when no precision segment has come before it.
    unsigned precision_ = kMaxLowpassPrecision;
    unsigned quantization_ = 1;
};

}  // namespace

Stream parse_stream(const StreamSource& source) { return Parser(source).run(); }

// The range is not checked here; the caller must keep offset + len within size().
void MemoryStream::read(uint64_t offset, uint8_t* dst, size_t len) const { std::copy_n(data_ + offset, len, dst); }

}  // namespace dng::vc5
