// Where the bytes of a TIFF file come from: a file read at offsets, or a
// buffer in memory that the caller keeps alive and unchanged for as long as
// the source is used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tiff/file_handle.hpp"

namespace dng {

class ByteSource {
public:
    ByteSource() = default;
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Size of the content in bytes.
    virtual uint64_t size() const = 0;
    // Copies up to len bytes at offset into dst; returns how many were
    // copied (fewer only at the end of the content or on a read error).
    virtual uint64_t read(uint64_t offset, void* dst, uint64_t len) const = 0;
};

// An open regular file, owned (opened from a path) or borrowed (a descriptor
// the caller keeps open), whose content starts at byte `base` of the file.
class FileSource final : public ByteSource {
public:
    explicit FileSource(FileHandle file);
    FileSource(int fd, uint64_t base);

    uint64_t size() const override { return size_; }
    uint64_t read(uint64_t offset, void* dst, uint64_t len) const override;

private:
    FileHandle owned_;
    int fd_ = -1;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
};

// Bytes in memory.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint64_t size() const override { return size_; }
    uint64_t read(uint64_t offset, void* dst, uint64_t len) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace dng
