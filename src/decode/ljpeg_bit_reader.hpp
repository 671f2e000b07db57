// Bit reader over the entropy-coded segment of a JPEG scan: a 64-bit
// accumulator refilled by whole bytes, with 0xFF 0x00 byte unstuffing. It
// stops at the first marker; after a restart interval it can resume past
// the RSTn marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dng {

class LjpegBitReader {
public:
    LjpegBitReader(const uint8_t* begin, const uint8_t* end) : pos_(begin), end_(end) {}

    // Appends bytes until more than 56 bits are held, a marker is met or the
    // data ends.
    void refill() {
        // Fast path: eight bytes without an 0xFF among them are appended
        // as a block; the bits held afterwards are exactly those of the
        // byte loop below.
        if (!stopped_ && end_ - pos_ >= 8 && bits_ <= 56) [[likely]] {
            uint64_t word;
            std::memcpy(&word, pos_, 8);
            const uint64_t inv = ~word;
            if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
                const int nbytes = (64 - bits_) >> 3;
                const uint64_t be = __builtin_bswap64(word);
                acc_ = nbytes == 8 ? be : (acc_ << (nbytes * 8)) | (be >> (64 - nbytes * 8));
                pos_ += nbytes;
                bits_ += nbytes * 8;
                return;
            }
        }
        while (bits_ <= 56 && !stopped_ && pos_ < end_) {
            const uint8_t b = *pos_;
            if (b == 0xFF) [[unlikely]] {
                if (pos_ + 1 < end_ && pos_[1] == 0x00) {
                    pos_ += 2;
                } else {
                    stopped_ = true;
                    return;
                }
            } else {
                ++pos_;
            }
            acc_ = (acc_ << 8) | b;
            bits_ += 8;
        }
    }

    int bits() const { return bits_; }

    // No bits held and none to come before the next restart: every further
    // read sees zeros and consumes nothing.
    bool starved() const { return bits_ == 0 && (stopped_ || pos_ == end_); }

    // No data left at all, not even after a restart marker.
    bool at_end() const { return pos_ + 1 >= end_; }

    // The next n (<= 32) bits; the caller made sure they are held.
    uint32_t peek(int n) const { return static_cast<uint32_t>(acc_ >> (bits_ - n)) & ((1u << n) - 1); }

    // The next 16 bits, oldest first; missing bits read as 0.
    uint32_t peek16() const {
        if (bits_ >= 16) return static_cast<uint32_t>(acc_ >> (bits_ - 16)) & 0xFFFF;
        return static_cast<uint32_t>(acc_ << (16 - bits_)) & 0xFFFF;
    }

    void consume(int n) { bits_ = n > bits_ ? 0 : bits_ - n; }

    // Takes n (1..16) bits; the caller made sure they are held.
    uint32_t take(int n) {
        bits_ -= n;
        return static_cast<uint32_t>(acc_ >> bits_) & ((1u << n) - 1);
    }

    // Drops the held bits and continues after the next RSTn marker. When no
    // such marker follows, the reader stays exhausted.
    void restart() {
        acc_ = 0;
        bits_ = 0;
        stopped_ = false;
        while (pos_ + 1 < end_) {
            if (pos_[0] == 0xFF && pos_[1] >= 0xD0 && pos_[1] <= 0xD7) {
                pos_ += 2;
                return;
            }
            ++pos_;
        }
        pos_ = end_;
    }

private:
    const uint8_t* pos_;
    const uint8_t* end_;
    uint64_t acc_ = 0;
    int bits_ = 0;
    bool stopped_ = false;
};

}  // namespace dng
