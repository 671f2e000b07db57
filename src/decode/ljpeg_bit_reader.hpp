// Bit reader over the entropy-coded segment of a JPEG scan: a 64-bit
// accumulator refilled by whole bytes, with 0xFF 0x00 byte unstuffing. It
// stops at the first marker; after a restart interval it can resume past
// the next marker when that is an RSTn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/intrinsics.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace dng {

// The state that changes with every code read. Hot loops keep a copy in
// local variables (registers) and hand it back to the reader around the
// rare slow paths. The held bits are left-aligned: the oldest is bit 63, so
// peeking needs no knowledge of the count. Below the `bits` held ones are
// zeros or, after refill_branchless(), the bits of the bytes that follow
// (never past a 0xFF byte): once the reader has stopped or the data has
// ended, everything past the held bits reads as zeros.
struct BitState {
    uint64_t buf = 0;
    const uint8_t* pos = nullptr;  // next byte to append
    int bits = 0;
};

// Appends whole bytes until 56 to 63 bits are held, with one unaligned
// load and no branch. Only where the eight bytes at `pos` lie inside the data
// and hold no 0xFF: the caller checks pos <= the reader's fast_limit(). The
// bits loaded past the whole bytes counted are those of the next bytes
// themselves, so a later append ORs the same values in again.
DNG_ALWAYS_INLINE inline void refill_branchless(BitState& s) {
    uint64_t word;
    std::memcpy(&word, s.pos, 8);
    s.buf |= platform::byte_swap64(word) >> s.bits;
    s.pos += (63 - s.bits) >> 3;
    s.bits |= 56;
}

// The next n (1..32) bits.
DNG_ALWAYS_INLINE inline uint32_t peek_bits(const BitState& s, int n) {
    return static_cast<uint32_t>(s.buf >> (64 - n));
}

