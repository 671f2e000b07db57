// The file layer on POSIX systems (Linux, macOS, the BSDs).
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/file.hpp"

namespace dng::platform {

namespace {
// The largest read asked of the system at once: Linux caps one read at
// about 2 GiB, and macOS refuses counts above INT_MAX.
constexpr uint64_t kMaxReadChunk = uint64_t{1} << 30;
}  // namespace

int open_read_only(const std::string& utf8_path) {
    int fd = -1;
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes
    // nothing for reads from a regular file.
    do {
        fd = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

bool is_regular_file(int fd) {
    struct stat st{};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t file_size(int fd) {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t read_at(int fd, uint64_t offset, void* dst, uint64_t len) {
    auto* out = static_cast<unsigned char*>(dst);
    uint64_t done = 0;
    constexpr auto max_off = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    while (done < len) {
        if (offset + done > max_off) break;
        const uint64_t chunk = std::min(len - done, kMaxReadChunk);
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

}  // namespace dng::platform

#endif
