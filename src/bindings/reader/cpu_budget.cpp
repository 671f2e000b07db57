/*
 * Shares a fixed number of CPUs among concurrent calls with atomics alone, so no call waits.
 * take() empties the free count into a Lease, and the lease's destructor returns it through
 * give_back(). A generation number ties each lease to the process whose count it came from.
 */
#include "bindings/reader/cpu_budget.hpp"

#include <algorithm>

#if defined(_WIN32)
#include <process.h>
#define DNG_GETPID _getpid
#else
#include <unistd.h>
#define DNG_GETPID getpid
#endif

namespace dng::bindings {
namespace {

long current_pid() { return static_cast<long>(DNG_GETPID()); }  // NOLINT(google-runtime-int)

}  // namespace

// free_ starts from the clamped cpus_, which is declared, and so initialised, before it.
CpuBudget::CpuBudget(unsigned cpus) : cpus_(std::max(cpus, 1U)), free_(cpus_), pid_(current_pid()) {}

CpuBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(other.budget_), taken_(other.taken_), generation_(other.generation_) {
    // The moved-from lease must hold nothing, or both destructors would return the same CPUs.
    other.taken_ = 0;
}

CpuBudget::Lease::~Lease() {
    if (taken_ != 0) budget_->give_back(taken_, generation_);
}

void CpuBudget::renew_after_fork() {
    const long pid = current_pid();                    // NOLINT(google-runtime-int)
    long seen = pid_.load(std::memory_order_acquire);  // NOLINT(google-runtime-int)
    if (seen == pid) return;
    // The first thread of the child to get here resets the count.
    if (pid_.compare_exchange_strong(seen, pid, std::memory_order_acq_rel)) {
        generation_.fetch_add(1, std::memory_order_acq_rel);
        free_.store(cpus_, std::memory_order_release);
    }
}

CpuBudget::Lease CpuBudget::take() {
    renew_after_fork();
    const unsigned generation = generation_.load(std::memory_order_acquire);
    unsigned free = free_.load(std::memory_order_relaxed);
    // A failed exchange reloads free, so the loop retries with the current count. With 8 free, one
    // call takes 8 and the next gets 0, which count() reports as 1.
    while (free != 0 && !free_.compare_exchange_weak(free, 0, std::memory_order_acq_rel)) {
    }
    return {this, free, generation};
}

void CpuBudget::give_back(unsigned n, unsigned generation) {
    // A lease from before a fork belongs to the parent's count.
    if (generation != generation_.load(std::memory_order_acquire)) return;
    free_.fetch_add(n, std::memory_order_acq_rel);
}

}  // namespace dng::bindings