// Drops n (1..32) bits; the caller made sure they are held.
DNG_ALWAYS_INLINE inline void skip_bits(BitState& s, int n) {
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
    // The last position (as an address) from which refill_branchless() may
    // load, or 0 while it may not (a 0xFF byte or the end of the data is near, or the
    // reader has stopped).
    uintptr_t fast_limit() const { return limit_; }

    // Appends bytes until at least 56 bits are held, a marker is met or the
    // data ends.
    void refill() { refill_slow(); }

    // The byte loop of refill(), for when refill_branchless() cannot be used.
    DNG_NOINLINE void refill_slow() {
        while (s_.bits < 56 && !stopped_ && s_.pos < end_) {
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
        update_limit();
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

    // At the end of a restart interval: whether the next marker past the
    // bytes read so far is an RSTn. The bits still held (the interval's
    // padding, or codes a corrupt interval left unread) do not matter, and
    // data bytes before the marker are skipped over; fill bytes (0xFF) may
    // precede it.
    bool at_restart_marker() {
        const uint8_t* m = next_marker();
        return m != nullptr && is_restart_marker(m[1]);
    }

    // At the end of a restart interval: whether an RSTn follows the bits
    // read at once, with only the interval's padding bits (fewer than 8) and
    // fill bytes (0xFF) before it, as in a stream written with restart
    // markers.
    bool restart_marker_follows() {
        if (s_.bits >= 8) return false;
        const uint8_t* m = next_marker();
        if (m == nullptr || !is_restart_marker(m[1])) return false;
        for (const uint8_t* p = s_.pos; p < m; ++p) {
            if (*p != 0xFF) return false;
        }
        return true;
    }

    // Whether the next two markers past the bytes read are RSTn and
    // RST(n+1): the start of a stream's run of restart markers, where a
    // corrupt first interval keeps the first one from following its bits at
    // once (or the first marker is lost).
    bool restart_markers_start() {
        const uint8_t* m = next_marker();
        return starts_restart_run(m, end_);
    }

    // Whether m (a marker or null) is an RSTn and the marker after it the
    // next RSTn in the count modulo 8.
    static bool starts_restart_run(const uint8_t* m, const uint8_t* end) {
        if (m == nullptr || !is_restart_marker(m[1])) return false;
        const uint8_t* second = find_marker(m + 2, end);
        return second != nullptr && is_restart_marker(second[1]) && ((second[1] - m[1]) & 7) == 1;
    }

    // Where the decoding goes on after restart interval `index` (counted
    // from 0), whose marker is RST(index mod 8), given the first marker past
    // its data (see resync()).
    struct Resync {
        // The RSTn the next decoded interval follows; null when no RSTn
        // does, and the data goes on as one interval.
        const uint8_t* marker = nullptr;
        // The intervals between, whose markers are missing: they have no
        // data to decode.
        uint32_t lost = 0;
    };

    // The marker's number places the interval after it. One or two ahead of
    // the expected number: that many markers (and their intervals' data)
    // are lost, and the interval after the marker is the one it numbers.
    // One or two behind: a stray or repeated marker, skipped for the next.
    // Further off the number tells nothing and the marker is taken as the
    // expected one. (libjpeg's resynchronisation weighs the numbers alike.)
    static Resync resync(const uint8_t* marker, const uint8_t* end, uint64_t index) {
        for (const uint8_t* m = marker; m != nullptr && is_restart_marker(m[1]); m = find_marker(m + 2, end)) {
            const unsigned ahead = (m[1] - 0xD0u - static_cast<unsigned>(index & 7)) & 7;
            if (ahead == 6 || ahead == 7) continue;
            return {m, ahead <= 2 ? ahead : 0};
        }
        return {};
    }

    Resync resync(uint64_t index) { return resync(next_marker(), end_, index); }

    // Drops the held bits and continues after `marker`, an RSTn at or past
    // the next marker. Without one the reader stays exhausted.
    void restart_after(const uint8_t* marker) {
        s_ = BitState{};
        s_.pos = marker != nullptr ? marker + 2 : end_;
        stopped_ = false;
        marker_known_ = false;
        update_limit();
    }

    static bool is_restart_marker(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

    // The first marker (0xFF and a code other than 0x00 or 0xFF) at or after
    // p, which lies on a byte of entropy-coded data: stuffed 0xFF 0x00 pairs
    // are data, a run of 0xFF bytes is fill before a marker. Null when none
    // is met before `end`.
    // That is the first 0xFF at or after p followed by a byte other than
    // 0x00 or 0xFF: a stuffed pair's 0x00 is never taken for a 0xFF.
    static const uint8_t* find_marker(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__) || defined(_M_X64)
        // 32 positions at a time, without stopping at stuffed bytes; each
        // position's next byte must lie before `end`.
        const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
        const __m128i zero = _mm_setzero_si128();
        auto markers_at = [&](const uint8_t* q) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
            const __m128i not_data = _mm_or_si128(_mm_cmpeq_epi8(next, zero), _mm_cmpeq_epi8(next, ff));
            return static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(not_data, _mm_cmpeq_epi8(here, ff))));
        };
        while (end - p > 32) {
            const uint32_t m = markers_at(p) | (markers_at(p + 16) << 16);
            if (m != 0) return p + platform::lowest_set_bit(m);
            p += 32;
        }
#endif
        while (p + 1 < end) {
            if (p[0] != 0xFF) {
                const void* ff = std::memchr(p, 0xFF, static_cast<size_t>(end - p));
                if (ff == nullptr) return nullptr;
                p = static_cast<const uint8_t*>(ff);
                continue;
            }
            if (p[1] == 0x00) {
                p += 2;
            } else if (p[1] == 0xFF) {
                ++p;
            } else {
                return p;
            }
        }
        return nullptr;
    }

private:
    // Eight-byte loads stop short of the next 0xFF byte, which stuffing or a
    // marker makes special.
    void update_limit() {
        limit_ = 0;
        if (stopped_ || end_ - s_.pos < 8) return;
        const void* ff = std::memchr(s_.pos, 0xFF, static_cast<size_t>(end_ - s_.pos));
        const uint8_t* stop = ff != nullptr ? static_cast<const uint8_t*>(ff) : end_;
        if (stop - s_.pos >= 8) limit_ = reinterpret_cast<uintptr_t>(stop - 8);
    }

    // The next marker past the bytes read. The reader never reads past a
    // marker (only restart() does), so once found it stays the next one.
    const uint8_t* next_marker() {
        if (!marker_known_) {
            marker_ = find_marker(s_.pos, end_);
            marker_known_ = true;
        }
        return marker_;
    }

    BitState s_;
    const uint8_t* end_;
    uintptr_t limit_ = 0;
    bool stopped_ = false;
    bool marker_known_ = false;
    const uint8_t* marker_ = nullptr;
};

}  // namespace dng
