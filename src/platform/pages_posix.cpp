// Anonymous mappings on POSIX systems.
#if !defined(_WIN32)

#include <sys/mman.h>

#include <cstdint>

#include "platform/pages.hpp"

#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace dng::platform {

void* map_pages(size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void* map_aligned_pages(size_t length, size_t align) {
    if (length > SIZE_MAX - align) return nullptr;
    // Over-map by one alignment, then trim to an aligned run.
    void* raw = map_pages(length + align);
    if (raw == nullptr) return nullptr;
    // The aligned start as an offset into the mapping, so that every
    // pointer is derived from the mapping's own.
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const size_t lead = ((start + align - 1) & ~(uintptr_t{align} - 1)) - start;
    char* const aligned = static_cast<char*>(raw) + lead;
    if (lead != 0) ::munmap(raw, lead);
    ::munmap(aligned + length, align - lead);  // lead < align: a tail is always left
    return aligned;
}

void unmap_pages(void* p, size_t length) noexcept {
    if (p != nullptr) ::munmap(p, length);
}

void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] size_t length) noexcept {
#if defined(MADV_HUGEPAGE)
    ::madvise(p, length, MADV_HUGEPAGE);
#endif
}

}  // namespace dng::platform

#endif
