// The CPUs that calls with threads=None share: each call takes what is free
// when it starts (at least one thread, never waiting) and gives it back when
// it ends, so that concurrent calls from many Python threads together run
// about as many threads as there are CPUs, where each taking every CPU
// would oversubscribe them.
#pragma once

#include <atomic>
#include <memory>

namespace dng::bindings {

class CpuBudget {
public:
    // `cpus` CPUs to share; at least 1.
    explicit CpuBudget(unsigned cpus);

    // The CPUs a call holds until it is destroyed: count() threads to run on,
    // of which taken() came from the budget (count() is 1 when none was free).
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        unsigned count() const { return taken_ != 0 ? taken_ : 1; }
        unsigned taken() const { return taken_; }

    private:
        friend class CpuBudget;
        Lease(CpuBudget* budget, unsigned taken, unsigned generation)
            : budget_(budget), taken_(taken), generation_(generation) {}
        CpuBudget* budget_;
        unsigned taken_;
        unsigned generation_;
    };

    // Takes every CPU that is free now.
    Lease take();

    unsigned cpus() const { return cpus_; }
    unsigned free_now() const { return free_.load(std::memory_order_relaxed); }

private:
    void give_back(unsigned n, unsigned generation);
    // After fork() the child's budget starts afresh: the parent's other
    // threads, which held leases, do not exist there and never return them.
    void renew_after_fork();

    const unsigned cpus_;
    std::atomic<unsigned> free_;
    std::atomic<unsigned> generation_{0};  // counts the forks seen
    std::atomic<long> pid_;                // NOLINT(google-runtime-int): the process the budget counts for
};

}  // namespace dng::bindings
