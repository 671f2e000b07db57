// Files read at offsets, by the C runtime's integer descriptors on every
// system (the descriptors Python's os.open and fileno() hand out): POSIX
// open/pread/fstat, and on Windows CreateFileW with UTF-16 names and
// ReadFile at an OVERLAPPED offset on the descriptor's handle.
#pragma once

#include <cstdint>
#include <string>

namespace dng::platform {

// A read-only descriptor of the file named by the UTF-8 path, or -1. The
// descriptor is not inherited by child processes, and opening a FIFO does
// not wait for a writer.
int open_read_only(const std::string& utf8_path);

// Closes a descriptor from open_read_only.
void close_file(int fd);

// Whether fd is open on a regular file (not a directory, FIFO, socket or
// device): only a regular file has a size and can be read at offsets.
bool is_regular_file(int fd);

// Size of the file open at fd in bytes, or 0 when it cannot be determined.
uint64_t file_size(int fd);

// Reads up to len bytes at offset, leaving the descriptor's own position
// alone where the system allows (POSIX; Windows moves it); returns how many
// were read, short only at the end of the file or on an error.
uint64_t read_at(int fd, uint64_t offset, void* dst, uint64_t len);

}  // namespace dng::platform
