#include "platform/cpus.hpp"

#include <thread>

#include "platform/windows_api.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace dng::platform {
namespace {

// The affinity mask's CPUs, or 0 where there is none to ask.
unsigned affinity_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return 0;
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return 0;
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
#else
    // macOS has no affinity mask to read; every logical CPU is usable.
    return 0;
#endif
}

}  // namespace

unsigned usable_cpus() {
    if (const unsigned n = affinity_cpus(); n != 0) return n;
    const unsigned n = std::thread::hardware_concurrency();
    return n != 0 ? n : 1;
}

}  // namespace dng::platform
