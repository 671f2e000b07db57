#include "tiff/file_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace dng {

FileHandle::FileHandle(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes
    // nothing for reads from a regular file.
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    // A directory opens fine but cannot be read, and a FIFO, a socket or a
    // device has no offsets to read at.
    if (fd_ >= 0 && !is_regular_file(fd_)) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool is_regular_file(int fd) {
    struct stat st{};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t file_size_of(int fd) {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t pread_all(int fd, uint64_t offset, void* dst, uint64_t len) {
    auto* out = static_cast<unsigned char*>(dst);
    uint64_t done = 0;
    constexpr uint64_t max_off = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    while (done < len) {
        if (offset + done > max_off) break;
        const uint64_t chunk = std::min<uint64_t>(len - done, 1u << 30);
        const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(chunk), static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

}  // namespace dng
