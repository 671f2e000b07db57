// libFuzzer target: the whole parse of one file, given as the fuzzer's input.
//
// parse_dng reads from a path, so the input is written to an anonymous
// in-memory file and parsed through /proc/self/fd. A parse must end in a
// result or in one of the exceptions the module maps to Python errors;
// a result must hold exactly width * height * samples samples.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "dng/parse_dng.hpp"

namespace {

int input_fd() {
    static const int fd = [] {
        const int f = memfd_create("dng-fuzz-input", MFD_CLOEXEC);
        if (f < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return f;
    }();
    return fd;
}

void write_input(int fd, const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = input_fd();
    write_input(fd, data, size);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const dng::DngImage image = dng::parse_dng(path);
        const uint64_t expected = uint64_t{image.width} * image.height * image.sample_stride();
        if ((image.raw ? image.raw->size() : 0) != expected) {
            std::fprintf(stderr, "raw holds %zu samples, expected %llu (%u x %u x %u)\n",
                         image.raw ? image.raw->size() : size_t{0}, static_cast<unsigned long long>(expected),
                         image.width, image.height, image.sample_stride());
            std::abort();
        }
    } catch (const std::runtime_error&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return 0;
}
