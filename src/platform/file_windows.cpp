// The file layer on Windows: UTF-16 names, and reads at an offset through
// the Win32 handle behind a C runtime descriptor.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/file.hpp"
#include "platform/windows_api.hpp"

namespace dng::platform {

namespace {

// The largest read asked of ReadFile at once (its count is a DWORD).
constexpr uint64_t kMaxReadChunk = uint64_t{1} << 30;

#if defined(_MSC_VER)
void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}
#endif

// The handle behind a descriptor, or INVALID_HANDLE_VALUE. MSVC's runtime
// calls its invalid-parameter handler (which ends the process) for a closed
// descriptor; it is silenced on this thread for the call, as CPython does.
HANDLE handle_of(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
#if defined(_MSC_VER)
    const _invalid_parameter_handler previous = _set_thread_local_invalid_parameter_handler(ignore_invalid_parameter);
    const intptr_t h = _get_osfhandle(fd);
    _set_thread_local_invalid_parameter_handler(previous);
#else
    const intptr_t h = _get_osfhandle(fd);
#endif
    return reinterpret_cast<HANDLE>(h);
}

// UTF-8 to UTF-16; false for a string that is not UTF-8.
bool widen(const std::string& utf8, std::wstring& wide) {
    if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX)) return false;
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return false;
    wide.assign(static_cast<size_t>(n), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                               n) == n;
}

}  // namespace

int open_read_only(const std::string& utf8_path) {
    std::wstring wide;
    if (!widen(utf8_path, wide)) return -1;
    // Shared for reading, writing and deletion, as POSIX files are; not
    // inherited (no SECURITY_ATTRIBUTES). A directory does not open without
    // FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

void close_file(int fd) {
    if (fd >= 0) _close(fd);
}

bool is_regular_file(int fd) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

uint64_t file_size(int fd) {
    HANDLE h = handle_of(fd);
    LARGE_INTEGER size{};
    if (h == INVALID_HANDLE_VALUE || GetFileSizeEx(h, &size) == 0 || size.QuadPart < 0) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

uint64_t read_at(int fd, uint64_t offset, void* dst, uint64_t len) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    auto* out = static_cast<unsigned char*>(dst);
    uint64_t done = 0;
    while (done < len) {
        const uint64_t at = offset + done;
        if (at > static_cast<uint64_t>(LLONG_MAX)) break;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto chunk = static_cast<DWORD>(std::min(len - done, kMaxReadChunk));
        DWORD n = 0;
        // A synchronous handle: ReadFile returns when the read is done; at
        // the end of the file it fails with ERROR_HANDLE_EOF.
        if (ReadFile(h, out + done, chunk, &n, &where) == 0 || n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace dng::platform

#endif
