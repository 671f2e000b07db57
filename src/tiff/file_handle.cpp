#include "tiff/file_handle.hpp"

#include <utility>

#include "platform/file.hpp"

namespace dng {

FileHandle::FileHandle(const std::string& path) : fd_(platform::open_read_only(path)) {
    // A directory opens fine but cannot be read, and a FIFO, a socket or a
    // device has no offsets to read at.
    if (fd_ >= 0 && !platform::is_regular_file(fd_)) {
        platform::close_file(fd_);
        fd_ = -1;
    }
}

FileHandle::~FileHandle() { platform::close_file(fd_); }

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        platform::close_file(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

}  // namespace dng
