// Owning wrapper around a file descriptor opened for reading, and the reads
// at offsets that every open file takes (platform/file.hpp does them for
// each system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.hpp"

namespace dng {

class FileHandle {
public:
    FileHandle() = default;
    // Opens path read-only when it names a regular file; is_open() tells
    // whether it worked.
    explicit FileHandle(const std::string& path);
    ~FileHandle();

    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;

    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

// Whether fd is open on a regular file: only a regular file has a size and
// can be read at offsets.
inline bool is_regular_file(int fd) { return platform::is_regular_file(fd); }

// Size of the file open at fd in bytes, or 0 when it cannot be determined.
inline uint64_t file_size_of(int fd) { return platform::file_size(fd); }

// Reads up to len bytes at offset; returns how many were read (short only
// at the end of the file or on error).
inline uint64_t pread_all(int fd, uint64_t offset, void* dst, uint64_t len) {
    return platform::read_at(fd, offset, dst, len);
}

}  // namespace dng
