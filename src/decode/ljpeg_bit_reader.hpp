// Bit reader over the entropy-coded segment of a JPEG scan: a 64-bit
// accumulator refilled by whole bytes, with 0xFF 0x00 byte unstuffing. It
// stops at the first marker; after a restart interval it can resume past
// the RSTn marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dng {

// The state that changes with every code read. Hot loops keep a copy in
// local variables (registers) and hand it back to the reader around the
// rare slow paths. The held bits are left-aligned: the oldest is bit 63 and
// everything below the `bits` held ones is zero, so peeking needs no
// knowledge of the count and reading past the held bits sees zeros.
struct BitState {
    uint64_t buf = 0;
    const uint8_t* pos = nullptr;  // next byte to append
    int bits = 0;
};

// Appends eight bytes at once when none of them is 0xFF and the reader may
// read them; the bits held afterwards are exactly those of the byte loop.
// `limit` is the last position from which eight bytes may be loaded, or
// null once the reader has stopped.
[[gnu::always_inline]] inline bool refill_fast(BitState& s, const uint8_t* limit) {
    if (limit == nullptr || s.pos > limit || s.bits > 56) return false;
    uint64_t word;
    std::memcpy(&word, s.pos, 8);
    const uint64_t inv = ~word;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
    const int nbytes = (64 - s.bits) >> 3;
    const int spare = 64 - s.bits - nbytes * 8;  // 0..7 low bits to keep clear
    s.buf |= ((__builtin_bswap64(word) >> s.bits) >> spare) << spare;
    s.pos += nbytes;
    s.bits += nbytes * 8;
    return true;
}

// The next n (1..32) bits, zeros past the held ones.
[[gnu::always_inline]] inline uint32_t peek_bits(const BitState& s, int n) {
    return static_cast<uint32_t>(s.buf >> (64 - n));
}

// Drops n (1..32) bits; the caller made sure they are held.
[[gnu::always_inline]] inline void skip_bits(BitState& s, int n) {
    s.buf <<= n;
    s.bits -= n;
}

class LjpegBitReader {
public:
    LjpegBitReader(const uint8_t* begin, const uint8_t* end) : end_(end) {
        s_.pos = begin;
        update_limit();
    }

    const BitState& state() const { return s_; }
    void set_state(const BitState& s) { s_ = s; }
    // See refill_fast().
    const uint8_t* fast_limit() const { return limit_; }

    // Appends bytes until more than 56 bits are held, a marker is met or the
    // data ends.
    void refill() {
        if (!refill_fast(s_, limit_)) refill_slow();
    }

    // The byte loop of refill(), for when the fast path cannot be taken.
    [[gnu::noinline]] void refill_slow() {
        while (s_.bits <= 56 && !stopped_ && s_.pos < end_) {
            const uint8_t b = *s_.pos;
            if (b == 0xFF) {
                if (s_.pos + 1 < end_ && s_.pos[1] == 0x00) {
                    s_.pos += 2;
                } else {
                    stopped_ = true;
                    update_limit();
                    return;
                }
            } else {
                ++s_.pos;
            }
            s_.buf |= uint64_t{b} << (56 - s_.bits);
            s_.bits += 8;
        }
    }

    int bits() const { return s_.bits; }

    // The next 16 bits, oldest first; missing bits read as 0.
    uint32_t peek16() const { return peek_bits(s_, 16); }

    // Drops n bits, or all that are held when there are fewer.
    void consume(int n) {
        if (n >= s_.bits) {
            s_.buf = 0;
            s_.bits = 0;
        } else {
            skip_bits(s_, n);
        }
    }

    // Takes n (1..16) bits; the caller made sure they are held.
    uint32_t take(int n) {
        const uint32_t v = peek_bits(s_, n);
        skip_bits(s_, n);
        return v;
    }

    // No bits held and none to come before the next restart: every further
    // read sees zeros and consumes nothing.
    bool starved() const { return s_.bits == 0 && (stopped_ || s_.pos == end_); }

    // At the end of a restart interval: whether an RSTn marker follows the
    // bits consumed so far. Only the padding of the interval's last byte
    // (fewer than 8 bits) may be held, unless the reader has already stopped
    // at the marker; fill bytes (0xFF) may precede it.
    bool at_restart_marker() const {
        if (!stopped_ && s_.bits >= 8) return false;
        const uint8_t* p = s_.pos;
        while (p + 1 < end_ && p[0] == 0xFF && p[1] == 0xFF) ++p;
        return p + 1 < end_ && p[0] == 0xFF && p[1] >= 0xD0 && p[1] <= 0xD7;
    }

    // Drops the held bits and continues after the next RSTn marker. When no
    // such marker follows, the reader stays exhausted.
    void restart() {
        s_.buf = 0;
        s_.bits = 0;
        stopped_ = false;
        const uint8_t* p = s_.pos;
        s_.pos = end_;
        for (; p + 1 < end_; ++p) {
            if (p[0] == 0xFF && p[1] >= 0xD0 && p[1] <= 0xD7) {
                s_.pos = p + 2;
                break;
            }
        }
        update_limit();
    }

private:
    void update_limit() { limit_ = (stopped_ || end_ - s_.pos < 8) ? nullptr : end_ - 8; }

    BitState s_;
    const uint8_t* end_;
    const uint8_t* limit_ = nullptr;
    bool stopped_ = false;
};

}  // namespace dng
