// Storage for decoded samples, zero-filled on allocation without a pass of
// its own: small buffers come from calloc; large ones are anonymous
// mappings, which the kernel hands out zeroed, aligned to 2 MiB and marked
// for transparent huge pages (where the system has them) so that first
// writes fault 512 times less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "platform/pages.hpp"

namespace dng {

// Under AddressSanitizer every buffer comes from calloc, so that accesses
// past its end are caught (a mapping rounded up to 2 MiB would hide them).
#if defined(__SANITIZE_ADDRESS__)
#define DNG_MAP_LARGE_BUFFERS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DNG_MAP_LARGE_BUFFERS 0
#endif
#endif
#ifndef DNG_MAP_LARGE_BUFFERS
#define DNG_MAP_LARGE_BUFFERS 1
#endif

template <typename T>
struct ZeroedAllocator {
    using value_type = T;

    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    static constexpr size_t kHugePage = size_t{2} << 20;
    static constexpr size_t kMapThreshold =
        DNG_MAP_LARGE_BUFFERS ? size_t{4} << 20 : std::numeric_limits<size_t>::max();

    T* allocate(size_t n) {
        if (n > (std::numeric_limits<size_t>::max() - 2 * kHugePage) / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kMapThreshold) {
            void* p = std::calloc(n, sizeof(T));
            if (p == nullptr) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        const size_t length = round_up(bytes);
        void* aligned = platform::map_aligned_pages(length, kHugePage);
        if (aligned == nullptr) throw std::bad_alloc();
        platform::advise_huge_pages(aligned, length);
        return static_cast<T*>(aligned);
    }

    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMapThreshold) {
            std::free(p);
        } else {
            platform::unmap_pages(p, round_up(bytes));
        }
    }

    // Value-initialisation is a no-op: the memory is already zero.
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }

private:
    static size_t round_up(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
};

// Samples in host byte order; resize() on an empty buffer yields zeros.
using SampleVector = std::vector<uint16_t, ZeroedAllocator<uint16_t>>;

}  // namespace dng
