// Anonymous memory straight from the system's page allocator: zero-filled
// on arrival without a pass of its own, returned whole. POSIX mmap and
// madvise (transparent huge pages where the system has them, Linux's
// MADV_HUGEPAGE); VirtualAlloc on Windows.
#pragma once

#include <cstddef>

namespace dng::platform {

// length bytes of zeroed, writable memory, or nullptr. Release it with
// unmap_pages(p, length).
void* map_pages(size_t length);

// length bytes of zeroed memory starting on a multiple of align (a power of
// two, at least the page size), or nullptr. On Windows, where a run is
// placed in a hole that another thread may take first, the start may end up
// aligned to the allocation granularity alone. Release it with
// unmap_pages(p, length).
void* map_aligned_pages(size_t length, size_t align);

// Returns a run from map_pages or map_aligned_pages to the system.
void unmap_pages(void* p, size_t length) noexcept;

// Asks for the run to be backed by huge pages; nothing where the system
// has no such request.
void advise_huge_pages(void* p, size_t length) noexcept;

}  // namespace dng::platform
