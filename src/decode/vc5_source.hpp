// Where the bytes of a VC-5 stream come from: all in memory, or read on
// demand (from a file, one codeblock at a time, so that a decode never holds
// the whole compressed stream).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dng::vc5 {

class StreamSource {
public:
    virtual ~StreamSource() = default;
    // Size of the stream in bytes.
    virtual uint64_t size() const = 0;
    // Copies the len bytes at offset (inside size()) into dst; called from
    // several threads at once. Throws when they cannot be read.
    virtual void read(uint64_t offset, uint8_t* dst, size_t len) const = 0;
    // The whole stream when it is in memory, else nullptr.
    virtual const uint8_t* data() const { return nullptr; }
};

class MemoryStream final : public StreamSource {
public:
    MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    void read(uint64_t offset, uint8_t* dst, size_t len) const override;
    const uint8_t* data() const override { return data_; }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace dng::vc5
