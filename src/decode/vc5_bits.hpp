// Most-significant-bit-first reading of one VC-5 codeblock's payload. Past
// the payload's end the reader yields zero bits and keeps counting them, so
// that the caller can tell, once done, whether it read beyond the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng::vc5 {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t bytes) : start_(data), p_(data), end_(data + bytes) {}

    // At least 32 bits (56 when the payload has 8 bytes left) ready for peek.
    void refill() {
        if (end_ - p_ >= 8) {
            // One unaligned big-endian load; the bytes beyond the whole ones
            // taken are loaded again, unchanged, at the next refill.
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word = (word << 8) | p_[i];
            buf_ |= word >> avail_;
            const unsigned take = (63 - avail_) >> 3;
            p_ += take;
            avail_ += take * 8;
            return;
        }
        while (avail_ <= 56) {
            uint64_t byte = 0;
            if (p_ < end_) {
                byte = *p_++;
            } else {
                padding_ += 8;
            }
            buf_ |= byte << (56 - avail_);
            avail_ += 8;
        }
    }

    // The next 32 bits, without consuming them (refill first).
    uint32_t peek32() const { return static_cast<uint32_t>(buf_ >> 32); }
    void skip(unsigned n) {
        buf_ <<= n;
        avail_ -= n;
    }
    // n <= 32 bits, consumed (refill first).
    uint32_t take(unsigned n) {
        const uint32_t v = static_cast<uint32_t>(buf_ >> (64 - n));
        skip(n);
        return v;
    }

    // Bits consumed so far, the zero bits past the end included.
    uint64_t consumed() const { return static_cast<uint64_t>(p_ - start_) * 8 + padding_ - avail_; }
    bool overran() const { return consumed() > static_cast<uint64_t>(end_ - start_) * 8; }

private:
    const uint8_t* start_;
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t buf_ = 0;
    unsigned avail_ = 0;  // valid bits at the top of buf_
    uint64_t padding_ = 0;
};

}  // namespace dng::vc5
