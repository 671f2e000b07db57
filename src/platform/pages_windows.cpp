// Anonymous memory on Windows: VirtualAlloc, which commits zeroed pages.
#if defined(_WIN32)

#include <cstdint>

#include "platform/pages.hpp"
#include "platform/windows_api.hpp"

namespace dng::platform {

namespace {
// Attempts at placing an aligned run in a hole found by a larger reservation
// (another thread may take the hole in between).
constexpr int kAlignAttempts = 4;
}  // namespace

void* map_pages(size_t length) { return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void* map_aligned_pages(size_t length, size_t align) {
    if (length > SIZE_MAX - align) return nullptr;
    // A region is released only whole, so it cannot be trimmed: reserve a
    // larger one to find an aligned hole, release it, and map the hole.
    for (int attempt = 0; attempt < kAlignAttempts; ++attempt) {
        void* probe = VirtualAlloc(nullptr, length + align, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr) return nullptr;
        const auto start = reinterpret_cast<uintptr_t>(probe);
        const uintptr_t aligned = (start + align - 1) & ~(uintptr_t{align} - 1);
        VirtualFree(probe, 0, MEM_RELEASE);
        void* p = VirtualAlloc(reinterpret_cast<void*>(aligned), length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (p != nullptr) return p;
    }
    return map_pages(length);
}

void unmap_pages(void* p, size_t /*length*/) noexcept {
    if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

// Large pages need a privilege that processes do not hold by default.
void advise_huge_pages(void* /*p*/, size_t /*length*/) noexcept {}

}  // namespace dng::platform

#endif
